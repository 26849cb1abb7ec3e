// The warnings about Quake 2 loaders' rules: one line per rule broken, on standard error
// alone, after the file is in place; nothing for a model within every rule.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <utility>

#include "byte_order.h"
#include "model_maker.h"
#include "test_support.h"

namespace {

using namespace test_support;
using Lines = std::vector<std::string>;

// A model within every rule, made by the suite's model maker.
model_maker::ModelShape valid_shape(std::int32_t version) {
    model_maker::ModelShape s;
    s.version = version;
    s.frames = 3;
    s.vertices = 30;
    s.triangles = 20;
    s.texcoords = 30;
    s.commands = 4;
    return s;
}

struct RuleCase {
    const char* name;
    std::int32_t version;
    void (*shape)(model_maker::ModelShape&);
    void (*bytes)(Bytes&);  // a change to the DKM bytes, or none
    std::vector<std::string> size_arguments;
    Lines warnings;  // behind "Velmora: warning: m.md2: "
};
void PrintTo(const RuleCase& c, std::ostream* os) { *os << c.name; }

void no_change(model_maker::ModelShape&) {}
void no_bytes(Bytes&) {}

// A corner's vertex index (index_xyz) and texture coordinate index (index_st) in triangle i
// of a DKM file.
void put_triangle_vertex(Bytes& b, std::int32_t i, int corner, std::int16_t index) {
    models::store_u16_le(b.data() + triangle_index_xyz_at(b, static_cast<std::size_t>(i)) + 2 * corner,
                         static_cast<std::uint16_t>(index));
}
void put_triangle_texcoord(Bytes& b, std::int32_t i, int corner, std::int16_t index) {
    models::store_u16_le(b.data() + triangle_index_st_at(b, static_cast<std::size_t>(i)) + 2 * corner,
                         static_cast<std::uint16_t>(index));
}

// Triangles whose corners take the (vertex, texture coordinate) pairs 0 to pairs - 1 in turn,
// p as (p mod 2048, p / 2048), and the last pair again once those run out; the triangles
// before the first one named all take pair 0.
void use_index_pairs(Bytes& b, std::int32_t pairs, std::int32_t first_triangle = 0) {
    const std::int32_t triangles = dkm_word(b, "num_tris");
    for (std::int32_t corner = 0; corner < 3 * triangles; ++corner) {
        const std::int32_t p = std::max(0, std::min(corner - 3 * first_triangle, pairs - 1));
        put_triangle_vertex(b, corner / 3, corner % 3, static_cast<std::int16_t>(p % 2048));
        put_triangle_texcoord(b, corner / 3, corner % 3, static_cast<std::int16_t>(p / 2048));
    }
}
// The triangles a run reads in one piece.
constexpr auto RUN_PIECE_TRIANGLES = static_cast<std::int32_t>(models::RUN_BUFFER_SIZE / models::DKM_TRIANGLE_SIZE);
void pairs_shape(model_maker::ModelShape& s) {
    s.vertices = 2048;
    s.texcoords = 4;
    s.triangles = 2049;
    s.frames = 1;
}
// Q2PRO's block for 200 frames of 5200 index pairs: mesh 64, frames 10432, vertices 8320000,
// texture coordinates 41600, skin 64 + 64, and the indices of the triangles: 2721 of them
// (16326 bytes) bring it to 8 MiB exactly, 2731 (16386) one piece of 64 bytes past it.
void memory_shape(model_maker::ModelShape& s) {
    s.vertices = 2048;
    s.texcoords = 4;
    s.frames = 200;
}

const char* const ALL_REFUSE = "id Quake 2 3.21, yquake2 and Q2PRO refuse the model";
const char* const TOO_FEW = "(id Quake 2 3.21 and yquake2 refuse the model; Q2PRO loads it empty)";
const char* const NOT_CHECKED = "(the format's own limit; no loader checks it)";
const char* const Q2PRO_REFUSES = "(Q2PRO refuses the model)";
const char* const DROPPED = "(Q2PRO drops those triangles; the others read outside their arrays)";
const std::string FILE_TOO_LARGE =
    " bytes, but id Quake 2 3.21 loads files of at most 2097152 bytes (id Quake 2 3.21 quits the whole engine: "
    "Hunk_Alloc overflow)";
const std::string PAST_Q2PRO_MEMORY =
    " bytes of model memory in Q2PRO, but Q2PRO takes at most 8388608 (Q2PRO refuses the model; its 32-bit Windows "
    "builds take at most 4194304)";
const std::string TOO_MANY_PAIRS =
    "more than 6144 distinct pairs of vertex and texture coordinate index in the triangles, but Q2PRO takes at most "
    "6144 (Q2PRO refuses the model)";

// Each rule at its limit (no line) and one past it. The files Velmora writes always carry
// ident "IDP2" and version 8, lay every section and ofs_end inside the file and name one
// skin, so the loaders' rules on those have no rows: no file of Velmora's breaks them.
const RuleCase RULE_CASES[] = {
    // The whole file sits in id Quake 2 3.21's one block of 2 MiB for the model: header 68, GL
    // list 4, triangles 12 x 20, frames 254 x 8232, texture coordinates 4 x 1462, skin 64. A
    // file with an odd length needs an odd framesize.
    {"a file of 2 MiB",
     1,
     [](model_maker::ModelShape& s) {
         s.vertices = 2048;
         s.frames = 254;
         s.texcoords = 1462;
         s.commands = 0;
     },
     no_bytes,
     {},
     {}},
    {"a file of 2 MiB and 1 byte",
     1,
     [](model_maker::ModelShape& s) {
         s.vertices = 2047;
         s.frame_padding = 1;
         s.frames = 253;
         s.texcoords = 3710;
         s.commands = 0;
     },
     no_bytes,
     {},
     {"2097153" + FILE_TOO_LARGE, std::string("framesize 8229, but it must be a multiple of 4 ") + Q2PRO_REFUSES}},

    {"the least of every count",
     1,
     [](model_maker::ModelShape& s) {
         s.vertices = 3;
         s.texcoords = 3;
         s.triangles = 1;
         s.frames = 1;
         s.commands = 1;
     },
     no_bytes,
     {"1", "1"},
     {}},
    {"the most of every count but frames",
     2,
     [](model_maker::ModelShape& s) {
         s.vertices = 2048;
         s.texcoords = 3;
         s.triangles = 4096;
         s.frames = 1;
     },
     no_bytes,
     {"8192", "480"},
     {}},  // 2048 x 3 pairs at most, and a framesize of 8232
    {"the most frames", 1, [](model_maker::ModelShape& s) { s.frames = 512; }, no_bytes, {}, {}},

    {"2 vertices",
     2,
     [](model_maker::ModelShape& s) { s.vertices = 2; },
     no_bytes,
     {},
     {"2 vertices, but Q2PRO needs at least 3 (Q2PRO loads it empty)"}},
    {"no vertices",
     1,
     [](model_maker::ModelShape& s) {
         s.vertices = 0;
         s.triangles = 0;
         s.commands = 0;
     },
     no_bytes,
     {},
     {std::string("0 vertices, but Quake 2 loaders need at least 1 and Q2PRO at least 3 ") + TOO_FEW,
      std::string("0 triangles, but Quake 2 loaders need at least 1 ") + TOO_FEW}},
    {"2049 vertices",
     2,
     [](model_maker::ModelShape& s) { s.vertices = 2049; },
     no_bytes,
     {},
     {std::string("2049 vertices, but Quake 2 loaders take at most 2048 (") + ALL_REFUSE + ")",
      std::string("framesize 8236, but Q2PRO takes at most 8232 ") + Q2PRO_REFUSES}},

    {"1 texture coordinate",
     2,
     [](model_maker::ModelShape& s) { s.texcoords = 1; },
     no_bytes,
     {},
     {"1 texture coordinate, but Q2PRO needs at least 3 (Q2PRO loads it empty)"}},
    {"no texture coordinates",
     2,
     [](model_maker::ModelShape& s) {
         s.texcoords = 0;
         s.triangles = 0;
     },
     no_bytes,
     {},
     {std::string("0 texture coordinates, but Quake 2 loaders need at least 1 and Q2PRO at least 3 ") + TOO_FEW,
      std::string("0 triangles, but Quake 2 loaders need at least 1 ") + TOO_FEW}},

    {"no triangles",
     2,
     [](model_maker::ModelShape& s) { s.triangles = 0; },
     no_bytes,
     {},
     {std::string("0 triangles, but Quake 2 loaders need at least 1 ") + TOO_FEW}},
    {"4097 triangles",
     2,
     [](model_maker::ModelShape& s) { s.triangles = 4097; },
     no_bytes,
     {},
     {std::string("4097 triangles, but the MD2 format has room for at most 4096 ") + NOT_CHECKED}},
    {"6144 triangles",
     1,
     [](model_maker::ModelShape& s) { s.triangles = 6144; },
     no_bytes,
     {},
     {std::string("6144 triangles, but the MD2 format has room for at most 4096 ") + NOT_CHECKED}},
    {"6145 triangles",
     2,
     [](model_maker::ModelShape& s) { s.triangles = 6145; },
     no_bytes,
     {},
     {std::string("6145 triangles, but the MD2 format has room for at most 4096 ") + NOT_CHECKED,
      std::string("6145 triangles, but Q2PRO takes at most 6144 ") + Q2PRO_REFUSES}},

    {"no frames",
     2,
     [](model_maker::ModelShape& s) { s.frames = 0; },
     no_bytes,
     {},
     {std::string("0 frames, but Quake 2 loaders need at least 1 ") + TOO_FEW}},
    {"513 frames",
     1,
     [](model_maker::ModelShape& s) { s.frames = 513; },
     no_bytes,
     {},
     {std::string("513 frames, but the MD2 format has room for at most 512 ") + NOT_CHECKED}},
    {"1024 frames",
     2,
     [](model_maker::ModelShape& s) { s.frames = 1024; },
     no_bytes,
     {},
     {std::string("1024 frames, but the MD2 format has room for at most 512 ") + NOT_CHECKED}},
    {"1025 frames",
     1,
     [](model_maker::ModelShape& s) { s.frames = 1025; },
     no_bytes,
     {},
     {std::string("1025 frames, but the MD2 format has room for at most 512 ") + NOT_CHECKED,
      std::string("1025 frames, but Q2PRO takes at most 1024 ") + Q2PRO_REFUSES}},

    {"a skin of height 481",
     2,
     no_change,
     no_bytes,
     {"640", "481"},
     {"skin height 481, but id Quake 2 3.21 takes at most 480 in both its renderers (id Quake 2 3.21 and yquake2 "
      "refuse the model)"}},
    {"a skin of width 8193",
     1,
     no_change,
     no_bytes,
     {"8193", "256"},
     {std::string("skin size 8193 x 256, but Q2PRO takes sides of 1 to 8192 ") + Q2PRO_REFUSES}},
    {"a skin of height 8193",
     2,
     no_change,
     no_bytes,
     {"256", "8193"},
     {"skin height 8193, but id Quake 2 3.21 takes at most 480 in both its renderers (id Quake 2 3.21 and yquake2 "
      "refuse the model)",
      std::string("skin size 256 x 8193, but Q2PRO takes sides of 1 to 8192 ") + Q2PRO_REFUSES}},
    {"a skin without width",
     2,
     no_change,
     no_bytes,
     {"0", "256"},
     {std::string("skin size 0 x 256, but Q2PRO takes sides of 1 to 8192 ") + Q2PRO_REFUSES}},
    {"a skin of width -1",
     1,
     no_change,
     no_bytes,
     {"-1", "256"},  // a large unsigned width to Q2PRO
     {std::string("skin size -1 x 256, but Q2PRO takes sides of 1 to 8192 ") + Q2PRO_REFUSES}},
    {"a skin of height -1",
     1,
     no_change,
     no_bytes,
     {"256", "-1"},  // within id's signed test
     {std::string("skin size 256 x -1, but Q2PRO takes sides of 1 to 8192 ") + Q2PRO_REFUSES}},

    // Version 1 keeps its own framesize; the least for 30 vertices is the model maker's 160.
    {"a framesize too small for its vertices",
     1,
     no_change,
     [](Bytes& b) { set_dkm_word(b, "framesize", 156); },  // frames overlap: 156 bytes apart, 160 long
     {},
     {std::string("framesize 156, but it must be at least 40 + 4 x 30 vertices = 160 (Q2PRO refuses the model; "
                  "yquake2 reads and writes outside its memory)")}},
    {"a framesize of 0 for 2000 vertices",
     1,
     [](model_maker::ModelShape& s) { s.vertices = 2000; },
     [](Bytes& b) { set_dkm_word(b, "framesize", 0); },  // the model that yquake2 was seen to crash on
     {},
     {std::string("framesize 0, but it must be at least 40 + 4 x 2000 vertices = 8040 (Q2PRO refuses the model; "
                  "yquake2 reads and writes outside its memory)")}},
    {"a framesize not a multiple of 4",
     1,
     [](model_maker::ModelShape& s) { s.frame_padding = 1; },
     no_bytes,
     {},
     {std::string("framesize 161, but it must be a multiple of 4 ") + Q2PRO_REFUSES}},
    {"a framesize of 8232", 1, [](model_maker::ModelShape& s) { s.frame_padding = 8232 - 160; }, no_bytes, {}, {}},
    {"a framesize of 8236",
     1,
     [](model_maker::ModelShape& s) { s.frame_padding = 8236 - 160; },
     no_bytes,
     {},
     {std::string("framesize 8236, but Q2PRO takes at most 8232 ") + Q2PRO_REFUSES}},
    {"a framesize of 8320",
     1,
     [](model_maker::ModelShape& s) { s.frame_padding = 8320 - 160; },
     no_bytes,
     {},
     {std::string("framesize 8320, but Q2PRO takes at most 8232 ") + Q2PRO_REFUSES}},
    {"a framesize of 8321",
     1,
     [](model_maker::ModelShape& s) { s.frame_padding = 8321 - 160; },
     no_bytes,
     {},
     {std::string("framesize 8321, but it must be a multiple of 4 ") + Q2PRO_REFUSES,
      "framesize 8321, but Q2PRO takes at most 8232 (Q2PRO refuses the model; Irrlicht 1.8 overflows its frame "
      "buffer of 8320 bytes)"}},

    {"indices at the last vertex and texture coordinate",
     2,
     no_change,
     [](Bytes& b) {
         put_triangle_vertex(b, 0, 2, 29);
         put_triangle_texcoord(b, 0, 2, 29);
         put_i32(b, static_cast<std::size_t>(dkm_word(b, "ofs_glcmds")) + 12, 29);  // the first GL vertex's index
     },
     {},
     {}},
    {"a triangle vertex outside",
     2,
     no_change,
     [](Bytes& b) {
         put_triangle_vertex(b, 0, 0, 30);
         put_triangle_vertex(b, 0, 1, -1);
     },
     {},
     {std::string("2 indices of triangle vertices outside the 30 vertices ") + DROPPED}},
    {"a triangle texture coordinate outside",
     1,
     no_change,
     [](Bytes& b) { put_triangle_texcoord(b, 1, 0, 30); },
     {},
     {std::string("1 index of triangle texture coordinates outside the 30 texture coordinates ") + DROPPED}},
    {"a GL command vertex outside",
     2,
     no_change,
     [](Bytes& b) { put_i32(b, static_cast<std::size_t>(dkm_word(b, "ofs_glcmds")) + 12, 30); },
     {},
     {"1 index of GL command vertices outside the 30 vertices (id Quake 2 3.21 and yquake2 read outside their "
      "arrays; Q2PRO never reads GL commands)"}},
    {"one triangle with every index inside",
     1,
     no_change,
     [](Bytes& b) {
         for (std::int32_t i = 1; i < 20; ++i) put_triangle_texcoord(b, i, 1, 30);
     },
     {},
     {std::string("19 indices of triangle texture coordinates outside the 30 texture coordinates ") + DROPPED}},
    {"no triangle with every index inside",
     2,
     no_change,
     [](Bytes& b) {
         for (std::int32_t i = 0; i < 20; ++i) put_triangle_vertex(b, i, 2, -30);
     },
     {},
     {std::string("20 indices of triangle vertices outside the 30 vertices ") + DROPPED,
      std::string("no triangle with every index inside, but Q2PRO needs at least 1 ") + Q2PRO_REFUSES}},

    // Q2PRO makes one vertex of each pair a kept triangle uses.
    {"6144 index pairs", 2, pairs_shape, [](Bytes& b) { use_index_pairs(b, 6144); }, {}, {}},
    {"6145 index pairs", 2, pairs_shape, [](Bytes& b) { use_index_pairs(b, 6145); }, {}, {TOO_MANY_PAIRS}},
    {"6145 index pairs, all in the second piece of triangles",
     2,
     [](model_maker::ModelShape& s) {
         pairs_shape(s);
         s.triangles = RUN_PIECE_TRIANGLES + 2049;
     },
     [](Bytes& b) { use_index_pairs(b, 6145, RUN_PIECE_TRIANGLES); },
     {},
     {std::string("18433 triangles, but the MD2 format has room for at most 4096 ") + NOT_CHECKED,
      std::string("18433 triangles, but Q2PRO takes at most 6144 ") + Q2PRO_REFUSES, TOO_MANY_PAIRS}},
    {"6145 index pairs and a dropped triangle of new ones",
     1,
     pairs_shape,
     [](Bytes& b) {
         use_index_pairs(b, 6145);
         put_triangle_vertex(b, 2048, 0, 2048);  // the one corner of pair 6144 goes outside, its triangle with it
     },
     {},
     {std::string("1 index of triangle vertices outside the 2048 vertices ") + DROPPED}},

    // Q2PRO builds the model in a block of 8 MiB, each piece rounded up to 64 bytes.
    {"Q2PRO's model memory at 8 MiB",
     2,
     [](model_maker::ModelShape& s) {
         memory_shape(s);
         s.triangles = 2721;
     },
     [](Bytes& b) { use_index_pairs(b, 5200); },
     {},
     {}},
    {"Q2PRO's model memory a piece past 8 MiB",
     1,
     [](model_maker::ModelShape& s) {
         memory_shape(s);
         s.triangles = 2731;
     },
     [](Bytes& b) { use_index_pairs(b, 5200); },
     {},
     {"8388672" + PAST_Q2PRO_MEMORY}},
    // Past 6144 pairs whose memory passes the block, more pairs change neither verdict: the
    // count stops at the first such pair (6145 for 200 frames) and the figure is a least one.
    {"Q2PRO's model memory of 6144 index pairs, every one counted",
     2,  // 9830400 bytes of vertices
     [](model_maker::ModelShape& s) {
         memory_shape(s);
         s.triangles = 2048;
     },
     [](Bytes& b) { use_index_pairs(b, 6144); },
     {},
     {"9902464" + PAST_Q2PRO_MEMORY}},
    {"Q2PRO's model memory of 6145 index pairs, counted to the last",
     1,
     [](model_maker::ModelShape& s) {
         memory_shape(s);
         s.triangles = 2049;
     },
     [](Bytes& b) { use_index_pairs(b, 6145); },
     {},
     {TOO_MANY_PAIRS, "at least 9904192" + PAST_Q2PRO_MEMORY}},
    {"Q2PRO's model memory of 8000 index pairs, counted to the 6145th",
     2,
     [](model_maker::ModelShape& s) {
         memory_shape(s);
         s.triangles = 2667;
     },
     [](Bytes& b) { use_index_pairs(b, 8000); },
     {},
     {TOO_MANY_PAIRS, "at least 9907904" + PAST_Q2PRO_MEMORY}},
    {"2048 vertices and 4096 triangles of 30 texture coordinates",
     2,
     [](model_maker::ModelShape& s) {
         s.vertices = 2048;
         s.triangles = 4096;
         s.frames = 1;
     },
     no_bytes,
     {},
     {TOO_MANY_PAIRS}},
};

class Quake2Rules : public ::testing::TestWithParam<RuleCase> {};

TEST_P(Quake2Rules, EachRuleBrokenIsOneWarningLine) {
    const RuleCase& c = GetParam();
    model_maker::ModelShape shape = valid_shape(c.version);
    c.shape(shape);
    Bytes dkm = model_maker::make_model(shape);
    c.bytes(dkm);
    ScratchDir dir;
    write_file(dir.file("m.dkm"), dkm);
    std::vector<std::string> args = {"m.dkm"};
    args.insert(args.end(), c.size_arguments.begin(), c.size_arguments.end());
    const Result r = run_program(VELMORA_BINARY, dir.path(), args);

    EXPECT_EQ(r.status, 0);
    const Lines expected_out = c.version == 1 ? Lines{BANNER, "Opening files..."}
                                              : Lines{BANNER, "Opening files", "Version 2: Possible loss of precision"};
    EXPECT_EQ(r.out, expected_out) << "standard output is what scripts read, and it does not change";
    Lines expected_err;
    for (const std::string& w : c.warnings) expected_err.push_back("Velmora: warning: m.md2: " + w);
    EXPECT_EQ(split_lines(r.err), expected_err);

    models::SkinSettings skin;
    if (c.size_arguments.size() == 2) {
        skin.skinWidth = std::stoi(c.size_arguments[0]);
        skin.skinHeight = std::stoi(c.size_arguments[1]);
    }
    models::set_skin_name(skin, "m.pcx");
    EXPECT_EQ(read_file(dir.file("m.md2")), convert(dkm, skin).md2) << "the file is exactly as without the rules";
}

INSTANTIATE_TEST_SUITE_P(Rules, Quake2Rules, ::testing::ValuesIn(RULE_CASES));

TEST(Quake2Rules, WarningsComeOnlyOnceTheFileIsInPlace) {
    // A run that fails writes no warning, even for a model that breaks every rule it can.
    model_maker::ModelShape shape = valid_shape(2);
    shape.vertices = 3000;
    Bytes dkm = model_maker::make_model(shape);
    dkm.resize(dkm.size() - 1);  // the last section is cut short
    ScratchDir dir;
    write_file(dir.file("m.dkm"), dkm);
    const Result r = run_program(VELMORA_BINARY, dir.path(), {"m.dkm"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "");
}

// An index is signed: one outside is negative or at least its section's count, for every
// count there is, the empty and those past the largest index among them. Each index of the
// table in a triangle of its own, its other five inside, so each triangle is kept or dropped
// by that index alone.
TEST(IndexPairs, IndicesOutsideTheirSectionsForEveryCount) {
    const std::int32_t counts[] = {0, 1, 5, 32767, 32768, 40000};
    const std::int32_t indices[] = {-32768, -1, 0, 1, 4, 5, 6, 32766, 32767};
    for (const std::int32_t n : counts)
        for (const bool texcoord : {false, true}) {
            SCOPED_TRACE(std::to_string(n) + (texcoord ? " texture coordinates" : " vertices"));
            models::DkmHeader h{};
            h.num_xyz = texcoord ? 40000 : n;
            h.num_st = texcoord ? n : 40000;
            h.num_tris = static_cast<std::int32_t>(std::size(indices));
            Bytes triangles(models::MD2_TRIANGLE_SIZE * std::size(indices), 0);
            std::int64_t outside = 0;
            for (std::size_t i = 0; i < std::size(indices); ++i) {
                models::store_u16_le(triangles.data() + models::MD2_TRIANGLE_SIZE * i + (texcoord ? 6 : 0) + 2,
                                     static_cast<std::uint16_t>(indices[i]));
                outside += indices[i] < 0 || indices[i] >= n;
            }
            if (n == 0) outside = 3 * static_cast<std::int64_t>(std::size(indices));  // the zeros too
            models::RuleCounter counter;
            counter.start(h);
            counter.count_triangles(triangles.data(), std::size(indices));
            const models::Md2Facts facts = counter.facts(models::Md2Header{});
            EXPECT_EQ(texcoord ? facts.triangle_texcoords_outside : facts.triangle_vertices_outside, outside);
            EXPECT_EQ(texcoord ? facts.triangle_vertices_outside : facts.triangle_texcoords_outside, 0);
            const std::int64_t dropped = n == 0 ? std::size(indices) : outside;
            EXPECT_EQ(facts.triangles_inside, static_cast<std::int64_t>(std::size(indices)) - dropped);
        }
}

// The count of distinct index pairs is exact below the limit where it stops (below), in a
// table that starts small, grows, and turns into a bitmap where that takes less room; one
// counter serves one model after another.
struct PairCase {
    const char* name;
    std::int32_t vertices, texcoords, triangles;
    std::uint32_t spread;  // corners take indices below it (and inside their sections)
    bool some_outside;     // a triangle in seven has an index past its section, and is dropped
};

const PairCase PAIR_CASES[] = {
    {"a bitmap from the start", 3, 3, 40, 3, false},
    {"the first table, never grown", 2048, 4, 2049, 2048, false},
    {"a table that grows into a bitmap", 2048, 2048, 20000, 2048, false},
    {"a table that grows and stays one", 30000, 30000, 40000, 30000, true},
    {"indices up to the largest", 32767, 32767, 3000, 32767, true},
};

TEST(IndexPairs, EveryDistinctPairOfTheKeptTrianglesIsCounted) {
    models::RuleCounter counter;
    for (int round = 0; round < 2; ++round) {
        for (const PairCase& c : PAIR_CASES) {
            SCOPED_TRACE(c.name);
            models::DkmHeader h{};
            h.num_xyz = c.vertices;
            h.num_st = c.texcoords;
            h.num_tris = c.triangles;
            counter.start(h);
            std::set<std::pair<std::int32_t, std::int32_t>> expected;
            std::uint32_t random = 12345u + static_cast<std::uint32_t>(round);
            const auto next = [&] { return (random = random * 1664525u + 1013904223u) >> 8; };
            Bytes triangles(models::MD2_TRIANGLE_SIZE * static_cast<std::size_t>(c.triangles));
            std::int64_t kept = 0;
            for (std::int32_t i = 0; i < c.triangles; ++i) {
                std::uint8_t* t = triangles.data() + models::MD2_TRIANGLE_SIZE * static_cast<std::size_t>(i);
                const bool outside = c.some_outside && i % 7 == 3;
                std::pair<std::int32_t, std::int32_t> corners[3];
                for (int k = 0; k < 3; ++k) {
                    corners[k] = {static_cast<std::int32_t>(next() % std::min<std::uint32_t>(c.spread, c.vertices)),
                                  static_cast<std::int32_t>(next() % std::min<std::uint32_t>(c.spread, c.texcoords))};
                    if (outside && k == 1) corners[k].second = c.texcoords;
                    models::store_u16_le(t + models::MD2_TRIANGLE_INDEX_XYZ + 2 * k,
                                         static_cast<std::uint16_t>(corners[k].first));
                    models::store_u16_le(t + models::MD2_TRIANGLE_INDEX_ST + 2 * k,
                                         static_cast<std::uint16_t>(corners[k].second));
                }
                if (outside) continue;
                ++kept;
                expected.insert(corners, corners + 3);
            }
            // in pieces of uneven length, as a run hands them over
            for (std::size_t at = 0, piece = 1; at < static_cast<std::size_t>(c.triangles); at += piece, piece *= 3)
                counter.count_triangles(triangles.data() + models::MD2_TRIANGLE_SIZE * at,
                                        std::min(piece, static_cast<std::size_t>(c.triangles) - at));
            const models::Md2Facts facts = counter.facts(models::Md2Header{});
            EXPECT_EQ(facts.index_pairs, static_cast<std::int64_t>(expected.size()));
            EXPECT_EQ(facts.triangles_inside, kept);
            counter.trim();
        }
    }
}

using Pair = std::pair<std::int32_t, std::int32_t>;

// MD2 triangles whose corners take pairs in turn.
Bytes triangles_of(const std::vector<Pair>& corners) {
    Bytes triangles(models::MD2_TRIANGLE_SIZE * (corners.size() / 3));
    for (std::size_t c = 0; c < corners.size() / 3 * 3; ++c) {
        std::uint8_t* t = triangles.data() + models::MD2_TRIANGLE_SIZE * (c / 3);
        models::store_u16_le(t + models::MD2_TRIANGLE_INDEX_XYZ + 2 * (c % 3),
                             static_cast<std::uint16_t>(corners[c].first));
        models::store_u16_le(t + models::MD2_TRIANGLE_INDEX_ST + 2 * (c % 3),
                             static_cast<std::uint16_t>(corners[c].second));
    }
    return triangles;
}

models::DkmHeader counts(std::int32_t vertices, std::int32_t texcoords, std::int64_t triangles, std::int32_t frames) {
    models::DkmHeader h{};
    h.num_xyz = vertices;
    h.num_st = texcoords;
    h.num_tris = static_cast<std::int32_t>(triangles);
    h.num_frames = frames;
    return h;
}

// Distinct pairs made against the table that counted them once: it put key (vertex << 15 |
// texcoord) + 1 at the slot of the top bits of key x 0x9E3779B1, so keys whose product has its
// top zero_bits bits zero all start in the first 2^-zero_bits of any table, and each of them
// walks past all the ones before it, so that a model of a few MB of them took minutes
// (docs/performance.md, "The figures behind the code").
std::vector<Pair> pairs_made_to_collide(std::size_t count, std::int32_t vertices, std::int32_t texcoords,
                                        int zero_bits) {
    constexpr std::uint32_t MULTIPLIER = 0x9E3779B1u;
    std::uint32_t inverse = MULTIPLIER;  // Newton's steps: each doubles the low bits that are right
    for (int i = 0; i < 5; ++i) inverse *= 2u - MULTIPLIER * inverse;
    std::vector<Pair> pairs;
    for (std::uint32_t product = 1; pairs.size() < count && product >> (32 - zero_bits) == 0; ++product) {
        const std::uint32_t key = product * inverse - 1;  // key + 1 times the multiplier is product
        const auto vertex = static_cast<std::int32_t>(key >> 15), texcoord = static_cast<std::int32_t>(key & 0x7FFF);
        if (key >> 30 == 0 && vertex < vertices && texcoord < texcoords) pairs.push_back({vertex, texcoord});
    }
    return pairs;
}

// Whatever pairs a model holds, counting them takes a few probes of the table each: the
// pairs made to collide cost what pairs at random do, in every counter (each has a seed of
// its own), where they once cost a probe for every pair before them.
TEST(IndexPairs, PairsMadeToCollideCostAFewProbesEach) {
    constexpr std::size_t CORNERS = 60000;
    const std::vector<Pair> colliding = pairs_made_to_collide(CORNERS, 32767, 32767, 12);
    ASSERT_EQ(colliding.size(), CORNERS);
    EXPECT_EQ(std::set<Pair>(colliding.begin(), colliding.end()).size(), CORNERS);
    std::vector<Pair> random(CORNERS);
    std::uint32_t state = 7;
    for (Pair& p : random) {
        state = state * 1664525u + 1013904223u;
        p = {static_cast<std::int32_t>((state >> 16) % 32767), static_cast<std::int32_t>((state >> 1) % 32767)};
    }
    for (const std::vector<Pair>* corners : {&colliding, const_cast<const std::vector<Pair>*>(&random)}) {
        const Bytes triangles = triangles_of(*corners);
        for (int counter_number = 0; counter_number < 8; ++counter_number) {
            models::RuleCounter counter;
            counter.start(counts(32767, 32767, CORNERS / 3, 0));
            counter.count_triangles(triangles.data(), CORNERS / 3);
            EXPECT_EQ(counter.facts(models::Md2Header{}).index_pairs,
                      static_cast<std::int64_t>(std::set<Pair>(corners->begin(), corners->end()).size()));
            // about 3 a pair: the insertion, and the moves to each larger table
            EXPECT_LT(counter.pair_probes(), static_cast<std::int64_t>(5 * CORNERS))
                << (corners == &colliding ? "pairs made to collide" : "pairs at random");
        }
    }
}

// Past 6144 pairs whose model memory passes Q2PRO's block with no triangle at all, both
// rules on pairs are broken whatever follows, and the count stops: its memory then stays a
// few MiB whatever the model holds, where counting every pair of a large model took hundreds
// (docs/performance.md, "The figures behind the code"). Below that every pair is counted.
struct StopCase {
    const char* name;
    std::int32_t vertices, texcoords, frames;
    std::int64_t pairs;     // distinct, each corner a new one
    std::int64_t expected;  // what is counted
    bool at_least;
};
void PrintTo(const StopCase& c, std::ostream* os) { *os << c.name; }

const StopCase STOP_CASES[] = {
    {"200 frames: 6144 pairs, all counted", 2048, 2048, 200, 6144, 6144, false},
    {"200 frames: 6145 pairs, the last one settles it", 2048, 2048, 200, 6145, 6145, true},
    {"200 frames: 20000 pairs", 2048, 2048, 200, 20000, 6145, true},
    {"200 frames: 10000 pairs in a bitmap", 100, 100, 200, 10000, 6145, true},
    {"1 frame: 524280 pairs, 8388608 bytes in their pieces", 32767, 32767, 1, 524280, 524280, false},
    {"1 frame: 3000000 pairs", 32767, 32767, 1, 3000000, 524281, true},
    {"no frames: 1048568 pairs", 32767, 32767, 0, 1048568, 1048568, false},
    {"no frames: 1048569 pairs", 32767, 32767, 0, 1048569, 1048569, true},
    {"no frames: 1500000 pairs", 32767, 32767, 0, 1500000, 1048569, true},
};

class IndexPairsStop : public ::testing::TestWithParam<StopCase> {};

TEST_P(IndexPairsStop, OnceBothRulesAreSettled) {
    const StopCase& c = GetParam();
    std::vector<Pair> corners(static_cast<std::size_t>((c.pairs + 2) / 3 * 3));
    for (std::size_t i = 0; i < corners.size(); ++i) {
        const auto p = static_cast<std::int64_t>(std::min<std::size_t>(i, static_cast<std::size_t>(c.pairs - 1)));
        corners[i] = {static_cast<std::int32_t>(p % c.vertices),
                      static_cast<std::int32_t>(p / c.vertices % c.texcoords)};
    }
    const Bytes triangles = triangles_of(corners);
    const std::size_t count = corners.size() / 3;
    models::RuleCounter counter;
    counter.start(counts(c.vertices, c.texcoords, static_cast<std::int64_t>(count), c.frames));
    for (std::size_t at = 0; at < count; at += 21845)  // in a run's pieces
        counter.count_triangles(triangles.data() + models::MD2_TRIANGLE_SIZE * at,
                                std::min<std::size_t>(21845, count - at));
    models::Md2Header header{};
    header.num_frames = c.frames;
    header.num_skins = 1;
    const models::Md2Facts facts = counter.facts(header);
    EXPECT_EQ(facts.index_pairs, c.expected);
    EXPECT_EQ(facts.index_pairs_at_least, c.at_least);
    EXPECT_EQ(facts.triangles_inside, static_cast<std::int64_t>(count)) << "the triangles are counted to the end";
    const auto warnings = models::quake2_rule_warnings(facts);
    const auto has = [&](velmora_rule rule) {
        return std::any_of(warnings.begin(), warnings.end(), [&](const models::Warning& w) { return w.rule == rule; });
    };
    if (c.at_least) {
        EXPECT_TRUE(has(VELMORA_RULE_INDEX_PAIRS));
        EXPECT_TRUE(has(VELMORA_RULE_Q2PRO_MEMORY));
    }
    counter.trim();
}

INSTANTIATE_TEST_SUITE_P(Limits, IndexPairsStop, ::testing::ValuesIn(STOP_CASES));

}  // namespace
