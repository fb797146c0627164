/*
 * Checks the little-endian and big-endian field helpers, the bounded reader and the hex functions,
 * comparing known values with the bytes written and the values read back.
 */
#include "wire.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

TEST(Wire, FieldsAreLittleEndianWhateverTheirWidth)
{
    std::vector<uint8_t> out;
    wire_append_le(&out, 0x0201, 2);
    wire_append_le(&out, 0xfffffffe, 4);
    wire_append_le(&out, 0x0807060504030201ull, 8);
    ASSERT_EQ(out.size(), 14u);
    // The fields lie back to back without padding: offsets 0, 2 and 6, ending at 14.
    EXPECT_EQ(wire_get_le16(&out[0]), 0x0201);
    EXPECT_EQ(wire_get_le32(&out[2]), 0xfffffffeu);
    EXPECT_EQ(wire_get_le(&out[6], 8), 0x0807060504030201ull);
    EXPECT_EQ(out[6], 0x01);

    uint8_t fixed[3] = {};
    wire_put_le(fixed, 0xabcdef, 3);
    // Three bytes is a width no plain integer type has; 0xabcdef is stored as ef cd ab.
    EXPECT_EQ(fixed[0], 0xef);
    EXPECT_EQ(fixed[2], 0xab);

    std::string text;
    wire_append_le(&text, 0x4241, 2);
    EXPECT_EQ(text, "AB");
}

TEST(Wire, NetworkOrderFields)
{
    std::string out;
    wire_append_be32(&out, 0xFEDCBAFF);
    ASSERT_EQ(out.size(), 4u);
    // char may be signed, and 0xFE would then compare as -2 without the cast.
    EXPECT_EQ(static_cast<uint8_t>(out[0]), 0xFE);
    EXPECT_EQ(static_cast<uint8_t>(out[3]), 0xFF);
    EXPECT_EQ(wire_get_be32(reinterpret_cast<const uint8_t*>(out.data())), 0xFEDCBAFFu);
}

TEST(Wire, TheReaderStopsAtTheEndAndStaysStopped)
{
    const uint8_t data[] = {1, 2, 3, 4, 5, 6, 7};
    wire_reader r(data, sizeof(data));
    EXPECT_EQ(r.u16(), 0x0201);
    EXPECT_EQ(r.u32(), 0x06050403u);
    EXPECT_TRUE(r.ok());
    EXPECT_EQ(r.left(), 1u);
    // The u16 and u32 took six of the seven bytes. The failed read consumes nothing, so left()
    // stays 1, yet the u8 below returns 0 although its byte is there.
    EXPECT_EQ(r.u16(), 0);   // one byte left: fails
    EXPECT_FALSE(r.ok());
    EXPECT_EQ(r.u8(), 0);    // and nothing more is read
    EXPECT_EQ(r.left(), 1u);
}

TEST(Wire, HexDigits)
{
    EXPECT_EQ(wire_hex_digit('7'), 7);
    EXPECT_EQ(wire_hex_digit('b'), 11);
    EXPECT_EQ(wire_hex_digit('F'), 15);
    EXPECT_EQ(wire_hex_digit('g'), -1);
    EXPECT_EQ(wire_hex_byte("a5"), 0xa5);
    EXPECT_EQ(wire_hex_byte("5"), -1);   // the terminator is no digit
    EXPECT_EQ(wire_hex_byte("x5"), -1);
    const uint8_t bytes[] = {0x00, 0xab, 0x0f};
    EXPECT_EQ(wire_to_hex(bytes, sizeof(bytes)), "00ab0f");
}

}  // namespace
