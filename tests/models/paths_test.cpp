// The names of paths.cpp: the extension of a file name replaced, its folder part kept.
#include <gtest/gtest.h>

#include "models.h"

namespace {

// A path, the extension to put on it, and the expected result.
struct ExtensionCase {
    const char* path;
    const char* extension;
    const char* expected;
};
// Labels each case by its path.
void PrintTo(const ExtensionCase& c, std::ostream* os) { *os << c.path; }

// The last dot starts the extension unless a \, / or : comes after it. So "models.old\robot" and
// "c:.hidden:x" get the extension appended, a trailing dot is replaced, and an empty path yields
// the extension alone.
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

}  // namespace
