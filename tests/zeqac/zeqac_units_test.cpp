// zeqac's modules in-process: incoming messages, the clients registry,
// credentials, log levels, echoes of its own publications and the worker
// argument limit.
#include <gtest/gtest.h>

#include <json-c/json.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <map>
#include <string>

#include "test_support.h"
#include "zeqac_credentials.h"
#include "zeqac_echo.h"
#include "zeqac_log.h"
#include "zeqac_message.h"
#include "zeqac_registry.h"
#include "zeqac_worker.h"

namespace {

using clients = std::map<std::string, std::string>;

// ------------------------------------------------------------ incoming messages

struct message_case {
    // Becomes the last part of the test's name, so it has to be unique in the table and made of
    // letters, digits and underscores.
    const char* name;
    const char* topic;
    // A std::string, because a payload may hold NUL bytes and its length has to travel with it.
    std::string payload;
    zeqac_message_kind kind;
    const char* worker_input;  // for ZEQAC_MESSAGE_WORKER
    clients after;             // the registry afterwards
};

// Every case starts from the same two clients.
const clients kStart = {{"aaaaaaaaaaaa", "A"}, {"bbbbbbbbbbbb", "B"}};

class incoming_message : public ::testing::TestWithParam<message_case> {};

TEST_P(incoming_message, has_its_effect)
{
    const message_case& c = GetParam();
    // A fresh copy for each row, so a client removed by one row is back for the next.
    zeqac_registry reg{kStart};
    std::string input;
    EXPECT_EQ(zeqac_handle_message(&reg, c.topic, c.payload.data(), static_cast<int>(c.payload.size()), &input),
              c.kind);
    // The null worker_input of the other kinds is never read here; for them the input must have
    // stayed empty.
    EXPECT_EQ(input, c.kind == ZEQAC_MESSAGE_WORKER ? c.worker_input : "");
    EXPECT_EQ(reg.clients, c.after);
}

INSTANTIATE_TEST_SUITE_P(
    zeqac, incoming_message,
    ::testing::Values(
        message_case{"upload", "upload/x", "hi", ZEQAC_MESSAGE_WORKER, R"({"topic":"upload\/x","payload":"hi"})",
                     kStart},
        message_case{"quotes_and_backslashes", "rpc_rsp/1", R"(a"b\c)", ZEQAC_MESSAGE_WORKER,
                     R"({"topic":"rpc_rsp\/1","payload":"a\"b\\c"})", kStart},
        message_case{"binary_payload", "upload/b", std::string("\0\x01\xff", 3), ZEQAC_MESSAGE_WORKER,
                     "{\"topic\":\"upload\\/b\",\"payload\":\"\\u0000\\u0001\xff\"}", kStart},
        message_case{"empty_payload", "upload/x", "", ZEQAC_MESSAGE_EMPTY, nullptr, kStart},
        message_case{"empty_offline_notice_is_ignored", "offline/aaaaaaaaaaaa", "", ZEQAC_MESSAGE_EMPTY, nullptr,
                     kStart},
        message_case{"offline_removes_client", "offline/aaaaaaaaaaaa", "x", ZEQAC_MESSAGE_OFFLINE, nullptr,
                     {{"bbbbbbbbbbbb", "B"}}},
        message_case{"offline_long_id_removes_its_key", "offline/aaaaaaaaaaaaEXTRA", "x", ZEQAC_MESSAGE_OFFLINE,
                     nullptr, {{"bbbbbbbbbbbb", "B"}}},
        message_case{"offline_unknown_client", "offline/cccccccccccc", "x", ZEQAC_MESSAGE_OFFLINE, nullptr, kStart},
        message_case{"offline_without_id", "offline/", "x", ZEQAC_MESSAGE_OFFLINE, nullptr, kStart},
        message_case{"offline_prefix_needs_slash", "offlineX/aaaaaaaaaaaa", "x", ZEQAC_MESSAGE_WORKER,
                     R"({"topic":"offlineX\/aaaaaaaaaaaa","payload":"x"})", kStart}),
    [](const auto& row) { return std::string(row.param.name); });

