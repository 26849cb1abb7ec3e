/*
 * Exercises the library pieces beneath the converter directly, without running the program. The
 * pieces are little-endian field stores and loads, the default skin record, how set_skin_name
 * overwrites its 64-byte name, the skin-name warnings, extension replacement, and integer parsing
 * with its error message. Each parameterised suite pairs a case table with a PrintTo, so failures
 * name the case, and is instantiated over that table.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "byte_order.h"
#include "driver.h"
#include "models.h"

namespace {

using models::SkinSettings;

// Storing 0x32504449 little-endian puts the bytes of "IDP2" in order, and -2 becomes FE FF FF FF.
// Loading from word + 1 reads DC E5 15 7D as 0x7D15E5DC, so loads must not depend on alignment.
TEST(ByteOrder, FieldsAreLittleEndianWhateverTheHost) {
    std::uint8_t bytes[4];
    models::store_u32_le(bytes, 0x32504449u);
    EXPECT_EQ(0, std::memcmp(bytes, "IDP2", 4));
    models::store_i32_le(bytes, -2);
    EXPECT_EQ(bytes[0], 0xFE);
    EXPECT_EQ(bytes[3], 0xFF);
    EXPECT_EQ(models::load_i32_le(bytes), -2);
    const std::uint8_t word[5] = {0x00, 0xDC, 0xE5, 0x15, 0x7D};  // misaligned on purpose
    EXPECT_EQ(models::load_u32_le(word + 1), 0x7D15E5DCu);
}

TEST(SkinSettings, DefaultIsNotYetTgaAndZeros) {
    const SkinSettings skin;
    // The bytes after "not yet.tga" are zero-initialised, so the default field is those 11 bytes
    // followed by 53 zeros.
    std::uint8_t expected[64] = {'n', 'o', 't', ' ', 'y', 'e', 't', '.', 't', 'g', 'a'};
    EXPECT_EQ(0, std::memcmp(skin.skinName, expected, 64));
    EXPECT_EQ(skin.skinWidth, 256);
    EXPECT_EQ(skin.skinHeight, 256);
}

// Returns all 64 bytes, zeros included, so bytes of the default left behind the new name stay
// visible.
std::string field(const SkinSettings& skin) {
    return std::string(reinterpret_cast<const char*>(skin.skinName), 64);
}

struct SkinNameCase {
    std::size_t length;
    std::string expected;  // all 64 bytes of the field afterwards
};
void PrintTo(const SkinNameCase& c, std::ostream* os) { *os << "length " << c.length; }

// Letters A to Z repeating, so a cut at 63 bytes shows which letter came last.
std::string name_of(std::size_t length) {
    std::string name;
    for (std::size_t i = 0; i < length; ++i) name += static_cast<char>('A' + i % 26);
    return name;
}

const std::string Z(const std::size_t n) { return std::string(n, '\0'); }

// Traced from the cases: at most 63 bytes are copied, then the two bytes after the name are
// zeroed, or one when the name fills 63. Bytes beyond those keep the old field. With length 8,
// bytes 8 and 9 are cleared but byte 10, the 'a' of "tga", stays. With length 9, bytes 9 and 10
// are cleared, the last of the default.
const SkinNameCase SKIN_NAME_CASES[] = {
    {0, Z(2) + "t yet.tga" + Z(53)},                            // the empty name zeroes bytes 0 and 1
    {3, "ABC" + Z(2) + "et.tga" + Z(53)},                      // the tail of the default stays
    {8, name_of(8) + Z(2) + "a" + Z(53)},
    {9, name_of(9) + Z(55)},                                   // nothing of the default is left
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

// Which warnings a skin name earns: cut inside a character at the record's 63 bytes, absolute.
struct SkinWarningCase {
    const char* what;
    std::string name;
    bool cut;
    bool absolute;
};
void PrintTo(const SkinWarningCase& c, std::ostream* os) { *os << c.what; }

const std::string A62(62, 'a');
// A cut is reported only when byte 63 falls inside a UTF-8 sequence. 62 'a's plus a two-byte
// character keep only its lead byte; 60 plus a four-byte one keep three of its bytes; 61 plus a
// two-byte one end exactly at the cut. A letter and a colon, in either case, counts as absolute,
// but a digit and a colon does not.
const SkinWarningCase SKIN_WARNING_CASES[] = {
    {"empty", "", false, false},
    {"63 bytes, kept whole", std::string(63, 'a'), false, false},
    {"64 ASCII bytes, cut between characters", std::string(64, 'a'), false, false},
    {"a two-byte character across the cut", A62 + "\xc3\xbc", true, false},
    {"a four-byte character across the cut, its first byte kept", A62 + "\xf0\x9f\x98\x80", true, false},
    {"a four-byte character across the cut, three bytes kept", std::string(60, 'a') + "\xf0\x9f\x98\x80", true, false},
    {"a character that starts behind the cut", std::string(63, 'a') + "\xc3\xbc", false, false},
    {"a character that ends at the cut", std::string(61, 'a') + "\xc3\xbc" + "b", false, false},
    {"a drive letter", "C:\\models\\ogre.pcx", false, true},
    {"a drive letter in small case, the drive's own folder", "z:ogre.pcx", false, true},
    {"a leading slash", "/models/ogre.pcx", false, true},
    {"a leading backslash", "\\models\\ogre.pcx", false, true},
    {"a digit and a colon", "1:ogre.pcx", false, false},
    {"relative", "models/ogre/skin.pcx", false, false},
    {"both", "C:" + std::string(60, 'a') + "\xc3\xbc", true, true},
};

class SkinNameWarnings : public ::testing::TestWithParam<SkinWarningCase> {};

// Every line must begin with the prefix and the kept name. The counts of both kinds must match the
// case, and no other line may appear.
TEST_P(SkinNameWarnings, OneLineForEachRuleBroken) {
    const SkinWarningCase& c = GetParam();
    SkinSettings skin;
    models::set_skin_name(skin, c.name);
    const std::vector<std::string> lines = models::skin_name_warnings("m.md2", skin);
    // substr keeps a name shorter than 63 bytes whole.
    const std::string kept = c.name.substr(0, 63);  // what the record holds, and the warning shows
    std::size_t cut = 0, absolute = 0;
    for (const std::string& line : lines) {
        EXPECT_EQ(line.rfind("Velmora: warning: m.md2: skin name " + kept + ": ", 0), 0u) << line;
        cut += line.find("keeps its first 63 bytes, which end inside a character") != std::string::npos;
        absolute += line.find(": absolute, but Quake 2 looks skins up inside its game folder") != std::string::npos;
    }
    EXPECT_EQ(cut, c.cut ? 1u : 0u);
    EXPECT_EQ(absolute, c.absolute ? 1u : 0u);
    EXPECT_EQ(lines.size(), cut + absolute);
}

INSTANTIATE_TEST_SUITE_P(Names, SkinNameWarnings, ::testing::ValuesIn(SKIN_WARNING_CASES));

struct ExtensionCase {
    const char* path;
    const char* extension;
    const char* expected;
};
void PrintTo(const ExtensionCase& c, std::ostream* os) { *os << c.path; }

// Only a dot after the last "/", "\" or ":" starts an extension. "c:.hidden:x" has no dot after
// its last colon, so ".pcx" is appended. A trailing dot is replaced, and an empty path yields the
// extension alone.
const ExtensionCase EXTENSION_CASES[] = {
    {"model.dkm", ".md2", "model.md2"},
    {"robot", ".md2", "robot.md2"},
    {"robot.low.dkm", ".md2", "robot.low.md2"},
    {"models.old\\robot", ".md2", "models.old\\robot.md2"},
    {"C:\\models\\ogre.dkm", ".pcx", "C:\\models\\ogre.pcx"},
    {"model", ".pcx", "model.pcx"},
    {"model.tar.dkm", ".pcx", "model.tar.pcx"},
    {"model.", ".pcx", "model.pcx"},
    {"dir.old\\model", ".pcx", "dir.old\\model.pcx"},
    {"dir.old/model", ".pcx", "dir.old/model.pcx"},
    {"c:.hidden:x", ".pcx", "c:.hidden:x.pcx"},
    {"", ".pcx", ".pcx"},
};

class ReplaceExtension : public ::testing::TestWithParam<ExtensionCase> {};

TEST_P(ReplaceExtension, KeepsTheDirectoryPart) {
    EXPECT_EQ(models::replace_extension(GetParam().path, GetParam().extension), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(Paths, ReplaceExtension, ::testing::ValuesIn(EXTENSION_CASES));

struct IntegerCase {
    const char* text;
    std::int32_t value;
};
void PrintTo(const IntegerCase& c, std::ostream* os) { *os << "'" << c.text << "'"; }

// Leading spaces are skipped and decimal takes a sign. "$" starts hex, read as a 32-bit two's
// complement value, so "$ffffffff" is -1 and "$80000000" is the lowest int32. Extra leading zeros
// are fine while the value fits.
const IntegerCase ACCEPTED[] = {
    {"42", 42},         {"   42", 42},     {"+42", 42},        {"-1", -1},
    {"0", 0},           {"00042", 42},     {"$100", 256},      {"$ffffffff", -1},
    {"$FFFFFFFF", -1},  {"$7fffffff", 2147483647},             {"$80000000", -2147483647 - 1},
    {"-2147483648", -2147483647 - 1},      {"2147483647", 2147483647},
    {"  $0a", 10},      {"-0", 0},         {"$000000000001", 1},
};

class ParseIntegerAccepts : public ::testing::TestWithParam<IntegerCase> {};

TEST_P(ParseIntegerAccepts, TheDecimalAndDollarForms) {
    EXPECT_EQ(velmora::parse_integer(GetParam().text), GetParam().value);
}

INSTANTIATE_TEST_SUITE_P(Texts, ParseIntegerAccepts, ::testing::ValuesIn(ACCEPTED));

// Rejected: trailing or inner spaces, a tab (only spaces are skipped), "0x", a sign before "$",
// anything beyond 32 bits in either form, bare signs or "$", and the empty text.
const char* const REJECTED[] = {"42 ", "4 2", "0x10", "-$10", "+$10", "2147483648", "-2147483649",
                                "1e3", "", "   ", "+", "-", "$", "$100000000", "\t42", "12x",
                                "$fg", "99999999999999999999"};

class ParseIntegerRejects : public ::testing::TestWithParam<const char*> {};

TEST_P(ParseIntegerRejects, WithTheTextUnchangedInTheMessage) {
    const std::string text = GetParam();
    try {
        velmora::parse_integer(text);
        // Reached only if parsing did not throw, so an accepted text fails the case.
        FAIL() << "accepted '" << text << "'";
    } catch (const models::EConvertError& e) {
        // The message quotes the text exactly as given, and kind() names the exception class as a
        // string.
        EXPECT_EQ(std::string(e.what()), "'" + text + "' is not a valid integer value");
        EXPECT_STREQ(e.kind(), "EConvertError");
    }
}

INSTANTIATE_TEST_SUITE_P(Texts, ParseIntegerRejects, ::testing::ValuesIn(REJECTED));

}  // namespace
