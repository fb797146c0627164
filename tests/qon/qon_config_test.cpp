/*
 * Checks how a QON_CONFIG_T gets its values: defaults first, then key=value lines from a file,
 * then command-line options, which win over the file. Two parameterised suites run the tables
 * file_cases and option_cases, where each row carries an input and a function that inspects the
 * resulting configuration. Separate tests cover messages, missing files, the debug dump name, the
 * usage text and the decoding of the rejection policy mask. Standard output is captured in many of
 * them because the messages are part of the behaviour under test.
 */
#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "qon_config.h"
#include "qon_types.h"
#include "test_support.h"

namespace {

// Shared base of the file and option tests. Each test works on its own conf, while the
// configuration inside qon_get_pdev() is process-wide and is reset as well, so that settings
// changed by one test do not reach the next.
struct config_fixture : ::testing::Test {
    QON_CONFIG_T conf{};

    void SetUp() override
    {
        QON_CONFIG_T* global = &qon_get_pdev()->pconf;
        qon_config_set_defaults(global);
        qon_config_set_defaults(&conf);
    }
    void TearDown() override
    {
        // The dump file name is a heap string owned by the configuration. Tests that never set it
        // leave nullptr here, which free accepts.
        free(conf.seldbg_filename);
        conf.seldbg_filename = nullptr;
    }