TEST(incoming_message, without_payload_pointer_is_empty)
{
    zeqac_registry reg;
    std::string input;
    EXPECT_EQ(zeqac_handle_message(&reg, "upload/x", nullptr, 0, &input), ZEQAC_MESSAGE_EMPTY);
}

// ---------------------------------------------------------------- registry

TEST(registry, key_is_the_first_12_bytes)
{
    EXPECT_EQ(zeqac_client_key("abcdefghijkl"), "abcdefghijkl");
    EXPECT_EQ(zeqac_client_key("abcdefghijklmnop"), "abcdefghijkl");
    // A shorter id is its own key, with no padding.
    EXPECT_EQ(zeqac_client_key("ab"), "ab");
    EXPECT_EQ(zeqac_client_key(""), "");
}

TEST(registry, update_adds_then_replaces)
{
    zeqac_registry reg;
    zeqac_registry_update(&reg, "bbbbbbbbbbbb", "1");
    zeqac_registry_update(&reg, "aaaaaaaaaaaa", "2");
    // Cut to 12 bytes this is "bbbbbbbbbbbb" again, so it replaces "1" with "3" and two entries
    // remain, not three.
    zeqac_registry_update(&reg, "bbbbbbbbbbbbZZZ", "3");
    EXPECT_EQ(reg.clients, (clients{{"aaaaaaaaaaaa", "2"}, {"bbbbbbbbbbbb", "3"}}));
}

TEST(registry, remove_tells_whether_there_was_one)
{
    zeqac_registry reg{{{"aaaaaaaaaaaa", "1"}}};
    // Differs from the stored key in the 12th byte only, the last one that counts.
    EXPECT_FALSE(zeqac_registry_remove(&reg, "aaaaaaaaaaab"));
    EXPECT_TRUE(zeqac_registry_remove(&reg, "aaaaaaaaaaaa-long"));
    EXPECT_TRUE(reg.clients.empty());
}

// Bytes compare as unsigned: "A" is 0x41, "a" 0x61, "b" 0x62, and 0xc3 comes last. Compared as
// signed chars, 0xc3 would be negative and come first.
TEST(registry, keys_in_byte_order)
{
    zeqac_registry reg;
    for (const char* id : {"\xc3\xa9", "b", "A", "a"}) {
        zeqac_registry_update(&reg, id, "");
    }
    std::string order;
    for (const auto& [key, info] : reg.clients) {
        order += key + ",";
    }
    EXPECT_EQ(order, "A,a,b,\xc3\xa9,");
}

// ---------------------------------------------------------------- credentials

struct credentials_case {
    const char* name;
    const char* text;
    bool ok;
    // User and password are what the credentials hold afterwards, on refusal too, where they must
    // still be the defaults.
    const char* user;
    const char* password;
};

class credentials_text : public ::testing::TestWithParam<credentials_case> {};

TEST_P(credentials_text, sets_or_refuses)
{
    const credentials_case& c = GetParam();
    // The default password depends on the client id given here, so changing this id means changing
    // the expected password in the rows that keep the default.
    zeqac_credentials creds = zeqac_default_credentials("a1b2c3d4e5f6");
    std::string error;
    EXPECT_EQ(zeqac_parse_credentials(c.text, &creds, &error), c.ok) << error;
    EXPECT_EQ(creds.user, c.user);
    EXPECT_EQ(creds.password, c.password);
    EXPECT_EQ(error.empty(), c.ok);
}

