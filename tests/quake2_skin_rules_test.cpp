// The skin name's rules of quake2_rules.cpp, on every platform: the lines a skin name earns.
// The rules of the MD2 file itself, told by a run of the program, are in quake2_rules_test.cpp.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "models.h"

namespace {

using models::SkinSettings;

// Which warnings a skin name earns: cut inside a character at the record's 63 bytes, absolute.
struct SkinWarningCase {
    const char* what;
    std::string name;
    bool cut;
    bool absolute;
};
void PrintTo(const SkinWarningCase& c, std::ostream* os) { *os << c.what; }

const std::string A62(62, 'a');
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

TEST_P(SkinNameWarnings, OneLineForEachRuleBroken) {
    const SkinWarningCase& c = GetParam();
    SkinSettings skin;
    models::set_skin_name(skin, c.name);
    const std::vector<std::string> lines = models::skin_name_warnings("m.md2", skin);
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

}  // namespace