    // Runs the stream parser over a string without a real file. The cast is needed because
    // fmemopen takes a non-const buffer; mode "r" does not write to it. Values are laid over what
    // conf already holds, so calls can build on defaults or earlier settings.
    void parse_text(const std::string& text)
    {
        FILE* fp = fmemopen(const_cast<char*>(text.data()), text.size(), "r");
        ASSERT_NE(fp, nullptr);
        qon_config_parse_stream(&conf, fp);
        fclose(fp);
    }
};

// ------------------------------------------------------------ file parsing

struct file_case {
    // Becomes part of the test name, so it has to be unique in the table and limited to letters,
    // digits and underscores.
    const char* name;
    const char* text;
    std::function<void(const QON_CONFIG_T&)> check;
};

// Some rows set a key twice on purpose. max_rssi goes to -5 before 0 because 0 is also the
// default, and walflag goes to cfg before the other word, so that a kept 2 differs from the
// default 1. Narrow fields wrap: channel 300 is stored as 300 - 256 = 44, and a module bitmap of
// 65537 as 65537 - 65536 = 1.
const file_case file_cases[] = {
    {"channel_truncated_to_8_bits", "id_2_channel=300\n",
     [](const QON_CONFIG_T& c) { EXPECT_EQ(c.radio_conf[2].channel, 44); }},
    {"radio_index_4_ignored", "id_4_band=1\n",
     [](const QON_CONFIG_T& c) {
         // The valid indexes are 0 to 3. Checking each entry shows that index 4 is dropped and not
         // redirected to another radio.
         for (const auto& rc : c.radio_conf) {
             EXPECT_EQ(rc.band, QON_BAND_INVALID);
         }
     }},
    {"radio_index_negative_ignored", "id_-1_band=1\n",
     [](const QON_CONFIG_T& c) { EXPECT_EQ(c.radio_conf[0].band, QON_BAND_INVALID); }},
    {"radio_fields", "id_1_band=2\nid_1_phy_spec=12\nid_1_channel_width=7\nid_1_dev_ifname=ath1\nid_1_radio_ifname=wifi1\n",
     [](const QON_CONFIG_T& c) {
         // Five separate lines fill one entry; the number after "id_" picks the radio and the rest
         // of the key picks the field.
         EXPECT_EQ(c.radio_conf[1].band, 2);
         EXPECT_EQ(c.radio_conf[1].phy_spec, 12);
         EXPECT_EQ(c.radio_conf[1].channel_width, 7);
         EXPECT_STREQ(c.radio_conf[1].dev_ifname, "ath1");
         EXPECT_STREQ(c.radio_conf[1].radio_ifname, "wifi1");
     }},
    {"unknown_radio_field_ignored", "id_0_colour=blue\n",
     [](const QON_CONFIG_T& c) { EXPECT_STREQ(c.radio_conf[0].dev_ifname, "none"); }},
    {"rej_mask_zero_gives_default", "rej_policy_bitmask=0\n",
     [](const QON_CONFIG_T& c) { EXPECT_EQ(c.rej_policy_bitmask, QON_REJ_POLICY_DEFAULT); }},
    {"rej_mask_hex_with_prefix", "rej_policy_bitmask=0x10\n",
     [](const QON_CONFIG_T& c) { EXPECT_EQ(c.rej_policy_bitmask, 0x10u); }},
    {"rej_mask_hex_without_prefix", "rej_policy_bitmask=ff\n",
     [](const QON_CONFIG_T& c) { EXPECT_EQ(c.rej_policy_bitmask, 0xffu); }},
    {"min_rssi_zero_gives_minus_100", "min_rssi=0\n",
     [](const QON_CONFIG_T& c) { EXPECT_EQ(c.min_rssi, -100); }},
    {"min_rssi_value", "min_rssi=-90\n", [](const QON_CONFIG_T& c) { EXPECT_EQ(c.min_rssi, -90); }},
    {"max_rssi_zero_kept", "max_rssi=-5\nmax_rssi=0\n",
     [](const QON_CONFIG_T& c) { EXPECT_EQ(c.max_rssi, 0); }},
    {"weights_zero_give_half", "rssi_weightage=0\nbss_count_weightage=0\n",
     [](const QON_CONFIG_T& c) {
         // Zero stands for "use the default" with the weightages, as it does for
         // rej_policy_bitmask and min_rssi, but not for max_rssi, where zero is a valid value.
         EXPECT_DOUBLE_EQ(c.rssi_weightage, 0.5);
         EXPECT_DOUBLE_EQ(c.bss_count_weightage, 0.5);
     }},
    {"weights_values", "rssi_weightage=0.7\nbss_count_weightage=0.25\n",
     [](const QON_CONFIG_T& c) {
         EXPECT_DOUBLE_EQ(c.rssi_weightage, 0.7);
         EXPECT_DOUBLE_EQ(c.bss_count_weightage, 0.25);
     }},
    {"walflag_cfg", "walflag=cfg\n", [](const QON_CONFIG_T& c) { EXPECT_EQ(c.wal_flag, 2); }},
    {"walflag_other_keeps_value", "walflag=cfg\nwalflag=nl80211\n",
     [](const QON_CONFIG_T& c) { EXPECT_EQ(c.wal_flag, 2); }},
    {"blanks_around_equals_make_other_key", "daemon = 1\n",
     [](const QON_CONFIG_T& c) { EXPECT_EQ(c.daemon, 0); }},
    {"keys_case_sensitive", "Daemon=1\n", [](const QON_CONFIG_T& c) { EXPECT_EQ(c.daemon, 0); }},
    {"comment_and_empty_lines", "#daemon=1\n\nserver_mode=1\n",
     [](const QON_CONFIG_T& c) {
         // A line starting with "#" is skipped whole, so daemon keeps its default, and the empty
         // line does not stop the parsing.
         EXPECT_EQ(c.daemon, 0);
         EXPECT_EQ(c.server_mode, 1);
     }},
    {"module_bitmap_decimal_only", "debug_module_bitmap=0x20\n",
     [](const QON_CONFIG_T& c) { EXPECT_EQ(c.debug_module_bitmap, 0); }},
    {"module_bitmap_truncated_to_16_bits", "debug_module_bitmap=65537\n",
     [](const QON_CONFIG_T& c) { EXPECT_EQ(c.debug_module_bitmap, 1); }},
    {"debug_level_no_range_test", "debug_level=-3\n",
     [](const QON_CONFIG_T& c) { EXPECT_EQ(c.debug_level, -3); }},
    {"integer_keys", "daemon=1\nserver_mode=1\nchanload_enab=0\nnf_enab=0\nenable_seldbg_dump=1\nnum_radios=3\n",
     [](const QON_CONFIG_T& c) {
         // The file sets the two fields whose default is 1, chanload_enab and nf_enab, to 0, and
         // the others to values other than their default, so a key that was not handled would show
         // up.
         EXPECT_EQ(c.daemon, 1);
         EXPECT_EQ(c.server_mode, 1);
         EXPECT_EQ(c.chanload_enab, 0);
         EXPECT_EQ(c.nf_enab, 0);
         EXPECT_EQ(c.enable_seldbg_dump, 1);
         EXPECT_EQ(c.num_radios, 3);
     }},
    {"no_number_gives_zero", "num_radios=two\n", [](const QON_CONFIG_T& c) { EXPECT_EQ(c.num_radios, 0); }},
    {"value_keeps_trailing_blank", "walflag=cfg \n", [](const QON_CONFIG_T& c) { EXPECT_EQ(c.wal_flag, 1); }},
    {"ifname_too_long_refused", "id_0_dev_ifname=abcdefghijklmnop\n",
     [](const QON_CONFIG_T& c) { EXPECT_STREQ(c.radio_conf[0].dev_ifname, "none"); }},
    {"ifname_with_slash_refused", "id_0_radio_ifname=../wifi0\n",
     [](const QON_CONFIG_T& c) { EXPECT_STREQ(c.radio_conf[0].radio_ifname, "none"); }},
    {"ifname_with_blank_refused", "id_0_dev_ifname=ath0\nid_0_dev_ifname=a b\n",
     [](const QON_CONFIG_T& c) { EXPECT_STREQ(c.radio_conf[0].dev_ifname, "ath0"); }},
    {"ifname_dotdot_refused", "id_0_radio_ifname=..\n",
     [](const QON_CONFIG_T& c) { EXPECT_STREQ(c.radio_conf[0].radio_ifname, "none"); }},
    {"ifname_15_chars_accepted", "id_3_dev_ifname=abcdefghijklmno\n",
     [](const QON_CONFIG_T& c) { EXPECT_STREQ(c.radio_conf[3].dev_ifname, "abcdefghijklmno"); }},
    {"server_binds_loopback_by_default", "",
     [](const QON_CONFIG_T& c) { EXPECT_EQ(c.server_bind_addr, htonl(INADDR_LOOPBACK)); }},
    {"server_bind_addr_any", "server_bind_addr=0.0.0.0\n",
     [](const QON_CONFIG_T& c) { EXPECT_EQ(c.server_bind_addr, htonl(INADDR_ANY)); }},
    {"server_bind_addr_dotted", "server_bind_addr=192.168.1.1\n",
     [](const QON_CONFIG_T& c) { EXPECT_EQ(c.server_bind_addr, htonl(0xC0A80101)); }},
    {"server_bind_addr_not_ipv4_refused", "server_bind_addr=lan\nserver_bind_addr=10.0.0.300\n",
     [](const QON_CONFIG_T& c) { EXPECT_EQ(c.server_bind_addr, htonl(INADDR_LOOPBACK)); }},
};

// Joins the fixture's conf and parse_text with one table row, which GetParam() returns.
class config_file_case : public config_fixture, public ::testing::WithParamInterface<file_case> {};

TEST_P(config_file_case, gives_fields)
{
    ::testing::internal::CaptureStdout();
    // Rows may make the parser print; the output is captured and dropped here because these rows
    // judge fields only.
    parse_text(GetParam().text);
    ::testing::internal::GetCapturedStdout();
    GetParam().check(conf);
}

// The last argument names each test after its row, so a failure shows up under a name such as
// gives_fields/radio_fields instead of a number.
INSTANTIATE_TEST_SUITE_P(table, config_file_case, ::testing::ValuesIn(file_cases),
                         [](const auto& row) { return std::string(row.param.name); });

TEST_F(config_fixture, invalid_lines_are_reported_with_their_number)
{
    ::testing::internal::CaptureStdout();
    parse_text("daemon=1\nnonsense\n#x\nid_7\n");
    std::string out = ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(out,
              "qon: line 2: invalid line 'nonsense'\n"
              "qon: line 4: invalid line 'id_7'\n");
    EXPECT_EQ(conf.daemon, 1);
}

TEST_F(config_fixture, radio_key_without_second_underscore_reports_missing_id)
{
    qon_get_pdev()->pconf.debug_module_bitmap = 0;  // the message is unfiltered
    ::testing::internal::CaptureStdout();
    // The key has an index but no field name after it. The expected output is the entire captured
    // text, so this line must not also be reported as an invalid line.
    parse_text("id_2=wifi0\n");
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "QON: wrong cofiguarion, missing dev_id\n");
}