// A value runs from the first "=" to the end of the line, blanks and further "=" included, less a
// final carriage return. A refused text changes nothing: "user=bob" followed by "host=x" leaves
// the user at "root", so settings can't be applied as each line is read.
INSTANTIATE_TEST_SUITE_P(
    zeqac, credentials_text,
    ::testing::Values(
        credentials_case{"empty_keeps_defaults", "", true, "root", "YTWtArBfJVOpLGT4"},
        credentials_case{"both", "user=alice\npassword=s3cret\n", true, "alice", "s3cret"},
        credentials_case{"value_is_the_rest_of_the_line", "password= with spaces = and more \n", true, "root",
                         " with spaces = and more "},
        credentials_case{"crlf_lines", "user=bob\r\n", true, "bob", "YTWtArBfJVOpLGT4"},
        credentials_case{"no_final_newline", "user=bob", true, "bob", "YTWtArBfJVOpLGT4"},
        credentials_case{"comments_and_blank_lines", "# who\n\nuser=bob\n#password=x\n", true, "bob",
                         "YTWtArBfJVOpLGT4"},
        credentials_case{"empty_password", "password=\n", true, "root", ""},
        credentials_case{"last_one_wins", "user=a\nuser=b\n", true, "b", "YTWtArBfJVOpLGT4"},
        credentials_case{"unknown_key_refused_whole", "user=bob\nhost=x\n", false, "root", "YTWtArBfJVOpLGT4"},
        credentials_case{"line_without_equals", "user\n", false, "root", "YTWtArBfJVOpLGT4"},
        credentials_case{"key_with_blank", "user =bob\n", false, "root", "YTWtArBfJVOpLGT4"}),
    [](const auto& row) { return std::string(row.param.name); });

TEST(credentials_text, error_names_the_line)
{
    zeqac_credentials creds;
    std::string error;
    EXPECT_FALSE(zeqac_parse_credentials("user=a\n\nbad\n", &creds, &error));
    EXPECT_EQ(error, "line 3: not a user= or password= setting");
}

TEST(credentials_file, missing_file_means_defaults)
{
    test_support::temp_dir dir;
    zeqac_credentials creds;
    std::string error;
    // A file that doesn't exist is no error: the call succeeds and fills in the defaults for
    // client id "id".
    EXPECT_TRUE(zeqac_load_credentials((dir.path() + "/none").c_str(), "id", &creds, &error));
    EXPECT_EQ(creds.user, "root");
    EXPECT_EQ(creds.password, "aWQ=");
}

struct file_case {
    const char* name;
    mode_t mode;
    std::string text;
    bool ok;
    // Only the end is fixed text, as the error starts with a temporary path; empty for rows that
    // succeed.
    const char* error_end;  // what the error ends with
};

class credentials_file : public ::testing::TestWithParam<file_case> {};

TEST_P(credentials_file, is_checked)
{
    const file_case& c = GetParam();
    test_support::temp_dir dir;
    std::string path = dir.write_file("zeqac.conf", c.text);
    // Sets the exact mode whatever the umask left when the file was written.
    chmod(path.c_str(), c.mode);
    zeqac_credentials creds;
    std::string error;
    EXPECT_EQ(zeqac_load_credentials(path.c_str(), "id", &creds, &error), c.ok);
    // Has to stop the test when the error is too short: the subtraction below would wrap around
    // and substr would throw.
    ASSERT_GE(error.size(), strlen(c.error_end));
    EXPECT_EQ(error.substr(error.size() - strlen(c.error_end)), c.error_end);
    if (!c.ok) {
        EXPECT_EQ(error.substr(0, path.size()), path);
    }
}

// 0640 and 0644 differ only in the read bit for others, which is what decides. The 70,000 "#" form
// a single comment line, so that row is refused for its size and not for its content.
INSTANTIATE_TEST_SUITE_P(
    zeqac, credentials_file,
    ::testing::Values(file_case{"private_file", 0600, "user=u\n", true, ""},
                      file_case{"group_readable_is_fine", 0640, "user=u\n", true, ""},
                      file_case{"readable_by_others", 0644, "user=u\n", false, "readable by others (chmod o-rwx)"},
                      file_case{"bad_line", 0600, "pass=x\n", false, "line 1: not a user= or password= setting"},
                      file_case{"too_large", 0600, std::string(70000, '#'), false, "File too large"}),
    [](const auto& row) { return std::string(row.param.name); });

