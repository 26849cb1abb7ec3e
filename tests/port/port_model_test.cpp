/*
 * Checks that porting a DKM model with models::port_model gives the same MD2 as the single-file
 * conversion (test_support::convert) of the same bytes, apart from the differences the port adds
 * on purpose. Each test builds a model with the model maker or test_support::three_vertex_model,
 * ports it with a list of PortSkin records, and cuts both MD2 files into sections with pieces.
 * expect_id_layout fixes the order and length of the sections. expect_frames_but_normals compares
 * frames while skipping each vertex's normal byte, and commands splits a GL list so that kept and
 * dropped commands can be matched. Other tests read the PortedModel's counters, difference lines,
 * console lines and warnings, and compare the errors thrown for damaged input.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "byte_order.h"
#include "model_maker.h"
#include "port.h"
#include "test_support.h"

namespace {

using models::PortedModel;
using models::PortSkin;
using test_support::Bytes;
using test_support::get_i32;
using test_support::put_u32;

// The pieces of an MD2 file, by its header.
struct Md2 {
    models::Md2Header h;
    // h is the header that the cuts are taken from; the five byte runs are the sections in the
    // order expect_id_layout requires.
    Bytes skins, st, tris, frames, gl;
};

// Reads the header and cuts each section at its offset, with a length of count times record size:
// 64 per skin name, 4 per texture coordinate, 12 per triangle, framesize per frame and 4 per GL
// word.
Md2 pieces(const Bytes& file) {
    Md2 m;
    m.h = models::load_md2_header(file.data());
    const auto cut = [&](std::int32_t at, std::int64_t size) {
        return Bytes(file.begin() + at, file.begin() + at + size);
    };
    // Counts are widened to 64 bits before the multiply, so a large count times its record size is
    // not done in 32-bit int.
    m.skins = cut(m.h.ofs_skins, 64 * std::int64_t{m.h.num_skins});
    m.st = cut(m.h.ofs_st, 4 * std::int64_t{m.h.num_st});
    m.tris = cut(m.h.ofs_tris, 12 * std::int64_t{m.h.num_tris});
    // Frames have no fixed record size: 5 frames of 40 vertices at framesize 40 + 4 * 40 = 200
    // give 1000 bytes.
    m.frames = cut(m.h.ofs_frames, std::int64_t{m.h.num_frames} * m.h.framesize);
    m.gl = cut(m.h.ofs_glcmds, 4 * std::int64_t{m.h.num_glcmds});
    return m;
}

// The reference that every comparison holds the port to; only the MD2 bytes of the conversion's
// result are kept.
Bytes single_file(const Bytes& dkm) { return test_support::convert(dkm).md2; }

// The default size of 128 by 64 lets tests tell that the header's skin size came from the PortSkin
// and not from the model.
std::vector<PortSkin> one_skin(std::int32_t w = 128, std::int32_t h = 64) { return {{"skins/frog.tga", w, h}}; }

// id's order with the GL commands last and ofs_end the file's length.
void expect_id_layout(const Bytes& file) {
    // The MD2 header is 68 bytes, so the skin names start there. Each later offset is the one
    // before plus its count times record size, and ofs_end must equal the file's length, so
    // nothing follows the GL commands.
    const models::Md2Header h = models::load_md2_header(file.data());
    EXPECT_EQ(h.ident, models::MD2_IDENT);
    EXPECT_EQ(h.version, 8);
    EXPECT_EQ(h.ofs_skins, 68);
    EXPECT_EQ(h.ofs_st, h.ofs_skins + 64 * h.num_skins);
    EXPECT_EQ(h.ofs_tris, h.ofs_st + 4 * h.num_st);
    EXPECT_EQ(h.ofs_frames, h.ofs_tris + 12 * h.num_tris);
    EXPECT_EQ(h.ofs_glcmds, h.ofs_frames + h.num_frames * h.framesize);
    EXPECT_EQ(h.ofs_end, h.ofs_glcmds + 4 * h.num_glcmds);
    EXPECT_EQ(static_cast<std::size_t>(h.ofs_end), file.size());
}

// Frames as the single-file conversion gives them but for byte 3 of each vertex.
void expect_frames_but_normals(const Md2& port, const Md2& single) {
    // The sizes are asserted first because the loop indexes both frame runs at the same position.
    ASSERT_EQ(port.frames.size(), single.frames.size());
    const auto framesize = static_cast<std::size_t>(single.h.framesize);
    for (std::size_t i = 0; i < port.frames.size(); ++i) {
        // Each frame has a 40-byte header, then 4 bytes per vertex with the normal last. With
        // framesize 52, byte 99 of the run is byte 47 of frame 1, and (47 - 40) % 4 == 3, so
        // vertex 1's normal is skipped.
        const std::size_t in_frame = i % framesize;
        const bool normal = in_frame >= 40 && (in_frame - 40) % 4 == 3 &&
                            in_frame < 40 + 4 * static_cast<std::size_t>(single.h.num_xyz);
        if (!normal) {
            ASSERT_EQ(port.frames[i], single.frames[i]) << "frame byte " << i;
        }
    }
}

// A model without surfaces ports as the single-file conversion converts it, section by section,
// in id's order, with its own skins and each vertex's own normal.
TEST(PortModel, IsTheSingleFileConversionInIdsOrder) {
    // Both DKM versions are ported. Version 1 frames must match byte for byte, and version 2
    // frames may differ only in normals.
    for (const std::int32_t version : {1, 2}) {
        model_maker::ModelShape shape;
        shape.version = version;
        shape.vertices = 40;
        shape.triangles = 60;
        shape.texcoords = 30;
        shape.commands = 7;
        shape.frames = 5;
        const Bytes dkm = model_maker::make_model(shape);
        const PortedModel p = models::port_model(dkm.data(), dkm.size(), one_skin());
        expect_id_layout(p.md2);
        const Md2 port = pieces(p.md2), single = pieces(single_file(dkm));
        // Pointers to members let one loop compare six header counts and name the field that
        // fails.
        for (auto field :
             {&models::Md2Header::framesize, &models::Md2Header::num_xyz, &models::Md2Header::num_st,
              &models::Md2Header::num_tris, &models::Md2Header::num_glcmds, &models::Md2Header::num_frames})
            EXPECT_EQ(port.h.*field, single.h.*field) << models::field_name(field);
        // The skin size is one_skin's 128 by 64, not the model's.
        EXPECT_EQ(port.h.skinwidth, 128);
        EXPECT_EQ(port.h.skinheight, 64);
        EXPECT_EQ(port.h.num_skins, 1);
        EXPECT_EQ(port.gl, single.gl);
        EXPECT_EQ(port.tris, single.tris);
        EXPECT_EQ(port.st, single.st);
        // A skin record is 64 bytes: the name, then zeros. "skins/frog.tga" has 14 characters, so
        // bytes 14 to 63 stay zero.
        Bytes record(64, 0);
        std::memcpy(record.data(), "skins/frog.tga", 14);
        EXPECT_EQ(port.skins, record);
        if (version == 1) {
            EXPECT_EQ(port.frames, single.frames) << "version 1 frames keep their bytes, normals below 162";
        } else {
            expect_frames_but_normals(port, single);
        }
        EXPECT_EQ(p.version, version);
        EXPECT_EQ(p.vertices, 40);
        EXPECT_EQ(p.triangles, 60);
        EXPECT_EQ(p.hidden_triangles, 0);
        EXPECT_EQ(p.frames, 5);
        EXPECT_EQ(p.drawn_skin, 0);
        // The streamed differences[0] is evaluated only on failure, when the list is not empty.
        EXPECT_TRUE(p.differences.empty()) << p.differences[0];
    }
}

// The version-2 vertex's fifth byte is its lightnormalindex; one of 162 or more is the table's
// normal nearest the vertex's normal.
TEST(PortModel, EachVertexKeepsItsNormalAndAnUnknownOneIsComputed) {
    for (const std::int32_t version : {1, 2}) {
        Bytes dkm = test_support::three_vertex_model(version);
        const models::DkmHeader h = models::load_dkm_header(dkm.data());
        // A version-2 vertex is 5 bytes: a packed 32-bit position, then the normal byte. A
        // version-1 vertex is three single-byte coordinates, then the normal.
        const std::size_t stride = version == 2 ? 5 : 4;
        // One triangle in the plane z = 0: (0,0,0), (10,0,0), (0,10,0), wound so that id's
        // tools give it the normal -z (table index 84); frame 1 is turned over (+z, index 5).
        const std::uint32_t fields[2][3][3] = {{{0, 0, 0}, {10, 0, 0}, {0, 10, 0}},
                                               {{0, 0, 0}, {0, 10, 0}, {10, 0, 0}}};
        // 7 and 161 lie inside the 162-entry table and must survive. 200 lies beyond it and must
        // be replaced by the computed normal in both frames, which makes normals_replaced 2.
        const std::uint8_t own[3] = {7, 200, 161};
        for (std::size_t f = 0; f < 2; ++f) {
            const std::size_t frame =
                static_cast<std::size_t>(h.ofs_frames) + f * static_cast<std::size_t>(h.framesize);
            // A scale of 1 and a translate of 0 on each axis make the stored coordinates the
            // positions themselves.
            for (int a = 0; a < 3; ++a) {
                put_u32(dkm, frame + 4 * a, test_support::float_bits(1.0f));
                put_u32(dkm, frame + 12 + 4 * a, 0);
            }
            for (std::size_t v = 0; v < 3; ++v) {
                std::uint8_t* vertex = &dkm[frame + 40 + stride * v];
                const auto* p = fields[f][v];
                if (version == 2) {
                    // x takes bits 21 and up, y bits 11 to 20, and z the low 11 bits. For example,
                    // (10,0,0) packs as 10 << 21 = 20971520.
                    models::store_u32_le(vertex, (p[0] << 21) | (p[1] << 11) | p[2]);
                    vertex[4] = own[v];
                } else {
                    vertex[0] = static_cast<std::uint8_t>(p[0]), vertex[1] = static_cast<std::uint8_t>(p[1]);
                    vertex[2] = static_cast<std::uint8_t>(p[2]), vertex[3] = own[v];
                }
            }
        }
        // Triangle 0 is given the indices 0, 1 and 2, so the computed normal comes from these
        // three vertices.
        for (int k = 0; k < 3; ++k)
            models::store_u16_le(&dkm[test_support::triangle_index_xyz_at(dkm, 0) + 2 * k],
                                 static_cast<std::uint16_t>(k));
        const PortedModel p = models::port_model(dkm.data(), dkm.size(), one_skin());
        const Md2 m = pieces(p.md2);
        // Vertex v's normal in frame f: the frame's start, its 40-byte header, 4 bytes per earlier
        // vertex, then byte 3.
        const auto normal = [&](std::size_t f, std::size_t v) { return m.frames[f * m.h.framesize + 40 + 4 * v + 3]; };
        EXPECT_EQ(normal(0, 0), 7);
        EXPECT_EQ(normal(0, 1), 84) << version;
        EXPECT_EQ(normal(0, 2), 161);
        EXPECT_EQ(normal(1, 0), 7);
        EXPECT_EQ(normal(1, 1), 5) << version;
        EXPECT_EQ(p.normals_replaced, 2);
    }
}

// Every vertex of a larger model gets a known normal, and the replaced ones are counted.
TEST(PortModel, NoNormalBeyondTheTableIsLeft) {
    model_maker::ModelShape shape;
    shape.vertices = 100;
    shape.triangles = 150;
    // One vertex in three gets a normal index beyond the table.
    shape.high_normal_every = 3;
    const Bytes dkm = model_maker::make_model(shape);
    const PortedModel p = models::port_model(dkm.data(), dkm.size(), one_skin());
    const Md2 m = pieces(p.md2);
    for (std::int32_t f = 0; f < m.h.num_frames; ++f)
        for (std::int32_t v = 0; v < m.h.num_xyz; ++v) {
            const std::uint8_t n = m.frames[static_cast<std::size_t>(f * m.h.framesize + 40 + 4 * v + 3)];
            EXPECT_LT(n, 162);
            // The words at DKM bytes 64 and 20 are used as the frames' offset and the frame size.
            // The stride of 5 and byte 4 read a version-2 vertex's own normal.
            const std::uint8_t own =
                dkm[static_cast<std::size_t>(get_i32(dkm, 64) + f * get_i32(dkm, 20) + 40 + 5 * v + 4)];
            // Only normals inside the table must pass unchanged; the others are held only to the
            // bound of 162 above.
            if (own < 162) {
                EXPECT_EQ(n, own);
            }
        }
    // 34 replaced normals per frame is 100 vertices at one in three, rounded up.
    EXPECT_EQ(p.normals_replaced, std::int64_t{shape.frames} * 34);
}

// The GL commands of a converted file, one list of words each.
std::vector<Bytes> commands(const Bytes& gl) {
    std::vector<Bytes> out;
    // The loop stops at the zero count that ends the list, or when fewer than 4 bytes remain; the
    // zero word itself is not returned.
    for (std::size_t at = 0; at + 4 <= gl.size();) {
        const std::int32_t count = get_i32(gl, at);
        if (count == 0) break;
        // Each vertex is three words (s, t, index), and the count's sign only picks strip or fan.
        // A count of -4 gives 13 words, or 52 bytes.
        const std::size_t words = 1 + 3 * static_cast<std::size_t>(std::abs(count));
        out.emplace_back(gl.begin() + static_cast<std::ptrdiff_t>(at),
                         gl.begin() + static_cast<std::ptrdiff_t>(at + 4 * words));
        at += 4 * words;
    }
    return out;
}

// Hardpoints and the other hidden surfaces lose their triangles and GL commands; vertices and
// texture coordinates stay.
TEST(PortModel, HiddenSurfacesAreLeftOut) {
    model_maker::ModelShape shape;
    shape.vertices = 30;
    shape.triangles = 21;
    shape.commands = 6;
    shape.skins = {"skins/a.wal"};
    // s_body is drawn, and hp_gun and nd_box are expected hidden. Of the 21 triangles, 7 are drawn
    // and 14 hidden.
    shape.surfaces = {{"s_body", 0, 0, 64, 32, 1}, {"hp_gun", 0x40, 0, 64, 32, 1}, {"nd_box", 1, 0, 64, 32, 1}};
    const Bytes dkm = model_maker::make_model(shape);
    // A PortSkin size of 0 by 0 counts as unknown, so the header falls back to the surface
    // record's 64 by 32.
    const PortedModel p = models::port_model(dkm.data(), dkm.size(), {{"skins/a.tga", 0, 0}});
    expect_id_layout(p.md2);
    const Md2 port = pieces(p.md2), single = pieces(single_file(dkm));
    EXPECT_EQ(p.triangles, 7);
    EXPECT_EQ(p.hidden_triangles, 14);
    EXPECT_EQ(p.hidden_gl_commands, 4);
    EXPECT_EQ(port.h.num_tris, 7);
    Bytes drawn;
    // The drawn triangles are every third one from triangle 0, and their 12-byte records must
    // appear in the same order.
    for (std::size_t t = 0; t < 21; t += 3)
        drawn.insert(drawn.end(), single.tris.begin() + 12 * t, single.tris.begin() + 12 * t + 12);
    EXPECT_EQ(port.tris, drawn);
    const std::vector<Bytes> all = commands(single.gl), kept = commands(port.gl);
    ASSERT_EQ(all.size(), 6u);
    ASSERT_EQ(kept.size(), 2u);
    // Of the six commands, only the first and the fourth stay; hidden_gl_commands counts the four
    // dropped.
    EXPECT_EQ(kept[0], all[0]);
    EXPECT_EQ(kept[1], all[3]);
    EXPECT_EQ(port.st, single.st);
    EXPECT_EQ(port.h.num_xyz, 30);
    expect_frames_but_normals(port, single);
    // The image's size is unknown: the surface record's.
    EXPECT_EQ(port.h.skinwidth, 64);
    EXPECT_EQ(port.h.skinheight, 32);
}

// Triangles of two uv frames are 22 bytes, GL vertices five words: the first frame is taken.
TEST(PortModel, SeveralUvFramesGiveTheFirst) {
    model_maker::ModelShape shape;
    shape.vertices = 20;
    shape.triangles = 9;
    shape.commands = 3;
    shape.frames = 2;
    shape.skins = {"skins/a.wal"};
    shape.surfaces = {{"s_body", 0, 0, 256, 256, 2}};
    const Bytes dkm = model_maker::make_model(shape);
    const PortedModel p = models::port_model(dkm.data(), dkm.size(), {{"skins/a.tga", 256, 128}});
    const Md2 m = pieces(p.md2);
    const models::DkmHeader h = models::load_dkm_header(dkm.data());
    ASSERT_EQ(m.h.num_tris, 9);
    for (std::size_t t = 0; t < 9; ++t)
        EXPECT_TRUE(
            std::equal(m.tris.begin() + 12 * t, m.tris.begin() + 12 * t + 12, dkm.begin() + h.ofs_tris + 22 * t + 4))
            << t;
    // The DKM list by hand: count, two words, then (index, s0, t0, s1, t1) a vertex.
    std::size_t in = static_cast<std::size_t>(h.ofs_glcmds), out = 0;
    for (int c = 0; c < 3; ++c) {
        const std::int32_t count = get_i32(dkm, in);
        ASSERT_EQ(get_i32(m.gl, out), count);
        in += 12, out += 4;
        // A DKM vertex is 20 bytes and becomes 12 MD2 bytes, reordered to s, t, then index, with
        // the second uv frame dropped.
        for (int v = 0; v < std::abs(count); ++v, in += 20, out += 12) {
            EXPECT_EQ(get_i32(m.gl, out), get_i32(dkm, in + 4));      // s of the first frame
            EXPECT_EQ(get_i32(m.gl, out + 4), get_i32(dkm, in + 8));  // t
            EXPECT_EQ(get_i32(m.gl, out + 8), get_i32(dkm, in));      // the vertex index
        }
    }
    // The list ends with one zero word and nothing after it.
    EXPECT_EQ(get_i32(m.gl, out), 0);
    EXPECT_EQ(out + 4, m.gl.size());
    // The PortSkin's 256 by 128 wins over the surface record's 256 by 256.
    EXPECT_EQ(m.h.skinwidth, 256);
    EXPECT_EQ(m.h.skinheight, 128);
    ASSERT_EQ(p.differences.size(), 1u);
    EXPECT_NE(p.differences[0].find("2 uv frames"), std::string::npos) << p.differences[0];
}

// Matches any part of any difference line, so the tests can check key phrases rather than whole
// lines.
bool says(const PortedModel& p, const std::string& part) {
    for (const std::string& line : p.differences)
        if (line.find(part) != std::string::npos) return true;
    return false;
}

// A head and a body skin drawn at once: the first, and the words for what Quake 2 shows.
TEST(PortModel, TwoSkinsAtOnceAndWhatQuake2CannotDraw) {
    model_maker::ModelShape shape;
    shape.vertices = 20;
    shape.triangles = 12;
    shape.skins = {"skins/hiro_bod_1.bmp", "skins/hiro_head_1.bmp"};
    // s_head alone uses skin 0. s_body, the first surface, and the three special surfaces use skin
    // 1, and hp_chrome is hidden.
    shape.surfaces = {{"s_body", 0, 1, 256, 256, 1},         {"s_head", 0x80, 0, 128, 128, 1},
                      {"s_chrome_visor", 0, 1, 256, 256, 1}, {"s_glass33", 0, 1, 256, 256, 1},
                      {"s_eyes_bright", 0, 1, 256, 256, 1},  {"hp_chrome", 0x200, 0, 8, 8, 1}};
    const Bytes dkm = model_maker::make_model(shape);
    const PortedModel p = models::port_model(dkm.data(), dkm.size(),
                                             {{"skins/hiro_bod_1.tga", 512, 256}, {"skins/hiro_head_1.tga", 0, 0}});
    const Md2 m = pieces(p.md2);
    // The drawn skin is 1, the skin of the first surface s_body, and both skin records are still
    // written.
    EXPECT_EQ(p.drawn_skin, 1);
    EXPECT_EQ(m.h.num_skins, 2);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(m.skins.data() + 64)), "skins/hiro_head_1.tga");
    // The drawn skin's image has no size: the record of the first surface that draws it.
    EXPECT_EQ(m.h.skinwidth, 256);
    EXPECT_EQ(m.h.skinheight, 256);
    EXPECT_TRUE(says(p, "2 skins at once")) << p.differences[0];
    EXPECT_TRUE(says(p, "skins/hiro_head_1.tga on s_body"));
    EXPECT_TRUE(says(p, "surface s_chrome_visor: the game draws it with an environment map"));
    EXPECT_TRUE(says(p, "surface s_glass33: the game draws it 33 % translucent"));
    EXPECT_TRUE(says(p, "surface s_eyes_bright: the game draws it full bright"));
    EXPECT_TRUE(says(p, "Quake 2 draws skin 0 unless the entity's skinnum is 1"));
    // A hidden surface gets no line about how it would be drawn.
    EXPECT_FALSE(says(p, "hp_chrome")) << "a hidden surface is not drawn by the game either";
    EXPECT_EQ(p.hidden_triangles, 2);
}

TEST(PortModel, AtMost32SkinRecordsAndNoneWithoutSkins) {
    const Bytes dkm = test_support::three_vertex_model(2);
    std::vector<PortSkin> many;
    // 40 names are given, but the MD2 keeps 32, so record 31 is the last one written.
    for (int k = 0; k < 40; ++k) many.push_back({"skins/s" + std::to_string(k) + ".tga", 64, 64});
    const PortedModel p = models::port_model(dkm.data(), dkm.size(), many);
    expect_id_layout(p.md2);
    const Md2 m = pieces(p.md2);
    EXPECT_EQ(m.h.num_skins, 32);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(m.skins.data() + 31 * 64)), "skins/s31.tga");
    EXPECT_TRUE(says(p, "names 40 skins; Quake 2 takes the first 32"));
    // With an empty skin list there are no skin records, the width is 256, and a difference line
    // says so.
    const PortedModel none = models::port_model(dkm.data(), dkm.size(), {});
    expect_id_layout(none.md2);
    EXPECT_EQ(models::load_md2_header(none.md2.data()).num_skins, 0);
    EXPECT_EQ(models::load_md2_header(none.md2.data()).skinwidth, 256);
    EXPECT_TRUE(says(none, "names no skin"));
}

// The worked trace of the single-file conversion, in id's order: 68 + 64 + 12 + 12 + 104 + 44.
TEST(PortModel, TheThreeVertexModel) {
    // 68 header bytes plus one 64-byte skin record give 132. Three 4-byte texture coordinates give
    // 144, and one 12-byte triangle gives 156. Two frames of 40 + 4 * 3 = 52 bytes give 260. Then
    // 11 GL words give 304: one command of three vertices (1 + 9 words) and the closing zero.
    for (const std::int32_t version : {1, 2}) {
        const Bytes dkm = test_support::three_vertex_model(version);
        const PortedModel p = models::port_model(dkm.data(), dkm.size(), one_skin());
        const models::Md2Header h = models::load_md2_header(p.md2.data());
        EXPECT_EQ(h.ofs_skins, 68);
        EXPECT_EQ(h.ofs_st, 132);
        EXPECT_EQ(h.ofs_tris, 144);
        EXPECT_EQ(h.ofs_frames, 156);
        EXPECT_EQ(h.ofs_glcmds, 260);
        EXPECT_EQ(h.ofs_end, 304);
        EXPECT_EQ(p.md2.size(), 304u);
    }
}

// What the single-file conversion refuses, the port refuses alike: kind and message.
TEST(PortModel, FailsAsTheSingleFileConversion) {
    const Bytes good = test_support::three_vertex_model(2);
    std::vector<Bytes> damaged;
    // Truncations at every seventh length from 0, the empty input included.
    for (std::size_t cut = 0; cut < good.size(); cut += 7) damaged.emplace_back(good.begin(), good.begin() + cut);
    // Each header word takes a negative value, a large one and the largest int32.
    for (const char* word : {"num_xyz", "num_tris", "num_st", "num_frames", "num_glcmds", "framesize", "ofs_tris",
                             "ofs_st", "ofs_frames", "ofs_glcmds"})
        for (const std::int32_t value : {-1, 1 << 20, 2147483647}) {
            Bytes b = good;
            test_support::set_dkm_word(b, word, value);
            damaged.push_back(b);
        }
    Bytes overflow = good;
    put_u32(overflow, test_support::frame_scale_at(good, 1, 0), test_support::float_bits(4.3e37f));
    damaged.push_back(overflow);
    Bytes runaway = good;
    // The first GL count is set to 5. Five vertices need 1 + 15 = 16 words, but the list holds 11.
    put_u32(runaway, static_cast<std::size_t>(test_support::dkm_word(good, "ofs_glcmds")), 5);
    damaged.push_back(runaway);
    for (const Bytes& model : damaged) {
        // "converted" stands for no exception, so a model that one conversion accepts and the
        // other refuses also fails the comparison.
        std::string single = "converted", port = "converted";
        try {
            single_file(model);
        } catch (const models::Error& e) {
            single = std::string(e.kind()) + ": " + e.what();
        }
        try {
            models::port_model(model.data(), model.size(), one_skin());
        } catch (const models::Error& e) {
            port = std::string(e.kind()) + ": " + e.what();
        }
        EXPECT_EQ(port, single) << model.size();
    }
}

// "To many vertices" ends the list as it does for the single-file conversion, and the loaders'
// rules are the single-file command's.
TEST(PortModel, TheGlLimitAndTheLoadersRules) {
    Bytes dkm = test_support::three_vertex_model(2);  // its triangle's indices lie outside its vertices
    // With a first count of 1025, the console line "To many vertices" ends the GL list, as it does
    // in the single-file conversion.
    put_u32(dkm, static_cast<std::size_t>(test_support::dkm_word(dkm, "ofs_glcmds")), 1025);
    const PortedModel p = models::port_model(dkm.data(), dkm.size(), one_skin());
    const test_support::Converted single = test_support::convert(dkm);
    EXPECT_EQ(pieces(p.md2).gl, pieces(single.md2).gl);
    ASSERT_EQ(p.console_lines, (std::vector<std::string>{"To many vertices"}));
    // A StreamConsole over an empty input and a collected output lets the in-memory conversion run
    // without a user and fill facts.
    std::ostringstream out;
    std::istringstream in;
    models::StreamConsole console(out, in);
    models::Md2Facts facts;
    models::convert_model_in_memory(dkm.data(), dkm.size(), {}, console, &facts);
    std::vector<velmora_rule> expected, got;
    for (const auto& w : models::quake2_rule_warnings(facts)) expected.push_back(w.rule);
    for (const auto& w : p.warnings) got.push_back(w.rule);
    // A non-empty expected list keeps the equality below from passing trivially.
    EXPECT_FALSE(expected.empty());
    EXPECT_EQ(got, expected);
}

// A surface list that cannot be there is taken as none, as the single-file conversion never
// reads it; a triangle that names no surface is refused.
TEST(PortModel, SurfaceListsThatCannotBe) {
    Bytes dkm = test_support::three_vertex_model(2);
    // The header words at bytes 48 and 72 are set so that the surface list falls outside the file.
    // The port must then take no surfaces, keep every triangle as the single-file conversion does,
    // and add a difference line.
    put_u32(dkm, 48, 3);
    put_u32(dkm, 72, 100000);
    const PortedModel p = models::port_model(dkm.data(), dkm.size(), one_skin());
    EXPECT_EQ(pieces(p.md2).tris, pieces(single_file(dkm)).tris);
    EXPECT_TRUE(says(p, "surface list lies outside"));

    model_maker::ModelShape shape;
    shape.surfaces = {{"s_body", 0, 0, 256, 256, 1}};
    Bytes named = model_maker::make_model(shape);
    // The word at byte 60 locates the triangles. Setting the first triangle's first 16-bit field
    // to 4, with only one surface, must throw EInvalidModel; the second field set to 0 must throw
    // too.
    models::store_u16_le(&named[static_cast<std::size_t>(get_i32(named, 60))], 4);
    EXPECT_THROW(models::port_model(named.data(), named.size(), one_skin()), models::EInvalidModel);
    Bytes no_uv = model_maker::make_model(shape);
    models::store_u16_le(&no_uv[static_cast<std::size_t>(get_i32(no_uv, 60)) + 2], 0);
    EXPECT_THROW(models::port_model(no_uv.data(), no_uv.size(), one_skin()), models::EInvalidModel);
}

}  // namespace

namespace {

// The model maker's game: every entry sound, every second compressed, each model ported with
// its hardpoint left out, its high normals replaced and its one WAL skin.
TEST(PortModel, TheModelMakersGame) {
    const std::vector<model_maker::GameArchive> game = model_maker::make_game(6, 2, 1);
    // make_game(6, 2, 1) must give two archives of six entries each, the second named pak1.pak.
    ASSERT_EQ(game.size(), 2u);
    EXPECT_EQ(game[1].name, "pak1.pak");
    std::size_t models_seen = 0;
    for (const auto& archive : game) {
        const Bytes& file = archive.bytes;
        const models::ArchiveHeader h =
            models::load_archive_header(file.data(), static_cast<std::int64_t>(file.size()));
        const models::ArchiveDirectory d =
            models::read_archive_directory(h, file.data() + h.dirofs, static_cast<std::int64_t>(file.size()));
        EXPECT_TRUE(d.refused.empty());
        ASSERT_EQ(d.entries.size(), 6u);
        for (std::size_t i = 0; i < d.entries.size(); ++i) {
            const models::ArchiveEntry& e = d.entries[i];
            // Entries at even positions must be compressed.
            EXPECT_EQ(e.compressed(), i % 2 == 0) << e.name;
            const Bytes bytes =
                models::decode_entry(e, file.data() + e.filepos, static_cast<std::size_t>(e.stored_size()));
            // An entry whose name ends in .wal is a skin and must decode as an image at least 64
            // wide; any other entry is ported as a model.
            if (e.name.size() > 4 && e.name.compare(e.name.size() - 4, 4, ".wal") == 0) {
                const models::Image skin = models::decode_image(models::ImageFormat::Wal, bytes.data(), bytes.size());
                EXPECT_GE(skin.width, 64);
                continue;
            }
            ++models_seen;
            const std::vector<std::string> skins = models::read_model_skins(bytes.data(), bytes.size());
            ASSERT_EQ(skins.size(), 1u);
            EXPECT_EQ(skins[0].compare(0, 8, "skins/m_"), 0) << skins[0];
            // One 64 by 64 placeholder skin is enough here; the checks are on hidden triangles,
            // replaced normals and layout.
            const PortedModel p = models::port_model(bytes.data(), bytes.size(), {{"skins/x.tga", 64, 64}});
            EXPECT_GT(p.hidden_triangles, 0);
            EXPECT_GT(p.normals_replaced, 0);
            EXPECT_GE(p.vertices, 200);
            expect_id_layout(p.md2);
        }
    }
    // Six of the twelve entries across both archives must be models.
    EXPECT_EQ(models_seen, 6u);
}

}  // namespace