TEST_F(config_fixture, long_line_is_read_as_several_lines)
{
    std::string text = "daemon=1" + std::string(300, 'x') + "\nserver_mode=1\n";
    ::testing::internal::CaptureStdout();
    parse_text(text);
    std::string out = ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(conf.daemon, 1);
    EXPECT_EQ(conf.server_mode, 1);
    EXPECT_NE(out.find("line 2: invalid line"), std::string::npos);
}

TEST_F(config_fixture, missing_file_keeps_values_and_says_so)
{
    // A value other than the default shows that a failed open, reported by a return of 0, leaves
    // the configuration untouched.
    conf.daemon = 1;
    ::testing::internal::CaptureStdout();
    EXPECT_EQ(qon_config_read_file(&conf, "/nonexistent/qon.conf"), 0);
    EXPECT_EQ(::testing::internal::GetCapturedStdout(),
              "qon: cannot open config file '/nonexistent/qon.conf' for reading\n");
    EXPECT_EQ(conf.daemon, 1);
}

TEST_F(config_fixture, file_read_starts_from_defaults)
{
    test_support::temp_dir dir;
    std::string path = dir.write_file("qon.conf", "server_mode=1\n");
    // Unlike a stream parse, a successful file read returns 1 and begins by restoring defaults, so
    // this 1 must be gone afterwards although the file never mentions daemon.
    conf.daemon = 1;
    EXPECT_EQ(qon_config_read_file(&conf, path.c_str()), 1);
    EXPECT_EQ(conf.daemon, 0);
    EXPECT_EQ(conf.server_mode, 1);
}

