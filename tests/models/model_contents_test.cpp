/*
 * Tests read_model_contents, which takes a model's skin names and surface records out of its bytes
 * after checking that each list lies inside the buffer. The file also tests surface_hidden and the
 * VERTEX_NORMALS table. The model is built by hand: an 80-byte header, then 64-byte skin names,
 * then 52-byte surface records. Each surface record holds a 32-byte name followed by flags, skin
 * index, width, height and uv frame count at 32, 36, 40, 44 and 48.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <set>
#include <string>
#include <tuple>

#include "port.h"
#include "test_support.h"

namespace {

using test_support::Bytes;
using test_support::put_i32;

// Byte offsets within the header of the skin count and offset and the surface count and offset.
constexpr std::size_t NUM_SKINS = 24, NUM_SURFACES = 48, OFS_SKINS = 52, OFS_SURFACES = 72;

// A header with two skin names behind it and three surfaces behind them.
Bytes model_with_contents() {
    // 364 bytes in all: skin names at 80 and 144, and surfaces at 208, 260 and 312.
    Bytes m(80 + 2 * 64 + 3 * 52, 0);
    put_i32(m, 4, 2);
    put_i32(m, NUM_SKINS, 2);
    put_i32(m, OFS_SKINS, 80);
    put_i32(m, NUM_SURFACES, 3);
    put_i32(m, OFS_SURFACES, 80 + 128);
    std::memcpy(&m[80], "skins/hiro_bod_1.wal", 20);
    std::memset(&m[80 + 64], 'h', 64);  // a name of 64 bytes with no NUL
    const struct {
        const char* name;
        std::int32_t flags, skin, w, h, uv;
    } surfaces[] = {{"s_body", 0, 0, 256, 128, 1}, {"hp_gun", 0x40, 1, 64, 64, 1}, {"s_head", 0x80, 1, 128, 128, 2}};
    for (std::size_t i = 0; i < 3; ++i) {
        const std::size_t at = 80 + 128 + 52 * i;
        std::memcpy(&m[at], surfaces[i].name, std::strlen(surfaces[i].name));
        put_i32(m, at + 32, surfaces[i].flags);
        put_i32(m, at + 36, surfaces[i].skin);
        put_i32(m, at + 40, surfaces[i].w);
        put_i32(m, at + 44, surfaces[i].h);
        put_i32(m, at + 48, surfaces[i].uv);
    }
    return m;
}

TEST(ModelContents, ReadsTheSkinListAndTheSurfaces) {
    const Bytes m = model_with_contents();
    const models::ModelContents c = models::read_model_contents(m.data(), m.size());
    EXPECT_EQ(c.version, 2);
    ASSERT_EQ(c.skins.size(), 2u);
    EXPECT_EQ(c.skins[0], "skins/hiro_bod_1.wal");
    // A name that fills all 64 bytes comes back whole, with no terminator needed.
    EXPECT_EQ(c.skins[1], std::string(64, 'h'));
    ASSERT_EQ(c.surfaces.size(), 3u);
    EXPECT_EQ(c.surfaces[0].name, "s_body");
    EXPECT_EQ(c.surfaces[0].skinwidth, 256);
    EXPECT_EQ(c.surfaces[0].skinheight, 128);
    EXPECT_EQ(c.surfaces[1].name, "hp_gun");
    EXPECT_EQ(c.surfaces[1].flags, 0x40);
    EXPECT_EQ(c.surfaces[2].skinindex, 1);
    EXPECT_EQ(c.surfaces[2].num_uvframes, 2);
}

TEST(ModelContents, NoListsInAModelWithoutThem) {
    Bytes m(80, 0);
    put_i32(m, OFS_SKINS, 1 << 30);  // an offset of an empty list is never used
    const models::ModelContents c = models::read_model_contents(m.data(), m.size());
    EXPECT_TRUE(c.skins.empty());
    EXPECT_TRUE(c.surfaces.empty());
}

TEST(ModelContents, RefusesListsOutsideTheFile) {
    const Bytes good = model_with_contents();
    const struct {
        std::size_t word;
        std::int32_t value;
    } lies[] = {{NUM_SKINS, -1},     {NUM_SKINS, 5},
                {OFS_SKINS, -4},     {OFS_SKINS, 2147483600},
                {NUM_SURFACES, 4},   {NUM_SURFACES, 2147483647},
                {OFS_SURFACES, 400}, {NUM_SURFACES, -2147483647 - 1}};
    // Each change gives a negative count or offset, or a list that runs past the 364 bytes. For
    // example, 5 skins need bytes 80 to 400, 4 surfaces end at 416, and surfaces that start at 400
    // begin after the end of the file.
    for (const auto& lie : lies) {
        Bytes m = good;
        put_i32(m, lie.word, lie.value);
        EXPECT_THROW(models::read_model_contents(m.data(), m.size()), models::EInvalidModel)
            << lie.word << " " << lie.value;
    }
    // Every length that is a multiple of 13, from 0 to 351, cuts the header or the last surface
    // short and is refused.
    for (std::size_t cut = 0; cut < good.size(); cut += 13)
        EXPECT_THROW(models::read_model_contents(good.data(), cut), models::EInvalidModel) << cut;
}

TEST(ModelContents, TheSurfacesTheGameNeverDraws) {
    const struct {
        const char* name;
        bool hidden;
    } cases[] = {{"s_head", false},
                 {"nd_chrome", true},
                 {"hp_gun", true},
                 {"s_remove", true},
                 {"remove_chrome", false},
                 {"shiny_remove", false},
                 {"s_body_bright", false},
                 {"ND_x", false},
                 {"x_nd_y", true},
                 {"hp", false},
                 {"", false},
                 {"chrome_hp_x", true}};
    // The cases show that matching is case sensitive (ND_x is drawn). nd and hp hide a surface
    // only when an underscore follows them, at the start of the name or after another underscore.
    // Of the names containing remove, only s_remove is hidden.
    for (const auto& c : cases) EXPECT_EQ(models::surface_hidden(c.name), c.hidden) << c.name;
}

// The table as Quake 2 has it: 162 unit normals, every one's opposite among them, the axes
// where its index says.
TEST(VertexNormals, AreQuake2sTable) {
    std::set<std::tuple<long, long, long>> seen;
    // Rounding each component to millionths lets near-equal floats share one key for the distinct
    // and opposite checks.
    const auto key = [](float x, float y, float z) {
        return std::make_tuple(std::lround(x * 1e6f), std::lround(y * 1e6f), std::lround(z * 1e6f));
    };
    for (const auto& n : models::VERTEX_NORMALS) {
        EXPECT_NEAR(std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]), 1.0, 1e-5);
        seen.insert(key(n[0], n[1], n[2]));
    }
    EXPECT_EQ(seen.size(), 162u);
    // Each normal's negation must also be in the table.
    for (const auto& n : models::VERTEX_NORMALS) EXPECT_EQ(seen.count(key(-n[0], -n[1], -n[2])), 1u);
    const struct {
        int index;
        float x, y, z;
    } known[] = {{0, -0.525731f, 0, 0.850651f},
                 {5, 0, 0, 1},
                 {32, 0, 1, 0},
                 {52, 1, 0, 0},
                 {84, 0, 0, -1},
                 {104, 0, -1, 0},
                 {143, -1, 0, 0},
                 {161, -0.688191f, -0.587785f, -0.425325f}};
    for (const auto& k : known) {
        EXPECT_FLOAT_EQ(models::VERTEX_NORMALS[k.index][0], k.x) << k.index;
        EXPECT_FLOAT_EQ(models::VERTEX_NORMALS[k.index][1], k.y) << k.index;
        EXPECT_FLOAT_EQ(models::VERTEX_NORMALS[k.index][2], k.z) << k.index;
    }
}

}  // namespace
