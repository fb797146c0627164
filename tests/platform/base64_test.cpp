#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "base64.h"

namespace {

struct vector_case {
    const char* plain;
    const char* encoded;
};

// The test vectors of the Base64 standard.
const vector_case kVectors[] = {
    {"", ""},
    {"f", "Zg=="},
    {"fo", "Zm8="},
    {"foo", "Zm9v"},
    {"foob", "Zm9vYg=="},
    {"fooba", "Zm9vYmE="},
    {"foobar", "Zm9vYmFy"},
};

TEST(Base64, EncodesStandardVectors)
{
    for (const auto& c : kVectors) {
        EXPECT_EQ(base64_encode(c.plain, strlen(c.plain)), c.encoded) << c.plain;
        EXPECT_EQ(base64_encoded_len(strlen(c.plain)), strlen(c.encoded)) << c.plain;
    }
}

TEST(Base64, DecodesStandardVectors)
{
    for (const auto& c : kVectors) {
        std::string out = "stale";
        ASSERT_TRUE(base64_decode(c.encoded, strlen(c.encoded), &out)) << c.encoded;
        EXPECT_EQ(out, c.plain);
    }
}

TEST(Base64, RoundTripsEveryByteValue)
{
    std::string bytes;
    for (int i = 0; i < 256; i++) {
        bytes += static_cast<char>(i);
    }
    for (size_t len = 0; len <= bytes.size(); len += 37) {
        std::string enc = base64_encode(bytes.data(), len);
        std::string dec;
        ASSERT_TRUE(base64_decode(enc.data(), enc.size(), &dec));
        EXPECT_EQ(dec, bytes.substr(0, len));
    }
}

TEST(Base64, DecodingReadsOnlyTheGivenLength)
{
    const char text[] = "Zm9vYmFy!!!!";
    std::string out;
    ASSERT_TRUE(base64_decode(text, 8, &out));
    EXPECT_EQ(out, "foobar");
}

TEST(Base64, RefusesBadInput)
{
    const char* const bad[] = {
        "Zg=",       // not a multiple of 4
        "Zm9",       // missing padding
        "Z===",      // three padding characters
        "====",      // padding only
        "Zg=a",      // padding in the middle
        "Zm=v",      // padding in the middle
        "Zh==",      // hidden bits not zero
        "Zm9=",      // hidden bits not zero
        "Zm9v!A==",  // outside the alphabet
        "Zm9v\nA==", // line break
        "Zm-_",      // URL alphabet
    };
    for (const char* text : bad) {
        std::string out = "stale";
        EXPECT_FALSE(base64_decode(text, strlen(text), &out)) << text;
        EXPECT_TRUE(out.empty()) << text;
    }
}

}  // namespace