TEST_F(config_fixture, defaults)
{
    EXPECT_EQ(conf.num_radios, 0);
    EXPECT_EQ(conf.sock_type, 1);
    EXPECT_EQ(conf.wal_flag, 1);
    EXPECT_EQ(conf.spectral_24g_enab, 1);
    EXPECT_EQ(conf.chanload_enab, 1);
    EXPECT_EQ(conf.nf_enab, 1);
    EXPECT_EQ(conf.debug_level, 2);
    EXPECT_EQ(conf.debug_module_bitmap, 0x0001);
    // Each of the 16 hex digits is 1, which sets bit 0 for each rejection code from 0 to 15.
    EXPECT_EQ(conf.rej_policy_bitmask, 0x1111111111111111ull);
    EXPECT_EQ(conf.min_rssi, -100);
    EXPECT_EQ(conf.max_rssi, 0);
    EXPECT_EQ(conf.chan_grade_usage, 1);
    EXPECT_EQ(conf.seldbg_filename, nullptr);
    for (const auto& rc : conf.radio_conf) {
        EXPECT_STREQ(rc.radio_ifname, "none");
        EXPECT_STREQ(rc.dev_ifname, "none");
        EXPECT_EQ(rc.band, QON_BAND_INVALID);
        EXPECT_EQ(rc.phy_spec, QON_PHY_SPEC_INVALID);
        EXPECT_EQ(rc.channel_width, QON_CH_BW_INVALID);
        EXPECT_EQ(rc.channel, 255);
    }
}

