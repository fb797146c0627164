/*
 * Checks that text_printable and text_printable_into show control bytes, high bytes and the
 * backslash as \xNN, and that the fixed-buffer form cuts its result only between whole escapes.
 */
#include "textesc.h"

#include <gtest/gtest.h>

#include <string>

namespace {

struct escape_case {
    const char* what;
    std::string text;
    const char* shown;
};

TEST(TextPrintable, EscapesWhatCouldPassForSomethingElse)
{
    // The control-bytes row gives its length, 8, because a bare literal would end at the NUL
    // inside it.
    const escape_case cases[] = {
        {"plain", "home-net 5G", "home-net 5G"},
        {"control bytes", std::string("a\0b\n\x1b[2J", 8), "a\\x00b\\x0a\\x1b[2J"},
        {"high bytes", "caf\xc3\xa9\x7f", "caf\\xc3\\xa9\\x7f"},
        // Text that spells an escape stays distinguishable from one.
        {"backslash", "\\x41", "\\x5cx41"},
        {"empty", "", ""},
    };
    for (const escape_case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(text_printable(c.text.data(), c.text.size()), c.shown);
        char out[64];
        EXPECT_STREQ(text_printable_into(out, sizeof(out), c.text.data(), c.text.size()), c.shown);
    }
    EXPECT_EQ(text_printable("tab\there"), "tab\\x09here");
}

TEST(TextPrintable, AFixedBufferNeverSplitsAnEscape)
{
    const char text[] = {'o', 'k', '\n', 'z'};
    char out[8];
    // The full result is 2 + 4 + 1 characters and a terminator, 8 bytes. "ok" with the escape
    // needs 7, so at 6 the output stops before it, and the z that would fit is not shown either.
    EXPECT_STREQ(text_printable_into(out, 6, text, sizeof(text)), "ok");
    EXPECT_STREQ(text_printable_into(out, 7, text, sizeof(text)), "ok\\x0a");
    EXPECT_STREQ(text_printable_into(out, 8, text, sizeof(text)), "ok\\x0az");
    EXPECT_STREQ(text_printable_into(out, 1, text, sizeof(text)), "");
}

}  // namespace
