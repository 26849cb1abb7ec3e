/*
 * Tests the header step of the DKM to MD2 conversion. load_dkm_header reads the input words.
 * check_dkm_header refuses counts whose sections or output file could not be held in 32 bits, and
 * names the field and its value in the message. make_md2_header lays out the MD2 sections from
 * three inputs: the DKM counts, the skin settings and the number of words the GL list takes once
 * converted. store_md2_header writes that header as bytes. The worked headers show that each MD2
 * offset is the sum of the sections before it, with no rounding.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <limits>

#include "models.h"
#include "test_support.h"

namespace {

using models::DkmHeader;
using models::Md2Header;
using namespace test_support;

TEST(DkmHeader, FieldsAreReadAtTheirOffsets) {
    Bytes raw(80);
    // Word i holds 100 + i, so an expected value less 100 is the field's word index. For example,
    // version is word 1 at byte 4 and ofs_end is word 19 at byte 76. Words 0, 2 to 4, 12 and 18
    // are not checked.
    for (std::size_t i = 0; i < 20; ++i) put_i32(raw, 4 * i, static_cast<std::int32_t>(100 + i));
    const DkmHeader h = models::load_dkm_header(raw.data());
    EXPECT_EQ(h.version, 101);
    EXPECT_EQ(h.framesize, 105);
    EXPECT_EQ(h.num_skins, 106);
    EXPECT_EQ(h.num_xyz, 107);
    EXPECT_EQ(h.num_st, 108);
    EXPECT_EQ(h.num_tris, 109);
    EXPECT_EQ(h.num_glcmds, 110);
    EXPECT_EQ(h.num_frames, 111);
    EXPECT_EQ(h.ofs_skins, 113);
    EXPECT_EQ(h.ofs_st, 114);
    EXPECT_EQ(h.ofs_tris, 115);
    EXPECT_EQ(h.ofs_frames, 116);
    EXPECT_EQ(h.ofs_glcmds, 117);
    EXPECT_EQ(h.ofs_end, 119);
}

// A header of counts 3, 4, 2, 2 and a GL list that converts to 11 words, whose offsets
// are worked out by hand below.
Md2Header three_four_two_two(std::int32_t version) {
    DkmHeader dkm{};
    dkm.version = version;
    // A version 2 frame is 40 bytes plus 5 per vertex (55 for 3 vertices), and a version 1 frame
    // is 40 plus 4 per vertex (52). Both versions therefore give an output framesize of 52.
    dkm.framesize = version == 2 ? 55 : 52;
    dkm.num_skins = 3;
    dkm.num_xyz = 3;
    dkm.num_st = 4;
    dkm.num_tris = 2;
    dkm.num_glcmds = 13;
    dkm.num_frames = 2;
    // These input offsets and the three skins do not reach the output, which names one skin and
    // works out every offset afresh.
    dkm.ofs_skins = 1;
    dkm.ofs_st = 2;
    dkm.ofs_tris = 3;
    dkm.ofs_frames = 4;
    dkm.ofs_glcmds = 5;
    dkm.ofs_end = 6;
    return models::make_md2_header(dkm, models::SkinSettings{}, 11);
}

TEST(Md2Header, CountsThreeFourTwoTwoGiveTheSameHeaderForBothVersions) {
    for (std::int32_t version : {1, 2}) {
        SCOPED_TRACE(version);
        std::uint8_t raw[models::MD2_HEADER_SIZE];
        models::store_md2_header(raw, three_four_two_two(version));
        // Header 68 bytes; GL list 11 x 4 = 44, to 112; triangles 2 x 12 = 24, to 136; frames 2 x
        // 52 = 104, to 240; texture coordinates 4 x 4 = 16, to 256; one skin name of 64, to 320.
        // Default SkinSettings give the 256 x 256 skin size.
        const std::vector<std::int32_t> expected = {0x32504449, 8, 256, 256, 52,  1,   3,  4,  2,
                                                    11,         2, 256, 240, 112, 136, 68, 320};  // ident to ofs_end
        EXPECT_EQ(md2_header_words(Bytes(raw, raw + models::MD2_HEADER_SIZE)), expected);
        EXPECT_EQ(0, std::memcmp(raw, "IDP2", 4));
    }
}

TEST(Md2Header, SkinSizesComeFromTheSettingsUnchecked) {
    models::SkinSettings skin;
    skin.skinWidth = 0;
    skin.skinHeight = -5;
    const Md2Header md2 = models::make_md2_header(DkmHeader{}, skin, 1);
    EXPECT_EQ(md2.skinwidth, 0);
    EXPECT_EQ(md2.skinheight, -5);
}

TEST(Md2Header, FramesizeNotAMultipleOfFourIsKeptWithoutAlignment) {
    DkmHeader dkm{};
    dkm.version = 1;
    dkm.num_frames = 3;
    dkm.framesize = 53;
    dkm.num_st = 1;
    const Md2Header md2 = models::make_md2_header(dkm, models::SkinSettings{}, 1);
    EXPECT_EQ(md2.framesize, 53);
    // The 68-byte header plus one GL word gives 72, since there are no triangles. Three frames of
    // 53 add 159, one texture coordinate adds 4 and the skin name adds 64, so ofs_st and ofs_end
    // come out odd.
    EXPECT_EQ(md2.ofs_frames, 72);
    EXPECT_EQ(md2.ofs_st, 72 + 159);
    EXPECT_EQ(md2.ofs_skins, 72 + 159 + 4);
    EXPECT_EQ(md2.ofs_end, 72 + 159 + 4 + 64);
}

// Headers the conversion cannot hold, each refused with the field and its value named.
struct HeaderCase {
    const char* name;
    void (*change)(DkmHeader&);
    const char* names;  // text the message must hold
};
// Labels each parameterised case by its name in test output.
void PrintTo(const HeaderCase& c, std::ostream* os) { *os << c.name; }

// A version 2 header that passes check_dkm_header; each refused case changes one or two of its
// fields.
DkmHeader valid_header(std::int32_t version) {
    DkmHeader h{};
    h.version = version;
    h.num_xyz = 3;
    h.num_frames = 2;
    h.framesize = version == 2 ? 55 : 52;
    h.num_st = 3;
    h.num_tris = 1;
    h.num_glcmds = 13;
    return h;
}

constexpr std::int32_t MAX = std::numeric_limits<std::int32_t>::max();
constexpr std::int32_t MIN = std::numeric_limits<std::int32_t>::min();

// Worked limits: 39045158 frames of 55 bytes are 2147483690 bytes, while 39045157 frames are
// 2147483635. num_glcmds + 1 = 536870912 words of 4 bytes reach 2^31. 536870902 vertices make an
// output frame of 40 + 4 x 536870902 = 2147483648 bytes.
const HeaderCase REFUSED_V2[] = {
    {"negative num_xyz", [](DkmHeader& h) { h.num_xyz = -1; }, "num_xyz is -1"},
    {"negative num_st", [](DkmHeader& h) { h.num_st = MIN; }, "num_st is -2147483648"},
    {"negative num_tris", [](DkmHeader& h) { h.num_tris = -3; }, "num_tris is -3"},
    {"negative num_glcmds", [](DkmHeader& h) { h.num_glcmds = -1; }, "num_glcmds is -1"},
    {"negative num_frames", [](DkmHeader& h) { h.num_frames = -2; }, "num_frames is -2"},
    {"negative framesize", [](DkmHeader& h) { h.framesize = -40; }, "framesize is -40"},
    {"framesize below packed vertices", [](DkmHeader& h) { h.framesize = 54; }, "framesize 54"},
    {"GL buffer beyond 32 bits", [](DkmHeader& h) { h.num_glcmds = MAX; }, "num_glcmds + 1 2147483648"},
    {"GL buffer just beyond", [](DkmHeader& h) { h.num_glcmds = 536870911; }, "num_glcmds + 1 536870912"},
    {"triangles beyond 32 bits", [](DkmHeader& h) { h.num_tris = 134217728; }, "num_tris 134217728"},
    {"texcoords beyond 32 bits", [](DkmHeader& h) { h.num_st = 536870912; }, "num_st 536870912"},
    {"frames beyond 32 bits", [](DkmHeader& h) { h.num_frames = 39045158; }, "num_frames 39045158"},
    {"output frame size beyond 32 bits",
     [](DkmHeader& h) {
         h.num_frames = 0;
         h.num_xyz = 536870902;
     },
     "output framesize"},
    {"output file beyond 32 bits",
     [](DkmHeader& h) {
         // Each count passes on its own, but 536870911 output texture coordinates of 4 bytes
         // already make 2147483644 bytes. The 12-byte triangles and the 68-byte header push the
         // file past 2147483647.
         h.num_tris = 134217727;
         h.num_st = 536870911;
     },
     "output file"},
};

class CheckDkmHeader : public ::testing::TestWithParam<HeaderCase> {};

TEST_P(CheckDkmHeader, RefusesAHeaderOutsideWhatTheRunCanHold) {
    DkmHeader h = valid_header(2);
    // Starting from a valid header makes the changed field the only cause of refusal, and the
    // message must name it.
    GetParam().change(h);
    try {
        models::check_dkm_header(h);
        FAIL() << "accepted";
    } catch (const models::EInvalidModel& e) {
        EXPECT_NE(std::string(e.what()).find(GetParam().names), std::string::npos) << e.what();
    }
}

INSTANTIATE_TEST_SUITE_P(Fields, CheckDkmHeader, ::testing::ValuesIn(REFUSED_V2));

TEST(CheckDkmHeader, AcceptsTheEdgesOfTheDataModel) {
    const std::pair<const char*, void (*)(DkmHeader&)> accepted[] = {
        {"valid", [](DkmHeader&) {}},
        {"all zero",
         [](DkmHeader& h) {
             h = DkmHeader{};
             h.version = 2;
         }},
        {"no frames, so no frame size",
         [](DkmHeader& h) {
             h.num_frames = 0;
             // With no frames the frame size is not checked, so even the least int32 passes.
             h.framesize = MIN;
         }},
        {"larger framesize", [](DkmHeader& h) { h.framesize = 1000; }},
        {"exact framesize", [](DkmHeader& h) { h.framesize = 55; }},
        {"GL list near the 32-bit limit",
         [](DkmHeader& h) {
             h = DkmHeader{};
             h.version = 2;
             // A buffer of num_glcmds + 1 = 536870811 words is 2147483244 bytes, which is 403
             // under 2147483647.
             h.num_glcmds = 536870810;
         }},
    };
    for (const auto& [name, change] : accepted) {
        DkmHeader h = valid_header(2);
        change(h);
        EXPECT_NO_THROW(models::check_dkm_header(h)) << name;
    }
}

TEST(CheckDkmHeader, VersionOneFramesAreNotLookedInto) {
    // For version 1 the framesize is not compared with the vertex count, but a negative framesize
    // is still refused.
    DkmHeader h = valid_header(1);
    h.framesize = 3;  // smaller than its vertices: copied as it stands
    EXPECT_NO_THROW(models::check_dkm_header(h));
    h.framesize = -1;
    EXPECT_THROW(models::check_dkm_header(h), models::EInvalidModel);
}

TEST(CheckDkmHeader, TheOutputIsBoundedByTheConvertedGlListNotTheInputOne) {
    // 1.5 GiB of frames and a 600 MB GL section: too long for an MD2 file if the list stayed
    // as long, but a list that ends early makes a file well within the limit.
    DkmHeader h{};
    h.version = 1;
    h.framesize = 1 << 20;
    h.num_frames = 1536;
    h.num_glcmds = 150000000;
    EXPECT_NO_THROW(models::check_dkm_header(h)) << "the header alone does not say how long the list becomes";

    // With one GL word the file is 68 + 4 + 1536 x 2^20 + 64 = 1610612872 bytes, which is within
    // the limit. With 150000000 words it is 68 + 600000000 + 1610612736 + 64 = 2210612868, the
    // figure in the message.
    EXPECT_NO_THROW(models::make_md2_header(h, models::SkinSettings{}, 1));
    try {
        models::make_md2_header(h, models::SkinSettings{}, 150000000);
        FAIL() << "accepted";
    } catch (const models::EInvalidModel& e) {
        EXPECT_STREQ(e.what(), "Invalid model header: output file of 2210612868 bytes is beyond 2147483647");
    }
}

}  // namespace
