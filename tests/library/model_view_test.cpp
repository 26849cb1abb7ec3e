// The model as data, velmora_model_* of velmora/velmora.h: a DKM model and the MD2 file the
// library converts it to, both read back, agree on every count, vertex, triangle, texture
// coordinate and GL command; skins and surfaces of a DKM model; and bytes that lie, are cut
// short or meet arrays too small are refused with their status, never read outside.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "velmora/velmora.h"
#include "velmora/velmora.hpp"

#include "model_maker.h"
#include "test_support.h"

namespace {

using namespace test_support;

// Records a non-fatal expectation that the summary reads OK; if it fails the test goes on with the
// zeroed summary, so later count checks fail against zeros instead of aborting.
velmora_model_summary summary_of(const Bytes& bytes) {
    velmora_model_summary s{};
    EXPECT_EQ(velmora_model_info(bytes.data(), bytes.size(), &s), VELMORA_OK);
    return s;
}

// A named shape, so that gtest prints the case's name through PrintTo rather than the bytes of the
// shape.
struct ShapeCase {
    const char* name;
    model_maker::ModelShape shape;
};
void PrintTo(const ShapeCase& c, std::ostream* os) { *os << c.name; }

// Every case keeps the same counts: 5 frames, 40 vertices, 30 triangles, 25 texcoords and 7
// commands of 12 vertices. Only the version, the order, the frame padding and the seed vary, so a
// failure points at one of those four.
model_maker::ModelShape shape(std::int32_t version, bool shuffled, std::int32_t padding, std::uint64_t seed) {
    model_maker::ModelShape s;
    s.version = version;
    s.frames = 5;
    s.vertices = 40;
    s.triangles = 30;
    s.texcoords = 25;
    s.commands = 7;
    s.command_vertices = 12;
    s.shuffled = shuffled;
    s.frame_padding = padding;
    s.seed = seed;
    return s;
}

// Each version appears once in plain order and once shuffled with padded frames, each with its own
// seed.
const ShapeCase SHAPE_CASES[] = {{"version1", shape(1, false, 0, 3)},
                                 {"version1_shuffled_padded", shape(1, true, 8, 4)},
                                 {"version2", shape(2, false, 0, 5)},
                                 {"version2_shuffled_padded", shape(2, true, 3, 6)}};

class ReadBack : public ::testing::TestWithParam<ShapeCase> {};

// The DKM model and its MD2 file, read by the reader, tell the same model: what the
// conversion keeps is equal, and version-2 positions agree to within half a step of MD2's
// byte per axis.
TEST_P(ReadBack, DkmAndItsMd2FileAgree) {
    const Bytes dkm = model_maker::make_model(GetParam().shape);
    velmora::Context context;
    // The skin given here, 256 by 128 and named "skins/made.pcx", is what the checks below expect
    // to find in the MD2 header and its skin list.
    const Bytes md2 = context.convert(dkm.data(), dkm.size(), {256, 128, "skins/made.pcx"});
    const velmora::Model in(dkm.data(), dkm.size());
    const velmora::Model out(md2.data(), md2.size());
    const velmora_model_summary& a = in.info();
    const velmora_model_summary& b = out.info();
    const std::int32_t version = GetParam().shape.version;

    EXPECT_EQ(a.version, version);
    EXPECT_EQ(b.version, VELMORA_MD2_VERSION);
    EXPECT_EQ(b.num_vertices, a.num_vertices);
    EXPECT_EQ(b.num_frames, a.num_frames);
    EXPECT_EQ(b.num_triangles, a.num_triangles);
    EXPECT_EQ(b.num_texcoords, a.num_texcoords);
    EXPECT_EQ(b.num_gl_commands, a.num_gl_commands);
    EXPECT_EQ(b.num_gl_vertices, a.num_gl_vertices);
    // The command count is checked against the shape too, so a reader that lost the same commands
    // on both sides still fails.
    EXPECT_EQ(b.num_gl_commands, GetParam().shape.commands);
    EXPECT_EQ(b.num_skins, 1);
    EXPECT_EQ(b.skin_width, 256);
    EXPECT_EQ(b.skin_height, 128);
    EXPECT_EQ(out.skins(), std::vector<std::string>{"skins/made.pcx"});

    for (std::int32_t f = 0; f < a.num_frames; ++f) {
        const velmora::Frame x = in.frame(f);
        const velmora::Frame y = out.frame(f);
        ASSERT_EQ(x.vertices.size(), static_cast<std::size_t>(a.num_vertices));
        ASSERT_EQ(y.vertices.size(), x.vertices.size());
        EXPECT_STREQ(y.header.name, x.header.name);
        // memcmp compares the translation bit for bit, so a -0.0 against 0.0 counts as a
        // difference where == would not.
        EXPECT_EQ(std::memcmp(y.header.translate, x.header.translate, sizeof x.header.translate), 0);
        for (std::size_t i = 0; i < x.vertices.size(); ++i) {
            const velmora_vertex& p = x.vertices[i];
            const velmora_vertex& q = y.vertices[i];
            SCOPED_TRACE("frame " + std::to_string(f) + ", vertex " + std::to_string(i));
            for (int axis = 0; axis < 3; ++axis) {
                if (version == 1) {
                    EXPECT_EQ(q.stored[axis], p.stored[axis]);
                    EXPECT_EQ(q.position[axis], p.position[axis]);
                } else {
                    // Version 2 stores 11 bits on x and z and 10 on y, and MD2 keeps one byte
                    // rounded to nearest. For example, x stored as 2047 gives (2047 * 255 + 1024)
                    // >> 11 = 523009 >> 11 = 255, and 0 gives 1024 >> 11 = 0.
                    const int bits = axis == 1 ? 10 : 11;
                    EXPECT_EQ(q.stored[axis], (p.stored[axis] * 255 + (1 << (bits - 1))) >> bits);
                    // Rounding to a byte moves a position by at most half a scale step; the 1e-4
                    // covers float error in scale times byte plus translate.
                    EXPECT_NEAR(q.position[axis], p.position[axis], std::fabs(y.header.scale[axis]) * 0.5f + 1e-4f);
                }
            }
            // Version 1 keeps each vertex's normal; version 2's conversion writes index 1.
            EXPECT_EQ(q.normal_index, version == 1 ? p.normal_index : 1);
        }
    }

    // Triangle indices must pass through unchanged; memcmp compares all three vertex and all three
    // texcoord indices at once.
    const std::vector<velmora_triangle> ta = in.triangles();
    const std::vector<velmora_triangle> tb = out.triangles();
    ASSERT_EQ(tb.size(), ta.size());
    for (std::size_t i = 0; i < ta.size(); ++i) {
        EXPECT_EQ(std::memcmp(tb[i].vertex, ta[i].vertex, sizeof ta[i].vertex), 0) << "triangle " << i;
        EXPECT_EQ(std::memcmp(tb[i].texcoord, ta[i].texcoord, sizeof ta[i].texcoord), 0) << "triangle " << i;
    }

    const std::vector<velmora_texcoord> sa = in.texcoords();
    const std::vector<velmora_texcoord> sb = out.texcoords();
    ASSERT_EQ(sb.size(), sa.size());
    for (std::size_t i = 0; i < sa.size(); ++i) {
        EXPECT_EQ(sb[i].s, sa[i].s);
        EXPECT_EQ(sb[i].t, sa[i].t);
    }

    // GL commands are compared as the reader splits them: kind, length and where each command's
    // vertices start in the shared vertex list.
    const velmora::GlCommands ga = in.gl_commands();
    const velmora::GlCommands gb = out.gl_commands();
    ASSERT_EQ(gb.commands.size(), ga.commands.size());
    ASSERT_EQ(gb.vertices.size(), ga.vertices.size());
    bool fans = false, strips = false;
    for (std::size_t i = 0; i < ga.commands.size(); ++i) {
        EXPECT_EQ(gb.commands[i].fan, ga.commands[i].fan);
        EXPECT_EQ(gb.commands[i].num_vertices, ga.commands[i].num_vertices);
        EXPECT_EQ(gb.commands[i].first_vertex, ga.commands[i].first_vertex);
        (ga.commands[i].fan ? fans : strips) = true;
    }
    // The shape must yield both fans and strips, so that both kinds of command are carried through
    // the conversion.
    EXPECT_TRUE(fans && strips);
    for (std::size_t i = 0; i < ga.vertices.size(); ++i) {
        EXPECT_EQ(gb.vertices[i].vertex, ga.vertices[i].vertex) << "GL vertex " << i;
        // s and t are compared as raw bits, so the conversion must copy them without arithmetic;
        // even a change in the last bit fails.
        EXPECT_EQ(std::memcmp(&gb.vertices[i].s, &ga.vertices[i].s, sizeof(float)), 0) << "GL vertex " << i;
        EXPECT_EQ(std::memcmp(&gb.vertices[i].t, &ga.vertices[i].t, sizeof(float)), 0) << "GL vertex " << i;
    }
}

// The four cases run as Models/ReadBack.DkmAndItsMd2FileAgree/0 to /3, with PrintTo naming them in
// failure messages.
INSTANTIATE_TEST_SUITE_P(Models, ReadBack, ::testing::ValuesIn(SHAPE_CASES));

// The three-vertex model's bytes, read field by field against the values the fixture stores.
TEST(ModelView, ReadsTheFieldsWhereTheFormatsHaveThem) {
    const Bytes dkm = three_vertex_model(1);
    const velmora_model_summary s = summary_of(dkm);
    // 52 is a 40-byte frame header (scale, translate and a 16-byte name) plus 3 vertices of 4
    // bytes. The 13 words hold one command: 3 leading words plus 3 vertices of 3 words make 12,
    // with one word after them.
    EXPECT_EQ(s.framesize, 52);
    EXPECT_EQ(s.num_gl_words, 13);
    EXPECT_EQ(s.num_gl_commands, 1);
    EXPECT_EQ(s.num_gl_vertices, 3);

    const std::vector<std::uint32_t> words = three_vertex_gl_words();
    velmora_gl_command command{};
    velmora_gl_vertex vertices[3]{};
    ASSERT_EQ(velmora_model_gl_commands(dkm.data(), dkm.size(), &command, 1, vertices, 3), VELMORA_OK);
    // A negative first word marks a fan and a positive one a strip; the reader gives 1 or 0
    // accordingly.
    EXPECT_EQ(command.fan, static_cast<std::int32_t>(words[0]) < 0 ? 1 : 0);
    EXPECT_EQ(command.skin, static_cast<std::int32_t>(words[1]));
    EXPECT_EQ(command.surface, static_cast<std::int32_t>(words[2]));
    for (int k = 0; k < 3; ++k) {  // DKM: index, s, t
        EXPECT_EQ(vertices[k].vertex, static_cast<std::int32_t>(words[3 + 3 * k]));
        // s and t are checked as the float's bits against the stored words, so no conversion of
        // the value happens in between.
        EXPECT_EQ(float_bits(vertices[k].s), words[4 + 3 * k]);
        EXPECT_EQ(float_bits(vertices[k].t), words[5 + 3 * k]);
    }

    velmora_triangle triangle{};
    ASSERT_EQ(velmora_model_triangles(dkm.data(), dkm.size(), &triangle, 1), VELMORA_OK);
    const std::size_t xyz = triangle_index_xyz_at(dkm, 0);
    const std::size_t st = triangle_index_st_at(dkm, 0);
    for (int k = 0; k < 3; ++k) {
        // Indices are little-endian 16-bit values, cast to int16 so that bytes above 32767 read as
        // negative, as the reader gives them.
        EXPECT_EQ(triangle.vertex[k], static_cast<std::int16_t>(dkm[xyz + 2 * k] | dkm[xyz + 2 * k + 1] << 8));
        EXPECT_EQ(triangle.texcoord[k], static_cast<std::int16_t>(dkm[st + 2 * k] | dkm[st + 2 * k + 1] << 8));
    }

    velmora_frame frame{};
    velmora_vertex v[3]{};
    // Frame 1 rather than 0, so the frame's offset must step past a whole first frame of framesize
    // bytes.
    ASSERT_EQ(velmora_model_frame(dkm.data(), dkm.size(), 1, &frame, v, 3), VELMORA_OK);
    const std::size_t at = frame_scale_at(dkm, 1, 0);
    EXPECT_EQ(float_bits(frame.scale[0]), get_u32(dkm, at));
    for (int i = 0; i < 3; ++i) {
        // Each version-1 vertex is 4 bytes after the 40-byte header: x, y and z, then the normal
        // index at p + 3. The position is stored times scale plus translate.
        const std::size_t p = at + 40 + 4 * static_cast<std::size_t>(i);
        EXPECT_EQ(v[i].stored[0], dkm[p]);
        EXPECT_EQ(v[i].normal_index, dkm[p + 3]);
        EXPECT_EQ(v[i].position[0], static_cast<float>(dkm[p]) * frame.scale[0] + frame.translate[0]);
    }
}

// A DKM model with a skin list and surfaces, as the game's models have them.
Bytes with_skins_and_surfaces() {
    Bytes dkm = three_vertex_model(2);
    // The offset is taken before appending, so it points at the first of the two 64-byte skin
    // names that follow the model.
    const std::size_t skins = dkm.size();
    const char* names[] = {"skins/hiro_bod_1.wal", "skins/hiro_head_1.wal"};
    for (const char* name : names) {
        Bytes record(64, 0);
        std::memcpy(record.data(), name, std::strlen(name));
        dkm.insert(dkm.end(), record.begin(), record.end());
    }
    const std::size_t surfaces = dkm.size();
    // Each 52-byte surface record holds a 32-byte name, then at 32 the flags, at 36 the skin
    // index, at 40 and 44 the skin width and height, and at 48 the uv frame count.
    const struct {
        const char* name;
        std::int32_t skin;
    } rows[] = {{"s_body", 0}, {"hp_gun", 0}, {"s_head", 1}};
    for (const auto& row : rows) {
        Bytes record(52, 0);
        std::memcpy(record.data(), row.name, std::strlen(row.name));
        put_i32(record, 32, 0x80);
        put_i32(record, 36, row.skin);
        put_i32(record, 40, 128);
        put_i32(record, 44, 64);
        put_i32(record, 48, 1);
        dkm.insert(dkm.end(), record.begin(), record.end());
    }
    set_dkm_word(dkm, "num_skins", 2);
    set_dkm_word(dkm, "ofs_skins", static_cast<std::int32_t>(skins));
    // The surface count goes in header word 48 and its offset in word 72, the same words the row
    // table below changes.
    put_i32(dkm, 48, 3);
    put_i32(dkm, 72, static_cast<std::int32_t>(surfaces));
    return dkm;
}

// The lists the conversion never reads are read as none where they cannot be, as the fixture's
// 5 skins at 9999 cannot: the model stays readable, and says so.
TEST(ModelView, ListsOutsideTheBytesAreReadAsNone) {
    // Surfaces count as outside when their count is negative or runs past the end; a bad offset
    // with zero surfaces places nothing, so it is not outside. One GL command still reads in every
    // row, so the model stays usable.
    const struct {
        const char* name;
        std::size_t offset;
        std::int32_t value;
        bool skins, surfaces;
    } rows[] = {{"the fixture's own", 0, 0, true, false},
                {"negative surfaces", 48, -1, true, true},
                {"surfaces past the end", 48, 100, true, true},
                {"surfaces at a negative offset", 72, -52, true, false}};  // with no surfaces: none to place
    for (const auto& row : rows) {
        Bytes dkm = three_vertex_model(2);
        if (row.offset != 0) put_i32(dkm, row.offset, row.value);
        const velmora_model_summary s = summary_of(dkm);
        EXPECT_EQ(s.skins_outside, row.skins ? 1 : 0) << row.name;
        EXPECT_EQ(s.surfaces_outside, row.surfaces ? 1 : 0) << row.name;
        EXPECT_EQ(s.num_skins, 0) << row.name;
        EXPECT_EQ(s.num_surfaces, 0) << row.name;
        EXPECT_EQ(s.num_gl_commands, 1) << row.name;
    }
}

TEST(ModelView, SkinsAndSurfacesOfADkmModel) {
    const Bytes dkm = with_skins_and_surfaces();
    const velmora::Model model(dkm.data(), dkm.size());
    EXPECT_EQ(model.info().skins_outside, 0);
    EXPECT_EQ(model.info().surfaces_outside, 0);
    EXPECT_EQ(model.skins(), (std::vector<std::string>{"skins/hiro_bod_1.wal", "skins/hiro_head_1.wal"}));
    const std::vector<velmora_surface> surfaces = model.surfaces();
    ASSERT_EQ(surfaces.size(), 3u);
    EXPECT_STREQ(surfaces[1].name, "hp_gun");
    // Rows 0 and 1 differ only in their names, yet only hp_gun is hidden, so hidden does not
    // follow from the flags, skin or sizes.
    EXPECT_EQ(surfaces[1].hidden, 1);
    EXPECT_EQ(surfaces[0].hidden, 0);
    EXPECT_EQ(surfaces[2].skin_index, 1);
    EXPECT_EQ(surfaces[2].flags, 0x80);
    EXPECT_EQ(surfaces[2].skin_width, 128);
    EXPECT_EQ(surfaces[2].skin_height, 64);
    EXPECT_EQ(surfaces[2].num_uvframes, 1);
    velmora_surface past{};
    // Index 3 is one past the three surfaces and is refused as an argument, not read.
    EXPECT_EQ(velmora_model_surface(dkm.data(), dkm.size(), 3, &past), VELMORA_ERROR_ARGUMENT);

    // A name that fills its field has no zero in the file; the record gives it one.
    Bytes full = dkm;
    // Word 52 holds the skin list's offset, so this fills the first 64-byte name with no zero; the
    // returned name is 64 characters plus its own terminator.
    std::memset(full.data() + get_i32(full, 52), 'a', 64);
    velmora_skin skin{};
    ASSERT_EQ(velmora_model_skin(full.data(), full.size(), 0, &skin), VELMORA_OK);
    EXPECT_EQ(std::string(skin.name), std::string(64, 'a'));
}

// Each header field that can lie, and the status it gets. The model is never read outside.
struct LieCase {
    const char* name;
    std::size_t offset;  // in the DKM header
    std::int32_t value;
    velmora_status status;
};
void PrintTo(const LieCase& c, std::ostream* os) { *os << c.name; }
// INT32_MIN has no positive int32 counterpart, so a command word of that value is refused rather
// than read as a fan of 2^31 vertices.
const LieCase LIE_CASES[] = {
    {"version_3", 4, 3, VELMORA_ERROR_VERSION},
    {"negative_vertices", 28, -1, VELMORA_ERROR_INVALID_MODEL},
    {"framesize_below_the_vertices", 20, 54, VELMORA_ERROR_INVALID_MODEL},
    {"negative_frames", 44, -2, VELMORA_ERROR_INVALID_MODEL},
    {"frames_past_the_end", 44, 3, VELMORA_ERROR_INVALID_MODEL},
    {"frames_at_a_negative_offset", 64, -1, VELMORA_ERROR_INVALID_MODEL},
    {"triangles_past_the_end", 36, 0x7fffffff, VELMORA_ERROR_INVALID_MODEL},
    {"texcoords_at_the_end", 56, 270, VELMORA_ERROR_INVALID_MODEL},
    {"gl_words_past_the_end", 40, 14, VELMORA_ERROR_INVALID_MODEL},
    {"gl_command_past_its_section", 218, 4, VELMORA_ERROR_INVALID_MODEL},
    {"gl_command_of_int32_min", 218, static_cast<std::int32_t>(0x80000000u), VELMORA_ERROR_INVALID_MODEL},
};
class Lies : public ::testing::TestWithParam<LieCase> {};
TEST_P(Lies, AreRefusedWithTheirStatus) {
    Bytes dkm = three_vertex_model(2);
    // Before the lie is written, the fixture must read with its single command, so that any
    // refusal comes from the lie alone.
    ASSERT_EQ(summary_of(dkm).num_gl_commands, 1);
    put_i32(dkm, GetParam().offset, GetParam().value);
    velmora_model_summary s{};
    EXPECT_EQ(velmora_model_info(dkm.data(), dkm.size(), &s), GetParam().status);
    // Left uninitialised, because the call is expected to refuse before it writes anything.
    velmora_triangle t[1];
    EXPECT_EQ(velmora_model_triangles(dkm.data(), dkm.size(), t, 1), GetParam().status);
    // The same lie must be refused through the summary, the triangle reader and the C++ wrapper,
    // so no entry point skips the check.
    EXPECT_THROW(velmora::Model(dkm.data(), dkm.size()), velmora::Error);
}
INSTANTIATE_TEST_SUITE_P(Header, Lies, ::testing::ValuesIn(LIE_CASES));

// Every cut of both files is read or refused, never read past (the sanitizers watch it).
TEST(ModelView, EveryCutOfBothFilesIsReadOrRefused) {
    const Bytes dkm = with_skins_and_surfaces();
    const Bytes md2 = convert(dkm).md2;
    for (const Bytes* whole : {&dkm, &md2}) {
        // Every proper prefix is tried, from 0 bytes up to one short of the whole file, for both
        // the DKM and the MD2.
        for (std::size_t length = 0; length < whole->size(); ++length) {
            const Bytes cut(whole->begin(), whole->begin() + static_cast<std::ptrdiff_t>(length));
            velmora_model_summary s{};
            const velmora_status status = velmora_model_info(cut.data(), cut.size(), &s);
            // A cut into the lists behind the sections leaves a model that reads, without them.
            if (status == VELMORA_OK) EXPECT_TRUE(s.skins_outside || s.surfaces_outside) << "cut at " << length;
            else
                EXPECT_TRUE(status == VELMORA_ERROR_TRUNCATED || status == VELMORA_ERROR_INVALID_MODEL ||
                            status == VELMORA_ERROR_VERSION)
                    << "cut at " << length << ": " << status;
        }
    }
}

TEST(ModelView, ArraysTooSmallAndNullPointers) {
    const Bytes dkm = three_vertex_model(1);
    velmora_vertex vertices[3];
    velmora_frame frame{};
    const velmora_vertex untouched{};
    vertices[0] = untouched;
    // With room for 2 of 3 vertices the call is refused, and vertices[0] keeps its zeros: nothing
    // is written before the size check.
    EXPECT_EQ(velmora_model_frame(dkm.data(), dkm.size(), 0, &frame, vertices, 2), VELMORA_ERROR_BUFFER_TOO_SMALL);
    EXPECT_EQ(vertices[0].stored[0], 0);
    // A null vertex array with zero capacity reads the frame header alone, while a null array that
    // claims 3 is an argument error.
    EXPECT_EQ(velmora_model_frame(dkm.data(), dkm.size(), 0, &frame, nullptr, 0), VELMORA_OK);
    // Frame 2 is refused while frame 1 reads above, so index 2 lies past the frames.
    EXPECT_EQ(velmora_model_frame(dkm.data(), dkm.size(), 2, &frame, vertices, 3), VELMORA_ERROR_ARGUMENT);
    EXPECT_EQ(velmora_model_frame(dkm.data(), dkm.size(), 0, nullptr, vertices, 3), VELMORA_ERROR_ARGUMENT);
    EXPECT_EQ(velmora_model_frame(dkm.data(), dkm.size(), 0, &frame, nullptr, 3), VELMORA_ERROR_ARGUMENT);
    velmora_texcoord st[3];
    EXPECT_EQ(velmora_model_texcoords(dkm.data(), dkm.size(), st, 2), VELMORA_ERROR_BUFFER_TOO_SMALL);
    EXPECT_EQ(velmora_model_texcoords(nullptr, 8, st, 3), VELMORA_ERROR_ARGUMENT);
    // With no bytes the length check comes first, so a null pointer reads as truncated; with 8
    // claimed bytes it is an argument error.
    EXPECT_EQ(velmora_model_texcoords(nullptr, 0, st, 3), VELMORA_ERROR_TRUNCATED);  // no bytes: too short
    velmora_gl_command command;
    velmora_gl_vertex gl[3];
    EXPECT_EQ(velmora_model_gl_commands(dkm.data(), dkm.size(), &command, 1, gl, 2), VELMORA_ERROR_BUFFER_TOO_SMALL);
    // Zero capacity for a model with one command is a question of size, not a bad argument, even
    // with a null array.
    EXPECT_EQ(velmora_model_gl_commands(dkm.data(), dkm.size(), nullptr, 0, gl, 3), VELMORA_ERROR_BUFFER_TOO_SMALL);
    EXPECT_EQ(velmora_model_info(dkm.data(), dkm.size(), nullptr), VELMORA_ERROR_ARGUMENT);
    velmora_skin skin;
    EXPECT_EQ(velmora_model_skin(dkm.data(), dkm.size(), 0, &skin), VELMORA_ERROR_ARGUMENT);  // it has none
    EXPECT_THROW(velmora::Model(dkm.data(), dkm.size()).frame(-1), velmora::EInvalidArgument);
    // 79 bytes throw EInOutError, a different class from the EInvalidArgument that a bad frame
    // index gets.
    EXPECT_THROW(velmora::Model(dkm.data(), 79), velmora::EInOutError);
}

}  // namespace
