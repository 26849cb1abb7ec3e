// The skin name's rules of quake2_rules.cpp, on every platform: the lines a skin name earns.
// The rules of the MD2 file itself, told by a run of the program, are in quake2_rules_test.cpp.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "models.h"

namespace {

using models::SkinSettings;

// Which warnings a skin name earns: longer than the record's 63 bytes (and so cut, maybe inside
// a character), absolute, a backslash in a relative name.
struct SkinWarningCase {
    const char* what;
    std::string name;
    const char* dropped;  // what the cut loses; null for a name that is kept whole
    bool inside;          // the cut ends inside a character
    bool absolute;
    bool backslash;
};
void PrintTo(const SkinWarningCase& c, std::ostream* os) { *os << c.what; }

const std::string A62(62, 'a');
const std::string MONSTER = "models/monsters/" + std::string(60, 'x') + ".pcx";
const SkinWarningCase SKIN_WARNING_CASES[] = {
    {"empty", "", nullptr, false, false, false},
    {"63 bytes, kept whole", std::string(63, 'a'), nullptr, false, false, false},
    {"64 ASCII bytes, cut between characters", std::string(64, 'a'), "a", false, false, false},
    {"the extension cut off", MONSTER, "xxxxxxxxxxxxx.pcx", false, false, false},
    {"a two-byte character across the cut", A62 + "\xc3\xbc", "\xbc", true, false, false},
    {"a four-byte character across the cut, its first byte kept", A62 + "\xf0\x9f\x98\x80", "\x9f\x98\x80", true, false,
     false},
    {"a four-byte character across the cut, three bytes kept", std::string(60, 'a') + "\xf0\x9f\x98\x80", "\x80", true,
     false, false},
    {"a character that starts behind the cut", std::string(63, 'a') + "\xc3\xbc", "\xc3\xbc", false, false, false},
    {"a character that ends at the cut", std::string(61, 'a') + "\xc3\xbc" + "b", "b", false, false, false},
    {"a drive letter", "C:\\models\\ogre.pcx", nullptr, false, true, false},
    {"a drive letter in small case, the drive's own folder", "z:ogre.pcx", nullptr, false, true, false},
    {"a leading slash", "/models/ogre.pcx", nullptr, false, true, false},
    {"a leading backslash", "\\models\\ogre.pcx", nullptr, false, true, false},
    {"a digit and a colon", "1:ogre.pcx", nullptr, false, false, false},
    {"relative", "models/ogre/skin.pcx", nullptr, false, false, false},
    {"relative, with backslashes", "models\\ogre\\tris.pcx", nullptr, false, false, true},
    {"a backslash in the part the cut drops", std::string(63, 'a') + "\\b.pcx", "\\b.pcx", false, false, false},
    {"cut and absolute", "C:" + std::string(60, 'a') + "\xc3\xbc", "\xbc", true, true, false},
};

class SkinNameWarnings : public ::testing::TestWithParam<SkinWarningCase> {};

TEST_P(SkinNameWarnings, OneLineForEachRuleBroken) {
    const SkinWarningCase& c = GetParam();
    SkinSettings skin;
    models::set_skin_name(skin, c.name);
    const std::vector<std::string> lines = models::skin_name_warnings("m.md2", skin);
    const std::string kept = c.name.substr(0, 63);  // what the record holds, and the warning shows
    std::size_t cut = 0, absolute = 0, backslash = 0;
    for (const std::string& line : lines) {
        EXPECT_EQ(line.rfind("Velmora: warning: m.md2: skin name " + kept + ": ", 0), 0u) << line;
        if (line.find("the MD2 skin record keeps its first 63 bytes") != std::string::npos) {
            ++cut;
            ASSERT_NE(c.dropped, nullptr) << line;
            const std::string inside = c.inside ? ", which end inside a character" : "";
            EXPECT_NE(line.find("keeps its first 63 bytes" + inside + ", of the " + std::to_string(c.name.size()) +
                                " given, and drops " + c.dropped + " (give a name of at most 63 bytes)"),
                      std::string::npos)
                << line;
        }
        absolute += line.find(": absolute, but Quake 2 looks skins up inside its game folder") != std::string::npos;
        if (line.find(": holds a backslash, but the names inside Quake 2's PAK files have forward slashes") !=
            std::string::npos) {
            ++backslash;
            EXPECT_NE(line.find("or give the skin name models/ogre/tris.pcx)"), std::string::npos) << line;
        }
    }
    EXPECT_EQ(cut, c.dropped != nullptr ? 1u : 0u);
    EXPECT_EQ(absolute, c.absolute ? 1u : 0u);
    EXPECT_EQ(backslash, c.backslash ? 1u : 0u);
    EXPECT_EQ(lines.size(), cut + absolute + backslash);
}

INSTANTIATE_TEST_SUITE_P(Names, SkinNameWarnings, ::testing::ValuesIn(SKIN_WARNING_CASES));

}  // namespace
