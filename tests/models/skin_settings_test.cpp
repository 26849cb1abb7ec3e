// The skin settings of skin_settings.cpp: the default record, the name's rule and the
// sizes' integer rule.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "models.h"

namespace {

using models::SkinSettings;

// The array's unlisted bytes are zero, so memcmp also checks that zeros fill the rest of the
// 64-byte field after the default name.
TEST(SkinSettings, DefaultIsNotYetTgaAndZeros) {
    const SkinSettings skin;
    std::uint8_t expected[64] = {'n', 'o', 't', ' ', 'y', 'e', 't', '.', 't', 'g', 'a'};
    EXPECT_EQ(0, std::memcmp(skin.skinName, expected, 64));
    EXPECT_EQ(skin.skinWidth, 256);
    EXPECT_EQ(skin.skinHeight, 256);
}

// Builds the string with an explicit length of 64, so embedded zeros and the bytes after them are
// compared too.
std::string field(const SkinSettings& skin) { return std::string(reinterpret_cast<const char*>(skin.skinName), 64); }

struct SkinNameCase {
    std::size_t length;
    std::string expected;  // all 64 bytes of the field afterwards
};
void PrintTo(const SkinNameCase& c, std::ostream* os) { *os << "length " << c.length; }

// Letters cycle from A to Z, so every byte is non-zero and the part of the name that was copied
// shows plainly.
std::string name_of(std::size_t length) {
    std::string name;
    for (std::size_t i = 0; i < length; ++i) name += static_cast<char>('A' + i % 26);
    return name;
}

const std::string Z(const std::size_t n) { return std::string(n, '\0'); }

// A name shorter than 62 bytes is followed by two zero bytes, and the default's later bytes stay.
// For example, length 3 leaves "et.tga" from byte 5 on, and 3 + 2 + 6 + 53 = 64. From 63 bytes up,
// only 63 are copied, followed by one zero.
const SkinNameCase SKIN_NAME_CASES[] = {
    {0, Z(2) + "t yet.tga" + Z(53)},       // the empty name zeroes bytes 0 and 1
    {3, "ABC" + Z(2) + "et.tga" + Z(53)},  // the tail of the default stays
    {8, name_of(8) + Z(2) + "a" + Z(53)},
    {9, name_of(9) + Z(55)},  // nothing of the default is left
    {62, name_of(62) + Z(2)},
    {63, name_of(63) + Z(1)},
    {64, name_of(63) + Z(1)},
    {100, name_of(63) + Z(1)},
};

class SetSkinName : public ::testing::TestWithParam<SkinNameCase> {};

TEST_P(SetSkinName, ClearsOnlyTheBytesOfItsRule) {
    SkinSettings skin;
    models::set_skin_name(skin, name_of(GetParam().length));
    EXPECT_EQ(field(skin), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(Lengths, SetSkinName, ::testing::ValuesIn(SKIN_NAME_CASES));

struct IntegerCase {
    const char* text;
    std::int32_t value;
};
void PrintTo(const IntegerCase& c, std::ostream* os) { *os << "'" << c.text << "'"; }

// The dollar form reads hexadecimal as a 32-bit pattern, so $ffffffff gives -1 and $80000000 the
// most negative value; extra leading zeros stay allowed.
const IntegerCase ACCEPTED[] = {
    {"42", 42},
    {"   42", 42},
    {"+42", 42},
    {"-1", -1},
    {"0", 0},
    {"00042", 42},
    {"$100", 256},
    {"$ffffffff", -1},
    {"$FFFFFFFF", -1},
    {"$7fffffff", 2147483647},
    {"$80000000", -2147483647 - 1},
    {"-2147483648", -2147483647 - 1},
    {"2147483647", 2147483647},
    {"  $0a", 10},
    {"-0", 0},
    {"$000000000001", 1},
};

class ParseIntegerAccepts : public ::testing::TestWithParam<IntegerCase> {};

TEST_P(ParseIntegerAccepts, TheDecimalAndDollarForms) {
    EXPECT_EQ(models::parse_integer(GetParam().text), GetParam().value);
}

INSTANTIATE_TEST_SUITE_P(Texts, ParseIntegerAccepts, ::testing::ValuesIn(ACCEPTED));

// Refused forms include trailing or inner spaces, a leading tab, a sign before $, a 0x prefix,
// values one past either 32-bit limit, more than 32 bits of hex, and empty or sign-only text.
const char* const REJECTED[] = {"42 ",         "4 2",        "0x10", "-$10", "+$10", "2147483648",
                                "-2147483649", "1e3",        "",     "   ",  "+",    "-",
                                "$",           "$100000000", "\t42", "12x",  "$fg",  "99999999999999999999"};

class ParseIntegerRejects : public ::testing::TestWithParam<const char*> {};

TEST_P(ParseIntegerRejects, WithTheTextUnchangedInTheMessage) {
    const std::string text = GetParam();
    try {
        models::parse_integer(text);
        FAIL() << "accepted '" << text << "'";
    } catch (const models::EConvertError& e) {
        // The message quotes the text exactly as given, untrimmed, which the empty and all-space
        // cases check as well.
        EXPECT_EQ(std::string(e.what()), "'" + text + "' is not a valid integer value");
        EXPECT_STREQ(e.kind(), "EConvertError");
    }
}

INSTANTIATE_TEST_SUITE_P(Texts, ParseIntegerRejects, ::testing::ValuesIn(REJECTED));

}  // namespace
