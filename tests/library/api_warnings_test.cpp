// The public interface's warnings as data, the rule of each in the order the program tells
// them, and the console lines the program prints while a model converts.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <limits>
#include <new>
#include <string>
#include <utility>
#include <vector>

#include "velmora/velmora.hpp"

#include "api_fixtures.h"
#include "byte_order.h"
#include "driver.h"
#include "model_maker.h"
#include "test_support.h"

namespace {

using namespace test_support;
using namespace api_fixtures;

// ---------------------------------------------------------------------------------------
// The warnings as data: the rule of each, in the order the program tells them.

struct WarningCase {
    // Shown by gtest in a failure's output, through PrintTo below.
    const char* name;
    // A captureless lambda that builds the model bytes afresh for each run, so a case can patch
    // its own copy.
    Bytes (*model)();
    // The skin given to the conversion; several cases leave it as {} and others use it to break
    // the skin rules on purpose.
    Skin skin;
    // The rules expected, in exactly the order the program tells them, so a reordering fails the
    // test as surely as a missing warning.
    std::vector<velmora_rule> rules;
};
// gtest prints a parameter through this overload, so a failing case is named rather than dumped
// field by field.
void PrintTo(const WarningCase& c, std::ostream* os) { *os << c.name; }

Bytes made(model_maker::ModelShape s) { return model_maker::make_model(s); }

// Each entry pairs one model with the warnings it must raise; an empty rule list means the
// conversion must raise none.
const WarningCase WARNING_CASES[] = {
    {"a model within every rule", [] { return made(shape(2, 3, 30)); }, {256, 256, "m.pcx"}, {}},
    {"a model within every rule, of version 1", [] { return made(shape(1, 2, 3)); }, {3, 480, "m"}, {}},
    {"too few of everything",
     [] {
         // The skin of this case is broken too: width 0, height 481 and a name starting with a
         // slash, giving the three skin rules at the end of the list.
         model_maker::ModelShape s = shape(1, 0, 2);
         s.texcoords = 0;
         s.triangles = 0;
         s.commands = 0;
         return made(s);
     },
     {0, 481, "/abs.pcx"},
     {VELMORA_RULE_FEW_VERTICES, VELMORA_RULE_FEW_TEXCOORDS, VELMORA_RULE_NO_TRIANGLES, VELMORA_RULE_NO_FRAMES,
      VELMORA_RULE_SKIN_HEIGHT, VELMORA_RULE_SKIN_SIZE, VELMORA_RULE_SKIN_NAME_ABSOLUTE}},
    {"too many of everything",
     [] {
         // The counts here are set past the limits, and the list expects both the format's own
         // limits and the Q2PRO ones to be told, each as a separate warning.
         model_maker::ModelShape s = shape(2, 1100, 2049);
         s.triangles = 6145;
         s.commands = 1;
         return made(s);
     },
     {},
     {VELMORA_RULE_FILE_SIZE, VELMORA_RULE_MANY_VERTICES, VELMORA_RULE_FORMAT_TRIANGLES, VELMORA_RULE_Q2PRO_TRIANGLES,
      VELMORA_RULE_FORMAT_FRAMES, VELMORA_RULE_Q2PRO_FRAMES, VELMORA_RULE_FRAMESIZE_LARGE, VELMORA_RULE_INDEX_PAIRS,
      VELMORA_RULE_Q2PRO_MEMORY}},
    {"a framesize that breaks both its rules",
     [] {
         Bytes b = made(shape(1, 2, 30));
         // One value of 157 is expected to break both framesize rules, small and alignment, told
         // in that order.
         set_dkm_word(b, "framesize", 157);
         return b;
     },
     {},
     {VELMORA_RULE_FRAMESIZE_SMALL, VELMORA_RULE_FRAMESIZE_ALIGNMENT}},
    {"indices outside",
     [] {
         Bytes b = three_vertex_model(2);
         // Every corner of the first triangle points at vertex 7 and texcoord 9, which the
         // expected list treats as out of range, so the triangle has no corner inside and
         // NO_TRIANGLE_INSIDE follows the per-index warnings.
         for (int corner = 0; corner < 3; ++corner) {
             models::store_u16_le(b.data() + triangle_index_xyz_at(b, 0) + 2 * corner, 7);
             models::store_u16_le(b.data() + triangle_index_st_at(b, 0) + 2 * corner, 9);
         }
         put_i32(b, static_cast<std::size_t>(dkm_word(b, "ofs_glcmds")) + 12, -1);  // a GL vertex index
         return b;
     },
     {},
     {VELMORA_RULE_TRIANGLE_VERTICES, VELMORA_RULE_TRIANGLE_TEXCOORDS, VELMORA_RULE_GL_VERTICES,
      VELMORA_RULE_NO_TRIANGLE_INSIDE}},
    {"a skin name cut inside a character",
     [] { return made(shape(1, 2, 3)); },
     {256, 256, "skins/aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa\xc3\xbc"},
     {VELMORA_RULE_SKIN_NAME_CUT}},
    {"a refused GL command",
     [] {
         Bytes b = three_vertex_model(1);
         // Overwrites the first GL command word, which the program refuses before it goes on to
         // the triangle warnings.
         put_i32(b, static_cast<std::size_t>(dkm_word(b, "ofs_glcmds")), -1025);
         return b;
     },
     {},
     {VELMORA_RULE_GL_COMMAND_REFUSED, VELMORA_RULE_TRIANGLE_VERTICES, VELMORA_RULE_TRIANGLE_TEXCOORDS,
      VELMORA_RULE_NO_TRIANGLE_INSIDE}},  // the three-vertex model's triangle holds the bytes 0 to 15
};

// Empty fixture; each instance only reads its WarningCase through GetParam.
class WarningsAsData : public ::testing::TestWithParam<WarningCase> {};

TEST_P(WarningsAsData, EachBrokenRuleIsOneWarningOfItsRule) {
    const WarningCase& c = GetParam();
    const Bytes dkm = c.model();
    Context context;
    // A broken rule is a warning, not a failure, so every case must still convert.
    const Outcome r = into_buffer(context.c, dkm, c.skin);
    ASSERT_EQ(r.status, VELMORA_OK) << r.message;
    std::vector<velmora_rule> rules;
    for (const auto& [rule, message] : r.warnings) {
        rules.push_back(rule);
        // rfind with position 0 only matches at the start, so this checks that no message carries
        // the program's prefix.
        EXPECT_EQ(message.rfind("Velmora", 0), std::string::npos) << "the program's prefix is the program's";
    }
    EXPECT_EQ(rules, c.rules);
    // The C++ wrapper must report the same rules and messages, in the same order, as the C
    // interface.
    velmora::Context cpp;
    cpp.convert(dkm.data(), dkm.size(), {c.skin.width, c.skin.height, c.skin.name});
    Warnings from_cpp;
    for (const velmora::Warning& w : cpp.warnings()) from_cpp.emplace_back(w.rule, w.message);
    EXPECT_EQ(from_cpp, r.warnings);
}

INSTANTIATE_TEST_SUITE_P(Models, WarningsAsData, ::testing::ValuesIn(WARNING_CASES));

TEST(WarningsAsData, TheMessagesAreThoseOfTheProgramsLines) {
    Bytes b = made(shape(2, 2, 30));
    // A GL command word of 1025 is refused with the program's own text, spelling included, and
    // comes first, before the skin warnings.
    put_i32(b, static_cast<std::size_t>(dkm_word(b, "ofs_glcmds")), 1025);
    Context context;
    const Outcome r = into_buffer(context.c, b, {256, 481, "C:\\skin.pcx"});
    const Warnings expected = {
        {VELMORA_RULE_GL_COMMAND_REFUSED, "To many vertices"},
        {VELMORA_RULE_SKIN_HEIGHT,
         "skin height 481, but id Quake 2 3.21 takes at most 480 in both its renderers (id "
         "Quake 2 3.21 and yquake2 refuse the model)"},
        {VELMORA_RULE_SKIN_NAME_ABSOLUTE,
         "skin name C:\\skin.pcx: absolute, but Quake 2 looks skins up inside its game folder (convert from the game "
         "folder with a relative path, such as models/ogre/tris.dkm, or give the skin name)"},
    };
    EXPECT_EQ(r.warnings, expected);
    // Index 3 is one past the three warnings: the accessors answer 0 and nullptr instead of
    // failing.
    EXPECT_EQ(velmora_warning_rule(context.c, 3), 0);
    EXPECT_EQ(velmora_warning_message(context.c, 3), nullptr);
}

// ---------------------------------------------------------------------------------------
// The console lines: what the program prints while the model converts, kept after a failure
// too, where a front end shows them above the fatal report.

std::vector<std::string> lines_of(const velmora_context* c) {
    std::vector<std::string> all;
    // Reads the lines through the C accessors one index at a time, up to the count.
    for (std::size_t i = 0; i < velmora_console_line_count(c); ++i) all.emplace_back(velmora_console_line(c, i));
    return all;
}

// The exact texts the program prints, compared whole.
const char* const LOSS = "Version 2: Possible loss of precision";
const char* const REFUSED = "To many vertices";

struct LinesCase {
    const char* name;
    Bytes (*model)();
    // The status the conversion must end with; the lines are checked whether it succeeds or fails.
    velmora_status status;
    std::vector<std::string> lines;
};
void PrintTo(const LinesCase& c, std::ostream* os) { *os << c.name; }

const LinesCase LINES_CASES[] = {
    {"version 1", [] { return three_vertex_model(1); }, VELMORA_OK, {}},
    {"version 2", [] { return three_vertex_model(2); }, VELMORA_OK, {LOSS}},
    {"a refused GL command", [] { return with_refused_command(2); }, VELMORA_OK, {LOSS, REFUSED}},
    {"a refused GL command, then frames past the end",
     [] {
         // The refused command is printed before the frame count makes the read run past the end,
         // so its line survives the TRUNCATED failure.
         Bytes b = with_refused_command(1);
         set_dkm_word(b, "num_frames", 1000);
         return b;
     },
     VELMORA_ERROR_TRUNCATED,
     {REFUSED}},
    {"a version-2 frame that overflows",
     [] {
         Bytes b = three_vertex_model(2);
         // A scale this large overflows the conversion, yet the loss line printed for the
         // version-2 header stays.
         put_u32(b, frame_scale_at(b, 0, 0), float_bits(4.23691424e37f));
         return b;
     },
     VELMORA_ERROR_OVERFLOW,
     {LOSS}},
    // the loss of precision is told only of a header that converts
    {"a version-2 header refused",
     [] {
         Bytes b = three_vertex_model(2);
         set_dkm_word(b, "num_xyz", -1);
         return b;
     },
     VELMORA_ERROR_INVALID_MODEL,
     {}},
    {"another version", [] { return with_version(7); }, VELMORA_ERROR_VERSION, {}},
};

class ConsoleLines : public ::testing::TestWithParam<LinesCase> {};

// Each way is run on the same context, to show a conversion replaces the lines of the one before.
TEST_P(ConsoleLines, AreTheProgramsUpToTheEndOrTheFailure) {
    const LinesCase& c = GetParam();
    const Bytes dkm = c.model();
    Context context;
    for (int way = 0; way < 2; ++way) {
        SCOPED_TRACE(way == 0 ? "into a buffer" : "through callbacks");
        // the lines of a model with lines of its own, which must not stay for the next
        ASSERT_EQ(into_buffer(context.c, with_refused_command(2)).status, VELMORA_OK);
        Callbacks callbacks;
        const Outcome r =
            way == 0 ? into_buffer(context.c, dkm, {}, 1 << 16) : through_callbacks(context.c, dkm, callbacks);
        EXPECT_EQ(r.status, c.status) << r.message;
        EXPECT_EQ(lines_of(context.c), c.lines);
        // Asking for the index equal to the count returns nullptr.
        EXPECT_EQ(velmora_console_line(context.c, c.lines.size()), nullptr);
    }

    velmora::Context cpp;
    try {
        // The wrapper throws velmora::Error when the status is not OK, so success and failure are
        // told apart by the catch alone.
        cpp.convert(dkm.data(), dkm.size());
        EXPECT_EQ(c.status, VELMORA_OK);
    } catch (const velmora::Error& e) {
        EXPECT_NE(c.status, VELMORA_OK) << e.what();
    }
    // Read after the throw as well: a failed conversion keeps its lines.
    EXPECT_EQ(cpp.console_lines(), c.lines);
}

INSTANTIATE_TEST_SUITE_P(Models, ConsoleLines, ::testing::ValuesIn(LINES_CASES));

// A call that fails before it converts leaves no line or warning of the model before it.
TEST(ConsoleLines, ACallRefusedForItsArgumentsHasNone) {
    const Bytes dkm = with_refused_command(2);
    Context context;
    ASSERT_EQ(into_buffer(context.c, dkm).status, VELMORA_OK);
    // The version-2 model with a refused command prints two lines, which the refused calls below
    // must clear.
    ASSERT_EQ(velmora_console_line_count(context.c), 2u);
    std::size_t size = 0;
    // Refused for its arguments before converting, and still clears the previous lines and
    // warnings.
    EXPECT_EQ(velmora_convert(context.c, dkm.data(), dkm.size(), nullptr, 400, &size, 256, 256, nullptr),
              VELMORA_ERROR_ARGUMENT);
    EXPECT_EQ(velmora_console_line_count(context.c), 0u);
    EXPECT_EQ(velmora_warning_count(context.c), 0u);

    // Fills the context again so the stream call's clearing is seen on its own.
    ASSERT_EQ(into_buffer(context.c, dkm).status, VELMORA_OK);
    std::uint64_t size64 = 0;
    EXPECT_EQ(velmora_convert_stream(context.c, nullptr, nullptr, dkm.size(), &Callbacks::write, nullptr, &size64, 256,
                                     256, nullptr),
              VELMORA_ERROR_ARGUMENT);
    EXPECT_EQ(velmora_console_line_count(context.c), 0u);
    EXPECT_EQ(velmora_warning_count(context.c), 0u);
    // A null context answers with no lines instead of failing.
    EXPECT_EQ(velmora_console_line_count(nullptr), 0u);
    EXPECT_EQ(velmora_console_line(nullptr, 0), nullptr);
}

}  // namespace