// ----------------------------------------------------------------- options

struct option_case {
    const char* name;
    // Arguments after the program name; the test adds argv[0] and the closing nullptr itself.
    std::vector<const char*> args;
    // 0 and 1 both mean the program should stop, 0 after -h and 1 after a bad option.
    int status;              // -1: start-up goes on
    const char* err;         // expected standard error
    std::function<void(const QON_CONFIG_T&)> check;
};

// For rows where the status and the messages say enough. Rejected rows use it, so the state of
// conf after a rejection is left open.
const auto no_check = [](const QON_CONFIG_T&) {};

// Options are stricter than file keys in places: -u 256 is refused, while the file cuts a large
// bitmap down to its field. Number bases differ as well: -u reads 0xff as hex and 010 as octal 8,
// whereas debug_module_bitmap in the file is decimal. Text without a number is an error for -q but
// counts as 0 for -u. In the g_rejected row "-1" is taken as the value of -g, not as another
// option.
const option_case option_cases[] = {
    {"no_options", {}, -1, "", no_check},
    {"flags", {"-a", "-e", "-f", "-n", "-t", "-v"}, -1, "",
     [](const QON_CONFIG_T& c) {
         EXPECT_EQ(c.chanload_enab, 1);
         EXPECT_EQ(c.daemon, 1);
         EXPECT_EQ(c.use_nominal_nf, 1);
         EXPECT_EQ(c.nf_enab, 1);
         EXPECT_EQ(c.run_tests, 1);
         EXPECT_EQ(c.server_mode, 1);
     }},
    {"q_hex_accepted", {"-q", "0x3"}, -1, "", [](const QON_CONFIG_T& c) { EXPECT_EQ(c.debug_level, 3); }},
    {"q_5_rejected", {"-q", "5"}, 1, "Invalid value 5 for debug level.\n", no_check},
    {"q_text_rejected", {"-q", "abc"}, 1, "Invalid value abc for debug level.\n", no_check},
    {"q_range_error_rejected", {"-q", "99999999999999999999"}, 1,
     "Invalid value 99999999999999999999 for debug level.\n", no_check},
    {"u_text_is_zero", {"-u", "xyz"}, -1, "", [](const QON_CONFIG_T& c) { EXPECT_EQ(c.debug_module_bitmap, 0); }},
    {"u_hex", {"-u", "0xff"}, -1, "", [](const QON_CONFIG_T& c) { EXPECT_EQ(c.debug_module_bitmap, 0xff); }},
    {"u_octal", {"-u", "010"}, -1, "", [](const QON_CONFIG_T& c) { EXPECT_EQ(c.debug_module_bitmap, 8); }},
    {"u_256_rejected", {"-u", "256"}, 1, "Invalid value 256 for dbg_module_bitmap.\n", no_check},
    {"b_1", {"-b", "1"}, -1, "", [](const QON_CONFIG_T& c) { EXPECT_EQ(c.unii3_pref_11ax, 1); }},
    {"b_2_rejected", {"-b", "2"}, 1,
     "Invalid value 2 for enable/disable preferential use of U-NII-3 band for 802.11ax\n", no_check},
    {"b_without_value", {"-b"}, 1, "option -b requires argument.\n", no_check},
    {"g_0", {"-g", "0"}, -1, "", [](const QON_CONFIG_T& c) { EXPECT_EQ(c.chan_grade_usage, 0); }},
    {"g_rejected", {"-g", "-1"}, 1, "Invalid value -1 for enable/disable use of channel grade info\n", no_check},
    {"r_2", {"-r", "2"}, -1, "", [](const QON_CONFIG_T& c) { EXPECT_EQ(c.rep_txpower_policy, 2); }},
    {"r_3_rejected", {"-r", "3"}, 1, "Invalid value 3 for representative Tx power usage policy.\n", no_check},
    {"x_0", {"-x", "0"}, -1, "", [](const QON_CONFIG_T& c) { EXPECT_EQ(c.spectral_24g_enab, 0); }},
    {"x_rejected", {"-x", "7"}, 1, "Invalid value 7 for enable/disable use of spectral scan in 2.4 GHz\n",
     no_check},
    {"s_any_decimal", {"-s", "7"}, -1, "", [](const QON_CONFIG_T& c) { EXPECT_EQ(c.sock_type, 7); }},
    {"S_zero_default", {"-S", "0"}, -1, "",
     [](const QON_CONFIG_T& c) { EXPECT_EQ(c.rej_policy_bitmask, QON_REJ_POLICY_DEFAULT); }},
    {"S_hex", {"-S", "0x21"}, -1, "", [](const QON_CONFIG_T& c) { EXPECT_EQ(c.rej_policy_bitmask, 0x21u); }},
    {"c_cfg", {"-c", "cfg"}, -1, "", [](const QON_CONFIG_T& c) { EXPECT_EQ(c.wal_flag, 2); }},
    {"c_other_keeps", {"-c", "cfg", "-c", "nl"}, -1, "", [](const QON_CONFIG_T& c) { EXPECT_EQ(c.wal_flag, 2); }},
    {"later_option_wins", {"-q", "4", "-q", "1"}, -1, "", [](const QON_CONFIG_T& c) { EXPECT_EQ(c.debug_level, 1); }},
    {"i_sets_dump_file", {"-i"}, -1, "",
     [](const QON_CONFIG_T& c) {
         EXPECT_EQ(c.enable_seldbg_dump, 1);
         // An assertion in a lambda leaves only the lambda, which is enough to skip the
         // comparison. The string itself is released by TearDown.
         ASSERT_NE(c.seldbg_filename, nullptr);
         EXPECT_STREQ(c.seldbg_filename, "/tmp/qonseldebug.csv");
     }},
    {"i_twice", {"-i", "-i"}, -1, "", [](const QON_CONFIG_T& c) { EXPECT_STREQ(c.seldbg_filename, "/tmp/qonseldebug.csv"); }},
    {"unknown_letter", {"-z"}, 1, "unknown option '-z'\n", no_check},
    {"missing_argument_of_S", {"-S"}, 1, "option -S requires argument.\n", no_check},
    {"missing_argument_of_c", {"-c"}, 1, "option -c requires argument.\n", no_check},
    {"help", {"-h"}, 0, "", no_check},
};

