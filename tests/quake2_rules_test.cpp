// The warnings about Quake 2 loaders' rules: one line per rule broken, on standard error
// alone, after the file is in place; nothing for a model within every rule.
#include <gtest/gtest.h>

#include "model_maker.h"
#include "test_support.h"

namespace {

using namespace test_support;
using Lines = std::vector<std::string>;

// A model within every rule, made by the suite's model maker.
model_maker::ModelShape sound_shape(std::int32_t version) {
    // Counts are kept small and within every limit. The 30 vertices fix the framesize the cases
    // below quote: 40 + 4 × 30 = 160. Version 1 or 2 decides which lines the run prints on
    // standard output.
    model_maker::ModelShape s;
    s.version = version;
    s.frames = 3;
    s.vertices = 30;
    s.triangles = 20;
    s.texcoords = 30;
    s.commands = 4;
    return s;
}

// The shape hook edits the counts before the DKM is made, and the bytes hook edits the made file.
// size_arguments are extra command-line words, width then height. warnings lists the expected
// lines in order.
struct RuleCase {
    const char* name;
    std::int32_t version;
    void (*shape)(model_maker::ModelShape&);
    void (*bytes)(Bytes&);  // a change to the DKM bytes, or none
    std::vector<std::string> size_arguments;
    Lines warnings;  // behind "Velmora: warning: m.md2: "
};
// Lets the test framework name each parameter by its case name in its output.
void PrintTo(const RuleCase& c, std::ostream* os) { *os << c.name; }

// Hooks for cases that change nothing at one of the two stages.
void no_change(model_maker::ModelShape&) {}
void no_bytes(Bytes&) {}

const char* const REFUSED_BY_ALL = "id Quake 2 3.21, yquake2 and Q2PRO refuse the model";
const char* const NO_LOADER = "no loader checks them: the engine reads outside its arrays";

// "no vertices" also zeroes triangles and commands, so it earns two lines, one of them for
// triangles. A frame_padding of 2 gives framesize 162, which is 160 plus 2 and not a multiple of
// 4. The byte hooks overwrite a single field in the made file. For the overlap case, the expected
// warning shows that the value at byte 20 is read as the framesize.
const RuleCase RULE_CASES[] = {
    {"more than 2048 vertices", 2, [](model_maker::ModelShape& s) { s.vertices = 2049; }, no_bytes, {},
     {std::string("2049 vertices, but Quake 2 loaders take 1 to 2048 (") + REFUSED_BY_ALL + ")"}},
    {"no vertices", 1, [](model_maker::ModelShape& s) { s.vertices = 0; s.triangles = 0; s.commands = 0; }, no_bytes, {},
     {std::string("0 vertices, but Quake 2 loaders take 1 to 2048 (") + REFUSED_BY_ALL + ")",
      "0 triangles, but Quake 2 loaders need at least 1 (id Quake 2 3.21 and yquake2 refuse the model; Q2PRO loads it)"}},
    {"no texture coordinates", 2, [](model_maker::ModelShape& s) { s.texcoords = 0; s.triangles = 0; }, no_bytes, {},
     {"0 texture coordinates, but Quake 2 loaders need at least 1 (id Quake 2 3.21 and yquake2 refuse the model; "
      "Q2PRO loads it)",
      "0 triangles, but Quake 2 loaders need at least 1 (id Quake 2 3.21 and yquake2 refuse the model; Q2PRO loads it)"}},
    {"no frames", 2, [](model_maker::ModelShape& s) { s.frames = 0; }, no_bytes, {},
     {"0 frames, but Quake 2 loaders need at least 1 (id Quake 2 3.21 and yquake2 refuse the model; Q2PRO loads it)"}},
    {"more than 4096 triangles", 2, [](model_maker::ModelShape& s) { s.triangles = 4097; }, no_bytes, {},
     {"4097 triangles, but the MD2 format has room for at most 4096 (the format's own limit)"}},
    {"more than 512 frames", 1, [](model_maker::ModelShape& s) { s.frames = 513; }, no_bytes, {},
     {"513 frames, but the MD2 format has room for at most 512 (the format's own limit; Q2PRO takes up to 1024)"}},
    {"a skin taller than 480", 2, no_change, no_bytes, {"640", "481"},
     {"skin height 481, but Quake 2's software renderer takes at most 480 (id Quake 2 3.21 and yquake2 refuse the "
      "model)"}},
    {"a skin without width", 2, no_change, no_bytes, {"0", "256"},
     {"skin size 0 x 256, but both sides must be at least 1 (Q2PRO refuses the model)"}},
    {"a framesize not a multiple of 4", 1, [](model_maker::ModelShape& s) { s.frame_padding = 2; }, no_bytes, {},
     {"framesize 162, but it must be a multiple of 4 and at least 40 + 4 x 30 vertices = 160 (Q2PRO refuses the "
      "model)"}},
    {"a framesize too small for its vertices", 1, no_change,
     [](Bytes& b) { put_i32(b, 20, 156); },  // frames overlap: 156 bytes apart, 160 long
     {}, {"framesize 156, but it must be a multiple of 4 and at least 40 + 4 x 30 vertices = 160 (Q2PRO refuses the "
          "model)"}},
    {"a triangle vertex outside", 2, no_change,
     [](Bytes& b) { put_u32(b, static_cast<std::size_t>(get_i32(b, 60)) + 4, 0xFFFF001E); },  // 30 and -1
     {}, {std::string("2 indices of triangle vertices outside the 30 vertices (") + NO_LOADER + ")"}},
    {"a triangle texture coordinate outside", 1, no_change,
     [](Bytes& b) { put_u32(b, static_cast<std::size_t>(get_i32(b, 60)) + 16 + 10, 0x0000001E); },
     {}, {std::string("1 index of triangle texture coordinates outside the 30 texture coordinates (") + NO_LOADER + ")"}},
    {"a GL command vertex outside", 2, no_change,
     [](Bytes& b) { put_i32(b, static_cast<std::size_t>(get_i32(b, 68)) + 12, 30); },
     {}, {std::string("1 index of GL command vertices outside the 30 vertices (") + NO_LOADER + ")"}},
};

class Quake2Rules : public ::testing::TestWithParam<RuleCase> {};

// Makes the model, runs the program on it, and checks three things: the exit status, standard
// output, and the warning lines. It then checks that the written file is unchanged by the rules.
TEST_P(Quake2Rules, EachRuleBrokenIsOneWarningLine) {
    const RuleCase& c = GetParam();
    model_maker::ModelShape shape = sound_shape(c.version);
    // The shape hook must run before make_model, and the bytes hook after it, on the finished
    // file.
    c.shape(shape);
    Bytes dkm = model_maker::make_model(shape);
    c.bytes(dkm);
    ScratchDir dir;
    write_file(dir.file("m.dkm"), dkm);
    std::vector<std::string> args = {"m.dkm"};
    // The size words follow the file name: width first, then height, the order the skin settings
    // below read them in.
    args.insert(args.end(), c.size_arguments.begin(), c.size_arguments.end());
    const Result r = run_program(VELMORA_BINARY, dir.path(), args);

    // A broken rule only warns: the run still exits with 0.
    EXPECT_EQ(r.status, 0);
    const Lines expected_out = c.version == 1 ? Lines{"Velmora convert Daikatana models to Quake 2 models", "Opening files..."}
                                              : Lines{"Velmora convert Daikatana models to Quake 2 models", "Opening files",
                                                      "Version 2: Possible loss of precision"};
    EXPECT_EQ(r.out, expected_out) << "standard output is what scripts read, and it does not change";
    Lines expected_err;
    // Every warning carries the same prefix and file name, in the order the case lists them.
    for (const std::string& w : c.warnings) expected_err.push_back("Velmora: warning: m.md2: " + w);
    EXPECT_EQ(split_lines(r.err), expected_err);

    // The expected MD2 is rebuilt in-process with the same width, height and skin name. Byte
    // equality proves the warnings never alter the output.
    models::SkinSettings skin;
    if (c.size_arguments.size() == 2) {
        skin.skinWidth = std::stoi(c.size_arguments[0]);
        skin.skinHeight = std::stoi(c.size_arguments[1]);
    }
    // m.pcx matches the skin name the run gives the file, as the equality check below requires.
    models::set_skin_name(skin, "m.pcx");
    EXPECT_EQ(read_file(dir.file("m.md2")), convert(dkm, skin).md2) << "the file is exactly as without the rules";
}

INSTANTIATE_TEST_SUITE_P(Rules, Quake2Rules, ::testing::ValuesIn(RULE_CASES));

// Each count sits at its limit: 2048 vertices, 4096 triangles, one texture coordinate, a skin 1
// wide and 480 tall. 512 frames are tried only with version 1; version 2 uses a single frame.
TEST(Quake2Rules, AModelAtEveryLimitExactlyWarnsOfNothing) {
    for (std::int32_t version : {1, 2}) {
        model_maker::ModelShape shape = sound_shape(version);
        shape.vertices = 2048;
        shape.triangles = 4096;
        shape.texcoords = 1;
        shape.frames = version == 1 ? 512 : 1;
        ScratchDir dir;
        write_file(dir.file("m.dkm"), model_maker::make_model(shape));
        const Result r = run_program(VELMORA_BINARY, dir.path(), {"m.dkm", "1", "480"});
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.err, "") << "version " << version;
    }
}

// 3000 vertices breaks the vertex rule, but the shortened file makes the conversion fail with 1.
// Standard error must then be empty, because warnings come only after the file is written.
TEST(Quake2Rules, WarningsComeOnlyOnceTheFileIsInPlace) {
    // A run that fails writes no warning, even for a model that breaks every rule it can.
    model_maker::ModelShape shape = sound_shape(2);
    shape.vertices = 3000;
    Bytes dkm = model_maker::make_model(shape);
    // Dropping one byte is enough to cut the last section short.
    dkm.resize(dkm.size() - 1);  // the last section is cut short
    ScratchDir dir;
    write_file(dir.file("m.dkm"), dkm);
    const Result r = run_program(VELMORA_BINARY, dir.path(), {"m.dkm"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "");
}

}  // namespace
