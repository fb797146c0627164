/*
 * Checks number_leading_int with a table of texts read in the range -100 to 100, then with INT_MIN
 * at the edge of int.
 */
#include "number.h"

#include <gtest/gtest.h>

#include <climits>

namespace {

struct number_case {
    const char* text;
    bool ok;
    int value;
};

TEST(NumberLeadingInt, ReadsTheLeadingDecimalNumberAsStrtolDoes)
{
    const number_case cases[] = {
        {"42", true, 42},
        {"-70dBm", true, -70},
        {" \t15 seconds", true, 15},
        {"+8", true, 8},
        {"0x10", true, 0},   // decimal: the "x" ends the number
        {"010", true, 10},
        {"abc", false, 0},
        {"", false, 0},
        {"-", false, 0},
        {"99999999999", false, 0},
        {"101", false, 0},   // above the range asked for
        {"-101", false, 0},
    };
    for (const number_case& c : cases) {
        // Reset for each case: refused texts expect 0, so "101" must not leave 101 behind.
        int value = 0;
        EXPECT_EQ(number_leading_int(c.text, -100, 100, &value), c.ok) << c.text;
        EXPECT_EQ(value, c.value) << c.text;
    }
    int value = 0;
    EXPECT_TRUE(number_leading_int("-2147483648", INT_MIN, INT_MAX, &value));
    EXPECT_EQ(value, INT_MIN);
}

}  // namespace