class option_table : public config_fixture, public ::testing::WithParamInterface<option_case> {};

TEST_P(option_table, gives_fields_or_status)
{
    const option_case& oc = GetParam();
    // Builds an argument vector like the one main receives. The casts are needed because the
    // parser takes char** while the rows hold literals.
    std::vector<char*> argv{const_cast<char*>("qon")};
    for (const char* a : oc.args) {
        argv.push_back(const_cast<char*>(a));
    }
    argv.push_back(nullptr);
    ::testing::internal::CaptureStdout();
    ::testing::internal::CaptureStderr();
    // The count leaves out the closing nullptr: for {"-q", "5"} the vector has 4 entries and argc
    // is 3. The rows may share one process, so each call has to start scanning again at argv[1].
    int status = qon_parse_options(&conf, static_cast<int>(argv.size()) - 1, argv.data());
    std::string out = ::testing::internal::GetCapturedStdout();
    std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(status, oc.status);
    EXPECT_EQ(err, oc.err);
    // Rejected values and -h print the usage text.
    bool usage_expected = oc.status == 0 || (oc.status == 1 && strncmp(oc.err, "Invalid", 7) == 0);
    // An unknown letter or a missing argument also gives status 1 but prints no usage text, hence
    // the test on the first 7 characters of the message.
    EXPECT_EQ(out.find("qon - usage\n") != std::string::npos, usage_expected) << out;
    oc.check(conf);
}

