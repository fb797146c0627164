/*
 * Checks which log calls reach standard output and in what form. The tests set the level and
 * module bitmap in the process-wide configuration, capture what qon_dbg, qon_dbg_cont, QON_ERR or
 * qon_log print, and compare the text. The last test covers qon_escape_text, which needs no
 * configuration.
 */
#include <gtest/gtest.h>

#include <string>

#include "qon_config.h"
#include "qon_log.h"
#include "qon_types.h"

namespace {

struct log_fixture : ::testing::Test {
    // A reference, not a copy: the filter reads the shared configuration, so changes have to be
    // made there. Resetting it before and after each test keeps them from leaking.
    QON_CONFIG_T& conf = qon_get_pdev()->pconf;
    void SetUp() override { qon_config_set_defaults(&conf); }
    void TearDown() override { qon_config_set_defaults(&conf); }

    std::string logged(int32_t level, uint16_t module)
    {
        ::testing::internal::CaptureStdout();
        qon_dbg(level, module, "text %d\n", 7);
        return ::testing::internal::GetCapturedStdout();
    }
};

// A message has to pass two tests, its module's bit in the bitmap and the level threshold. Major
// from Scan is dropped under bitmap 0x01 but written under 0xff at level 3.
TEST_F(log_fixture, filter_table)
{
    const struct {
        int32_t debug_level;
        uint16_t bitmap;
        int32_t level;
        uint16_t module;
        bool written;
    } rows[] = {
        // Defaults: Main at both levels, nothing of the other modules.
        {2, 0x01, QON_LOG_DEFAULT, QON_MOD_MAIN, true},
        {2, 0x01, QON_LOG_MAJOR, QON_MOD_MAIN, true},
        {2, 0x01, QON_LOG_MAJOR, QON_MOD_SCAN, false},
        {2, 0x01, QON_LOG_DEFAULT, QON_MOD_SELECTOR, false},
        // Level 3 suppresses Default messages, 4 every filtered message.
        {3, 0xff, QON_LOG_DEFAULT, QON_MOD_SCAN, false},
        {3, 0xff, QON_LOG_MAJOR, QON_MOD_SCAN, true},
        {4, 0xff, QON_LOG_MAJOR, QON_MOD_COMMAND, false},
        // 1, 0 and negative levels behave as 2.
        {1, 0x40, QON_LOG_DEFAULT, QON_MOD_SPECTRAL, true},
        {0, 0x40, QON_LOG_DEFAULT, QON_MOD_SPECTRAL, true},
        {-5, 0x40, QON_LOG_MAJOR, QON_MOD_SPECTRAL, true},
        {2, 0x00, QON_LOG_MAJOR, QON_MOD_MAIN, false},
        {2, 0x80, QON_LOG_DEFAULT, QON_MOD_COMMAND, true},
    };
    for (const auto& r : rows) {
        conf.debug_level = r.debug_level;
        conf.debug_module_bitmap = r.bitmap;
        EXPECT_EQ(logged(r.level, r.module), r.written ? "qon: text 7\n" : "")
            << "level " << r.debug_level << " bitmap " << r.bitmap << " msg " << r.level << "/" << r.module;
    }
}

TEST_F(log_fixture, continuation_writes_no_prefix)
{
    ::testing::internal::CaptureStdout();
    qon_dbg(QON_LOG_MAJOR, QON_MOD_MAIN, "a");
    qon_dbg_cont(QON_LOG_MAJOR, QON_MOD_MAIN, "b\n");
    // Continuations pass the same filter: Scan is not in the default bitmap 0x01.
    qon_dbg_cont(QON_LOG_MAJOR, QON_MOD_SCAN, "hidden\n");
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "qon: ab\n");
}

TEST_F(log_fixture, error_lines_are_unfiltered)
{
    conf.debug_module_bitmap = 0;
    conf.debug_level = 4;
    ::testing::internal::CaptureStdout();
    QON_ERR("went %s\n", "wrong");
    std::string out = ::testing::internal::GetCapturedStdout();
    // Searching backwards from position 0 can match only at the start, so this is a prefix test.
    // TestBody is the function googletest generates for the test, which shows that the macro
    // prints its caller's name.
    EXPECT_EQ(out.rfind("qon : TestBody ", 0), 0u) << out;
    EXPECT_NE(out.find(" went wrong\n"), std::string::npos);
}

TEST_F(log_fixture, qon_log_adds_nothing)
{
    ::testing::internal::CaptureStdout();
    int n = qon_log("%s", "raw");
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "raw");
    // The return value is the number of characters written, as with printf.
    EXPECT_EQ(n, 3);
}

TEST(escape_text, non_printable_bytes)
{
    char out[64];
    const uint8_t text[] = {'o', 'k', 0x00, '\n', 0x7f, 0xe9, '\\', 'z'};
    // The input length is passed separately, so the zero byte does not end the text. The backslash
    // is escaped too, which keeps a literal one distinct from the start of an escape.
    EXPECT_STREQ(qon_escape_text(out, sizeof(out), text, sizeof(text)), "ok\\x00\\x0a\\x7f\\xe9\\x5cz");
    // Truncation never splits an escape.
    EXPECT_STREQ(qon_escape_text(out, 6, text, sizeof(text)), "ok");
    EXPECT_STREQ(qon_escape_text(out, 1, text, sizeof(text)), "");
}

}  // namespace
