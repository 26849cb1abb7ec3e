// Lines as a terminal is shown them: the control bytes a name can carry escaped as ls -b
// shows them, C0, DEL and C1 (as UTF-8 and as bytes outside a character), and every other
// byte as it is, the characters beyond ASCII whose UTF-8 holds bytes of 0x80 to 0x9F included.
#include <gtest/gtest.h>

#include <string>

#include "platform_process.h"

namespace {

struct TerminalCase {
    const char* name;
    std::string line;
    std::string shown;
};
void PrintTo(const TerminalCase& c, std::ostream* os) { *os << c.name; }

const TerminalCase TERMINAL_CASES[] = {
    {"plain text", "File not found: m.dkm", "File not found: m.dkm"},
    {"the letter escapes", "\a\b\t\n\v\f\r", "\\a\\b\\t\\n\\v\\f\\r"},
    {"other C0 bytes and DEL in octal", std::string("\0\001\033\037\177", 5), "\\000\\001\\033\\037\\177"},
    {"a backslash stays", "a\\b", "a\\b"},
    {"U+009B, CSI as UTF-8",
     "a\xc2\x9b"
     "31mb",
     "a\\302\\23331mb"},
    {"the first and last C1 controls", "\xc2\x80\xc2\x9f", "\\302\\200\\302\\237"},
    {"U+00A0, the first character after them", "\xc2\xa0", "\xc2\xa0"},
    {"a raw 0x9B, no UTF-8",
     "a\x9b"
     "31mb",
     "a\\23331mb"},
    {"raw bytes 0x80 and 0x9F", "\x80\x9f", "\\200\\237"},
    {"raw bytes above 0x9F stay", "\xa0\xff\xfe", "\xa0\xff\xfe"},
    {"characters whose bytes lie in 0x80 to 0x9F", "J\xc3\xbcrgen \xe2\x80\x9c\xf0\x9f\x98\x80",
     "J\xc3\xbcrgen \xe2\x80\x9c\xf0\x9f\x98\x80"},
    {"a character cut short: its lead stays, its C1-range bytes do not", "a\xf0\x9f\x98", "a\xf0\\237\\230"},
    {"a lone C2 at the end", "a\xc2", "a\xc2"},
    {"C2 before ASCII",
     "\xc2"
     "A",
     "\xc2"
     "A"},
    {"an overlong CSI", "\xc0\x9b\xe0\x82\x9b", "\xc0\\233\xe0\\202\\233"},
    {"a surrogate is no character", "\xed\xa0\x80", "\xed\xa0\\200"},
    {"beyond U+10FFFF is no character", "\xf4\x90\x80\x80", "\xf4\\220\\200\\200"},
    {"U+10FFFF is one", "\xf4\x8f\xbf\xbf", "\xf4\x8f\xbf\xbf"},
};

class ShownOnTerminal : public ::testing::TestWithParam<TerminalCase> {};

TEST_P(ShownOnTerminal, EscapesTheControlsAlone) {
    EXPECT_EQ(files::shown_on_terminal(GetParam().line), GetParam().shown);
}

INSTANTIATE_TEST_SUITE_P(Lines, ShownOnTerminal, ::testing::ValuesIn(TERMINAL_CASES));

}  // namespace