INSTANTIATE_TEST_SUITE_P(table, option_table, ::testing::ValuesIn(option_cases),
                         [](const auto& row) { return std::string(row.param.name); });

TEST_F(config_fixture, c_option_announces_resulting_flag)
{
    char* argv[] = {const_cast<char*>("qon"), const_cast<char*>("-c"), const_cast<char*>("other"), nullptr};
    ::testing::internal::CaptureStdout();
    EXPECT_EQ(qon_parse_options(&conf, 3, argv), -1);
    // The message gives the flag in force after the option, not the word typed: "other" is not
    // recognised, so the default 1 stays and is announced.
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "Setting the wal_flag to 1\n");
}

TEST_F(config_fixture, options_win_over_file)
{
    // The order is the point: the file is parsed first and the options second into the same conf,
    // so the later write wins.
    parse_text("debug_level=4\nrej_policy_bitmask=0x22\n");
    char* argv[] = {const_cast<char*>("qon"), const_cast<char*>("-q"), const_cast<char*>("1"),
                    const_cast<char*>("-S"), const_cast<char*>("0x33"), nullptr};
    EXPECT_EQ(qon_parse_options(&conf, 5, argv), -1);
    EXPECT_EQ(conf.debug_level, 1);
    EXPECT_EQ(conf.rej_policy_bitmask, 0x33u);
}

TEST_F(config_fixture, dump_enabled_by_file_takes_default_name)
{
    parse_text("enable_seldbg_dump=1\n");
    // Turning the dump on in the file sets the flag but no name; unlike -i, it needs the resolve
    // step before the name can be used.
    ASSERT_EQ(conf.seldbg_filename, nullptr);
    EXPECT_EQ(qon_config_resolve_seldbg_file(&conf), 1);
    ASSERT_NE(conf.seldbg_filename, nullptr);
    EXPECT_STREQ(conf.seldbg_filename, "/tmp/qonseldebug.csv");
}

TEST_F(config_fixture, dump_disabled_needs_no_name)
{
    // With the dump off this still returns 1, so 1 means "nothing wrong" and not "a name was set".
    EXPECT_EQ(qon_config_resolve_seldbg_file(&conf), 1);
    EXPECT_EQ(conf.seldbg_filename, nullptr);
}

// ------------------------------------------------------------------- usage

const char expected_usage[] =
    "qon - usage\n"
    "-----------------------------------------------------------\n"
    "Options:\n"
    "e : run as daemon\n"
    "f : use nominal noisefloor\n"
    "h : display help\n"
    "n : enable usage of noise floor in channel selection\n"
    "r : policy regarding usage of representative Tx power in\n"
    "    channel selection (if available from driver)\n"
    "    0: do not use\n"
    "    1: use representative Tx power, optimize for throughput\n"
    "    2: use representative Tx power, optimize for range\n"
    "b : enable(1)/disable(0) preference for U-NII-3 band for\n"
    "    802.11ax (if 802.11ax support is available on the system)\n"
    "s : socket type <0(tcp)/1(udp)>\n"
    "t : run tests\n"
    "v : server mode\n"
    "c : <ioctl | cfg>\n"
    "g : enable usage of channel grade info in channel selection\n"
    "i : dump selection debug information (file: /tmp/qonseldebug.csv)\n"
    "q : debug level <1(Minor)/2(Default)/3(Major)/4(Critical))>\n"
    "u : debug module bitmap, formed by ORing following \n"
    "    bit positions, each corresponding to a module:\n"
    "    <0x01(Main),      0x02(Scan), 0x04(Selector),\n"
    "     0x08(Utilities), 0x10(Test), 0x20(Socket),\n"
    "     0x40(Spectral),  0x80(Command)>\n"
    "-----------------------------------------------------------\n";