TEST(credentials_file, directory_is_refused)
{
    test_support::temp_dir dir;
    zeqac_credentials creds;
    std::string error;
    // Takes away the access of others, so that the refusal can only be about the file type.
    chmod(dir.path().c_str(), 0700);
    EXPECT_FALSE(zeqac_load_credentials(dir.path().c_str(), "id", &creds, &error));
    EXPECT_EQ(error, dir.path() + ": not a regular file");
}

// ------------------------------------------------------------------ levels

TEST(log_level, out_of_range_acts_as_4)
{
    // Values below the range also become 4, not 0: -1 acts like 1000.
    const std::pair<int, int> cases[] = {{0, 0}, {3, 3}, {4, 4}, {5, 4}, {1000, 4}, {-1, 4}};
    for (const auto& [given, effective] : cases) {
        zeqac_log_set_level(given);
        EXPECT_EQ(zeqac_log_level(), effective) << given;
    }
    // The level is shared by the whole process, so it is put back for the tests that run later.
    zeqac_log_set_level(ZEQAC_LOG_DEFAULT_LEVEL);
}

// ------------------------------------------------------------------ echoes

TEST(echo, each_noted_publication_comes_back_once)
{
    // Notes outlive a test as process-wide state; start from none.
    zeqac_echo_clear();
    zeqac_echo_note("upload/a", "x", 1);
    zeqac_echo_note("upload/a", "x", 1);
    EXPECT_FALSE(zeqac_echo_take("upload/a", "y", 1));    // another payload
    EXPECT_FALSE(zeqac_echo_take("upload/b", "x", 1));    // another topic
    EXPECT_FALSE(zeqac_echo_take("upload/", "ax", 2));    // the same bytes split elsewhere
    // Each successful take uses up one note: two were noted, so two takes succeed and the third
    // fails. The failed takes above used up none.
    EXPECT_TRUE(zeqac_echo_take("upload/a", "x", 1));
    EXPECT_TRUE(zeqac_echo_take("upload/a", "x", 1));
    EXPECT_FALSE(zeqac_echo_take("upload/a", "x", 1));    // a peer's third one is news
}

TEST(echo, keeps_only_the_latest_and_forgets_on_clear)
{
    zeqac_echo_clear();
    // Runs to ZEQAC_ECHO_KEPT inclusive, one note more than is kept, so the oldest, "0", is pushed
    // out and "1" is the oldest left.
    for (int i = 0; i <= ZEQAC_ECHO_KEPT; i++) {
        std::string payload = std::to_string(i);
        zeqac_echo_note("upload/n", payload.data(), payload.size());
    }
    EXPECT_FALSE(zeqac_echo_take("upload/n", "0", 1));
    EXPECT_TRUE(zeqac_echo_take("upload/n", "1", 1));
    zeqac_echo_clear();
    EXPECT_FALSE(zeqac_echo_take("upload/n", "2", 1));
}

// ------------------------------------------------------------ worker input

TEST(worker_input, must_fit_one_program_argument)
{
    // The kernel takes one argument of at most 32 pages, its NUL included.
    const size_t limit = static_cast<size_t>(sysconf(_SC_PAGESIZE)) * 32;
    // The length passed leaves out the closing NUL. With 4 KiB pages the limit is 131,072 bytes,
    // so 131,071 fits and 131,072 doesn't.
    EXPECT_TRUE(zeqac_worker_input_fits(limit - 1));
    EXPECT_FALSE(zeqac_worker_input_fits(limit));
    zeqac_registry reg;
    std::string input;
    std::string big(limit, 'p');
    // The payload alone reaches the limit, before the topic and the JSON around it are added.
    EXPECT_EQ(zeqac_handle_message(&reg, "upload/big", big.data(), static_cast<int>(big.size()), &input),
              ZEQAC_MESSAGE_FAILED);
    EXPECT_TRUE(input.empty());
    // Fits raw, not once every byte is escaped.
    std::string controls(limit / 2, '\x01');
    EXPECT_EQ(zeqac_handle_message(&reg, "upload/c", controls.data(), static_cast<int>(controls.size()), &input),
              ZEQAC_MESSAGE_FAILED);
}

}  // namespace