// Compares the text byte for byte, including the blank after "following" at the end of its line.
TEST(usage, is_exact)
{
    char* text = nullptr;
    size_t size = 0;
    FILE* out = open_memstream(&text, &size);
    qon_print_usage(out);
    // The buffer and size from open_memstream are settled by the close, so they are read after it.
    // The buffer then belongs to the caller, who frees it.
    fclose(out);
    EXPECT_EQ(std::string(text, size), expected_usage);
    free(text);
}

// -------------------------------------------------------- rejection policy

TEST(rejection_policy, truth_table_over_nibbles)
{
    // Nibble bit 0 set: applies; bit 1 alone: switched off; neither: applies.
    const struct {
        // The upper two bits of a nibble have no say: 0x4 acts like 0x0, 0xE like 0x2 and 0xF like
        // 0x3.
        unsigned nibble;
        int applies;
    } rows[] = {{0x0, 1}, {0x1, 1}, {0x2, 0}, {0x3, 1}, {0x4, 1}, {0x6, 0}, {0xE, 0}, {0xF, 1}};
    for (const auto& row : rows) {
        for (int code = 0; code < 16; code++) {
            QON_CONFIG_T c{};
            // Places the nibble at the code's position and leaves the other codes zero: nibble 0x2
            // for code 3 gives 0x2000. The cast comes before the shift because code 15 shifts by
            // 60 bits, more than a 32-bit unsigned can take.
            c.rej_policy_bitmask = static_cast<uint64_t>(row.nibble) << (4 * code);
            qon_decode_rej_policy(&c);
            EXPECT_EQ(qon_rejection_applies(&c, code), row.applies) << "nibble " << row.nibble << " code " << code;
            // The upper two bits must not be copied along, even for nibbles such as 0xE that have
            // them set.
            EXPECT_EQ(c.rej_policy[code].unused, 0);
        }
    }
}

TEST(rejection_policy, default_mask_applies_every_code_including_16)
{
    QON_CONFIG_T c{};
    qon_config_set_defaults(&c);
    qon_decode_rej_policy(&c);
    for (int code = 0; code < 16; code++) {
        EXPECT_EQ(c.rej_policy[code].bit0, 1);
        EXPECT_EQ(c.rej_policy[code].bit1, 0);
    }
    // The 64-bit mask has room for 16 nibbles, codes 0 to 15, so code 16 gets nothing from it.
    // With both bits clear it applies, by the same rule as nibble 0x0.
    EXPECT_EQ(c.rej_policy[16].bit0, 0);
    EXPECT_EQ(c.rej_policy[16].bit1, 0);
    EXPECT_EQ(qon_rejection_applies(&c, 16), 1);
}

TEST(rejection_policy, code_16_switched_off_only_by_third_byte)
{
    QON_CONFIG_T c{};
    qon_config_set_defaults(&c);
    qon_decode_rej_policy(&c);
    // Bit 0 of this entry is clear, so setting bit 1 gives the "bit 1 alone" case. It is set
    // directly in the decoded table because the mask cannot express it.
    c.rej_policy[16].bit1 = 1;  // what an empty off-channel CAC list does
    EXPECT_EQ(qon_rejection_applies(&c, 16), 0);
}

TEST(rejection_policy, zero_mask_decodes_nothing)
{
    QON_CONFIG_T c{};
    // A marker: with a zero mask the decoder must return without writing, whereas decoding the
    // zero nibbles would clear this bit.
    c.rej_policy[3].bit1 = 1;
    qon_decode_rej_policy(&c);
    EXPECT_EQ(c.rej_policy[3].bit1, 1);
}

TEST(weight, is_sum_of_the_two_weightages)
{
    QON_CONFIG_T c{};
    c.rssi_weightage = 0.25;
    c.bss_count_weightage = 0.5;
    // A plain sum, with no averaging or scaling; 0.25 and 0.5 are exact in binary, so no rounding
    // enters.
    EXPECT_DOUBLE_EQ(qon_get_wpf_weight(&c), 0.75);
}

}  // namespace
