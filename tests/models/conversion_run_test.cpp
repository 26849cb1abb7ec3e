#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <sstream>

#include "model_maker.h"
#include "model_pieces.h"
#include "models.h"
#include "test_support.h"

namespace {

using namespace test_support;

// Records every read the run makes of its input; reads of nothing, which only try an
// offset, are left out.
class RecordingSource final : public models::ModelSource {
public:
    explicit RecordingSource(const Bytes& bytes) : inner_(bytes.data(), bytes.size()) {}
    void read_at(std::int64_t offset, std::uint8_t* destination, std::size_t size) override {
        if (size > 0) reads.emplace_back(offset, static_cast<std::int64_t>(size));
        inner_.read_at(offset, destination, size);
    }
    std::int64_t size() const override { return inner_.size(); }

    std::vector<std::pair<std::int64_t, std::int64_t>> reads;

private:
    models::MemorySource inner_;
};

class ByteSink final : public models::ModelSink {
public:
    void write_at(std::int64_t offset, const std::uint8_t* data, std::size_t size) override {
        writes.emplace_back(offset, static_cast<std::int64_t>(size));
        const auto at = static_cast<std::size_t>(offset);
        if (bytes.size() < at + size) bytes.resize(at + size);
        std::copy(data, data + size, bytes.begin() + static_cast<std::ptrdiff_t>(at));
    }
    Bytes bytes;
    std::vector<std::pair<std::int64_t, std::int64_t>> writes;
};

using Ranges = std::vector<std::pair<std::int64_t, std::int64_t>>;  // offset, size

struct RunResult {
    bool converted;
    Bytes md2;
    std::vector<std::string> lines;
    Ranges reads;
    Ranges writes;
    std::string left_on_stdin;
};

RunResult run(const Bytes& dkm, std::int32_t version, const std::string& stdin_text = "",
              const models::SkinSettings& skin = {}) {
    RecordingSource source(dkm);
    ByteSink sink;
    std::ostringstream out;
    std::istringstream in(stdin_text);
    models::StreamConsole console(out, in);
    RunResult r{};
    r.converted = models::convert_model(source, sink, version, skin, console);
    r.md2 = sink.bytes;
    r.lines = split_lines(out.str());
    r.reads = source.reads;
    r.writes = sink.writes;
    std::getline(in, r.left_on_stdin, '\0');
    return r;
}

using Lines = std::vector<std::string>;

Bytes slice(const Bytes& b, std::size_t from, std::size_t to) { return Bytes(b.begin() + from, b.begin() + to); }

// Each write lands once: together they tile the file from 0 to its end without a gap or an
// overlap, and the header comes last.
void expect_writes_tile_the_file(const Ranges& writes, std::int64_t file_size) {
    ASSERT_FALSE(writes.empty());
    EXPECT_EQ(writes.back(), (std::pair<std::int64_t, std::int64_t>{0, models::MD2_HEADER_SIZE}))
        << "the header is written last";
    Ranges sorted = writes;
    std::sort(sorted.begin(), sorted.end());
    std::int64_t end = 0;
    for (const auto& [offset, size] : sorted) {
        if (size == 0) continue;
        EXPECT_EQ(offset, end) << "a gap or an overlap at " << offset;
        end = offset + size;
    }
    EXPECT_EQ(end, file_size);
}

// The MD2 header of the three-vertex model, in file order: ident to ofs_end.
const std::vector<std::int32_t> THREE_VERTEX_HEADER = {0x32504449, 8, 256, 256, 52,  1,   3,  3,  1,
                                                       11,         2, 240, 228, 112, 124, 68, 304};

TEST(ConversionRun, VersionOneThreeVertexModel) {
    const Bytes dkm = three_vertex_model(1);
    ASSERT_EQ(dkm.size(), 264u);
    const RunResult r = run(dkm, 1);
    ASSERT_TRUE(r.converted);
    EXPECT_EQ(r.lines, Lines{});
    EXPECT_EQ(r.reads, (Ranges{{0, 80}, {212, 52}, {108, 104}, {92, 16}, {80, 12}}));
    ASSERT_EQ(r.md2.size(), 304u);
    EXPECT_EQ(md2_header_words(r.md2), THREE_VERTEX_HEADER);
    const auto gl = three_vertex_gl_words();
    const std::vector<std::uint32_t> expected_gl = {3, gl[4], gl[5], 7, gl[7], gl[8], 8, gl[10], gl[11], 9, 0};
    const auto ofs_glcmds = static_cast<std::size_t>(md2_word(r.md2, "ofs_glcmds"));
    for (std::size_t i = 0; i < expected_gl.size(); ++i)
        EXPECT_EQ(get_u32(r.md2, ofs_glcmds + 4 * i), expected_gl[i]) << i;
    const std::size_t triangle = triangle_index_xyz_at(dkm, 0);
    EXPECT_EQ(md2_section(r.md2, "ofs_tris", 12), slice(dkm, triangle, triangle + 12)) << "triangle";
    EXPECT_EQ(md2_section(r.md2, "ofs_frames", 104), dkm_section(dkm, "ofs_frames", 104)) << "frames byte for byte";
    EXPECT_EQ(md2_section(r.md2, "ofs_st", 12), dkm_section(dkm, "ofs_st", 12)) << "texture coordinates";
    const models::SkinSettings skin;
    EXPECT_EQ(md2_section(r.md2, "ofs_skins", 64), Bytes(skin.skinName, skin.skinName + 64));
    expect_writes_tile_the_file(r.writes, 304);
}

TEST(ConversionRun, VersionTwoThreeVertexModel) {
    const Bytes dkm = three_vertex_model(2);
    ASSERT_EQ(dkm.size(), 270u);
    const RunResult r = run(dkm, 2);
    ASSERT_TRUE(r.converted);
    EXPECT_EQ(r.lines, Lines{"Version 2: Possible loss of precision"});
    EXPECT_EQ(r.reads, (Ranges{{0, 80}, {218, 52}, {108, 110}, {92, 16}, {80, 12}}));
    ASSERT_EQ(r.md2.size(), 304u);
    EXPECT_EQ(md2_header_words(r.md2), THREE_VERTEX_HEADER);
    // Reckoned by hand from the model's bytes: scale (1 + f, 0.5, 2) times 2048/255,
    // 1024/255 and 2048/255 to the nearest float32, and the packed words 43424140 ...
    const std::uint32_t scales[2][3] = {{0x41008081, 0x40008081, 0x41808081}, {0x41808081, 0x40008081, 0x41808081}};
    const Bytes vertices[2] = {{0x43, 0x12, 0x28, 0x01, 0x48, 0x3A, 0xC8, 0x01, 0x4D, 0x62, 0x69, 0x01},
                               {0x53, 0x92, 0x2A, 0x01, 0x58, 0xBA, 0xCA, 0x01, 0x5D, 0xE2, 0x6B, 0x01}};
    for (std::size_t f = 0; f < 2; ++f) {
        const std::size_t out = static_cast<std::size_t>(md2_word(r.md2, "ofs_frames") +
                                                         md2_word(r.md2, "framesize") * f),
                          in = static_cast<std::size_t>(dkm_word(dkm, "ofs_frames") + dkm_word(dkm, "framesize") * f);
        const std::size_t header = models::FRAME_HEADER_SIZE;
        for (std::size_t axis = 0; axis < 3; ++axis)
            EXPECT_EQ(get_u32(r.md2, out + models::FRAME_SCALE + 4 * axis), scales[f][axis]) << f;
        EXPECT_EQ(slice(r.md2, out + models::FRAME_TRANSLATE, out + header),
                  slice(dkm, in + models::FRAME_TRANSLATE, in + header))
            << "translate and name, frame " << f;
        EXPECT_EQ(slice(r.md2, out + header, out + header + 12), vertices[f]) << "vertices, frame " << f;
    }
    EXPECT_EQ(md2_section(r.md2, "ofs_st", 12), dkm_section(dkm, "ofs_st", 12));
    expect_writes_tile_the_file(r.writes, 304);
}

// Models far larger than the run's buffers: a GL list that crosses many pieces with
// commands of up to 1024 vertices, frames smaller and larger than a piece. The output must
// be what the record conversions give on the whole sections at once, and each section must
// be read front to back, in the order GL commands, frames, triangles, texture coordinates,
// never past its end.
TEST(ConversionRun, LargeModelsStreamThroughTheBuffers) {
    struct Shape {
        std::int32_t version, frames, vertices, commands, command_vertices, padding;
    };
    const Shape shapes[] = {{1, 90, 3000, 600, 1024, 0},
                            {2, 60, 3000, 600, 1000, 3},
                            {2, 3, 70000, 20, 900, 0},  // one frame is 350 KB: more than a piece
                            {1, 2, 70000, 3, 10, 1}};
    for (const Shape& shape : shapes) {
        model_maker::ModelShape m;
        m.version = shape.version;
        m.frames = shape.frames;
        m.vertices = shape.vertices;
        m.triangles = 40000;  // 640 KB
        m.texcoords = 80000;  // 320 KB
        m.commands = shape.commands;
        m.command_vertices = shape.command_vertices;
        m.frame_padding = shape.padding;
        m.shuffled = true;
        const Bytes dkm = model_maker::make_model(m);
        SCOPED_TRACE("version " + std::to_string(shape.version) + ", " + std::to_string(dkm.size()) + " bytes");
        const RunResult r = run(dkm, shape.version);
        EXPECT_EQ(r.md2, whole_section_md2(dkm, {}));
        expect_writes_tile_the_file(r.writes, static_cast<std::int64_t>(r.md2.size()));

        const models::DkmHeader h = models::load_dkm_header(dkm.data());
        const Ranges sections = {{0, 80},
                                 {h.ofs_glcmds, 4 * std::int64_t{h.num_glcmds}},
                                 {h.ofs_frames, std::int64_t{h.framesize} * h.num_frames},
                                 {h.ofs_tris, 16 * std::int64_t{h.num_tris}},
                                 {h.ofs_st, 4 * std::int64_t{h.num_st}}};
        std::size_t section = 0;
        std::int64_t next = 0;  // no read of the section starts before the end of the one before
        for (const auto& [offset, size] : r.reads) {
            while (section < sections.size() && !(offset >= sections[section].first &&
                                                  offset + size <= sections[section].first + sections[section].second))
                if (++section < sections.size()) next = sections[section].first;
            ASSERT_LT(section, sections.size()) << "a read at " << offset << " of " << size << " bytes out of order";
            EXPECT_GE(offset, next) << "a read went back";
            next = offset + size;
        }
        EXPECT_EQ(section, sections.size() - 1) << "every section was read, the texture coordinates last";
    }
}

// A run reads pieces of the largest power of two within a 32nd of its input, from 64 KiB
// up to the buffers' whole size, so that a small model does not write every page of both
// buffers for a handful of pieces. The GL section (193 KB here) fills whole pieces, and so
// do version-1 frames, whose writes after the first start on multiples of the piece in the
// output; version-2 frames come as many whole frames of 15040 bytes as a piece holds.
TEST(ConversionRun, PiecesGrowWithTheInputUpToTheBuffers) {
    struct Case {
        std::int32_t version, frames;
        std::int64_t piece, largest_read;
    };
    const Case cases[] = {{1, 20, 65536, 65536},       // 431 KB: a 32nd is 13 KB, the smallest piece is 64 KiB
                          {1, 180, 65536, 65536},      // 2.4 MB: 72 KiB
                          {2, 200, 65536, 65536},      // 3.2 MB: 98 KiB
                          {1, 400, 131072, 131072},    // 5.1 MB: 160 KiB
                          {1, 1400, 262144, 262144},   // 17 MB: the whole buffer
                          {2, 1400, 262144, 255680}};  // 21 MB: 17 frames in the whole buffer
    for (const Case& c : cases) {
        model_maker::ModelShape m;
        m.version = c.version;
        m.frames = c.frames;
        m.vertices = 3000;
        m.triangles = 5000;
        m.texcoords = 2000;
        m.commands = 400;
        m.command_vertices = 40;
        const Bytes dkm = model_maker::make_model(m);
        SCOPED_TRACE("version " + std::to_string(c.version) + ", " + std::to_string(dkm.size()) + " bytes");
        const RunResult r = run(dkm, c.version);
        EXPECT_EQ(r.md2, whole_section_md2(dkm, {}));
        std::int64_t largest = 0;
        for (const auto& read : r.reads) largest = std::max(largest, read.second);
        EXPECT_EQ(largest, c.largest_read);
        if (c.version != 1) continue;
        const std::int64_t ofs_frames = md2_word(r.md2, "ofs_frames"),
                           frames_end = ofs_frames + std::int64_t{md2_word(r.md2, "framesize")} * c.frames;
        int unaligned = 0;
        for (const auto& [offset, size] : r.writes)
            if (offset > ofs_frames && offset < frames_end) unaligned += offset % c.piece != 0;
        EXPECT_EQ(unaligned, 0) << "frames written from a multiple of the piece on";
    }
}

TEST(ConversionRun, GlSectionWithoutItsClosingZeroEndsAtTheSection) {
    Bytes dkm = three_vertex_model(1);
    set_dkm_word(dkm, "num_glcmds", 12);
    const RunResult r = run(dkm, 1);
    EXPECT_EQ(r.reads[1], (std::pair<std::int64_t, std::int64_t>{212, 48}));
    EXPECT_EQ(r.md2, run(three_vertex_model(1), 1).md2);
}

TEST(ConversionRun, EmptyGlSectionGivesOneZeroWord) {
    Bytes dkm = three_vertex_model(1);
    set_dkm_word(dkm, "num_glcmds", 0);
    const RunResult r = run(dkm, 1);
    EXPECT_EQ(r.reads[1], (std::pair<std::int64_t, std::int64_t>{108, 104})) << "nothing of the GL section";
    EXPECT_EQ(md2_word(r.md2, "num_glcmds"), 1);
    EXPECT_EQ(md2_word(r.md2, "ofs_tris"), 72);
    EXPECT_EQ(get_u32(r.md2, static_cast<std::size_t>(md2_word(r.md2, "ofs_glcmds"))), 0u);
    EXPECT_EQ(r.md2.size(), 304u - 40u);
}

TEST(ConversionRun, EmptySectionsTakeNoRoom) {
    // Each count, and the section whose offset then equals the next one's.
    for (const auto& [count, section, next] :
         std::vector<std::tuple<std::string, std::string, std::string>>{{"num_st", "ofs_st", "ofs_skins"},
                                                                        {"num_tris", "ofs_tris", "ofs_frames"},
                                                                        {"num_frames", "ofs_frames", "ofs_st"}}) {
        Bytes dkm = three_vertex_model(2);
        set_dkm_word(dkm, count, 0);
        const RunResult r = run(dkm, 2);
        EXPECT_EQ(static_cast<std::int64_t>(r.md2.size()), md2_word(r.md2, "ofs_end"));
        EXPECT_EQ(md2_word(r.md2, section), md2_word(r.md2, next)) << count;
    }
}

TEST(ConversionRun, AllZeroHeaderGivesTheSmallestFile) {
    for (std::int32_t version : {1, 2}) {
        Bytes dkm(models::DKM_HEADER_SIZE, 0);
        set_dkm_word(dkm, "version", version);
        const RunResult r = run(dkm, version);
        ASSERT_EQ(r.md2.size(), 136u);
        EXPECT_EQ(md2_header_words(r.md2), (std::vector<std::int32_t>{0x32504449, 8, 256, 256, version == 2 ? 40 : 0, 1,
                                                                      0, 0, 0, 1, 0, 72, 72, 72, 72, 68, 136}));
    }
}

TEST(ConversionRun, WordsNeverReadLeaveTheOutputUnchanged) {
    for (std::int32_t version : {1, 2}) {
        const Bytes original = three_vertex_model(version);
        const Bytes expected = run(original, version).md2;
        const auto gl = static_cast<std::size_t>(dkm_word(original, "ofs_glcmds"));
        const auto triangle = static_cast<std::size_t>(dkm_word(original, "ofs_tris"));
        const auto frames = static_cast<std::size_t>(dkm_word(original, "ofs_frames"));
        const auto framesize = static_cast<std::size_t>(dkm_word(original, "framesize"));
        std::vector<std::size_t> unread = {1,
                                           2,
                                           3,  // the ident's other bytes
                                           triangle,
                                           triangle + 1,
                                           triangle + 2,
                                           triangle + 3,  // bytes 0-3
                                           gl + 4,
                                           gl + 8};  // GL words 1 and 2
        for (const char* word :
             {"ident", "word 8", "word 12", "word 16", "num_skins", "word 48", "ofs_skins", "word 72", "ofs_end"})
            unread.push_back(dkm_offset(word));
        // The fifth byte of each packed vertex, behind its position word.
        if (version == 2)
            for (std::size_t at : {frames + 44, frames + 49, frames + 54, frames + framesize + 54})
                unread.push_back(at);
        for (std::size_t at : unread) {
            Bytes dkm = original;
            dkm[at] ^= 0x5A;
            EXPECT_EQ(run(dkm, version).md2, expected) << "version " << version << " byte " << at;
        }
    }
}

TEST(ConversionRun, SectionOrderInTheInputDoesNotMatter) {
    // The three-vertex model with its sections rearranged and gaps between them.
    for (std::int32_t version : {1, 2}) {
        const Bytes dkm = three_vertex_model(version);
        const auto framesize = static_cast<std::size_t>(dkm_word(dkm, "framesize"));
        Bytes moved(dkm.begin(), dkm.begin() + models::DKM_HEADER_SIZE);
        const auto place = [&](const char* offset_word, std::size_t size) {
            moved.resize(moved.size() + 7, 0xCC);
            const Bytes section = dkm_section(dkm, offset_word, size);
            set_dkm_word(moved, offset_word, static_cast<std::int32_t>(moved.size()));
            moved.insert(moved.end(), section.begin(), section.end());
        };
        place("ofs_glcmds", 52);  // GL commands first
        place("ofs_st", 12);      // texture coordinates
        place("ofs_frames", 2 * framesize);
        place("ofs_tris", 16);  // triangles last
        EXPECT_EQ(run(moved, version).md2, run(dkm, version).md2) << version;
    }
}

TEST(ConversionRun, LargerVersionTwoFramesizeSkipsTheExtraBytes) {
    // Rebuild the three-vertex model with 9 spare bytes behind each frame's vertices.
    const Bytes dkm = three_vertex_model(2);
    const std::int32_t frames = dkm_word(dkm, "ofs_frames"), framesize = dkm_word(dkm, "framesize");
    Bytes padded(dkm.begin(), dkm.begin() + frames);
    for (std::int32_t f = 0; f < 2; ++f) {
        padded.insert(padded.end(), dkm.begin() + frames + framesize * f, dkm.begin() + frames + framesize * (f + 1));
        padded.insert(padded.end(), 9, static_cast<std::uint8_t>(0xA0 + f));
    }
    set_dkm_word(padded, "framesize", framesize + 9);
    set_dkm_word(padded, "ofs_glcmds", static_cast<std::int32_t>(padded.size()));
    padded.insert(padded.end(), dkm.begin() + dkm_word(dkm, "ofs_glcmds"), dkm.end());
    EXPECT_EQ(run(padded, 2).md2, run(dkm, 2).md2);
}

TEST(ConversionRun, VersionOneFramesKeepTheirPaddingAndFramesize) {
    Bytes dkm = three_vertex_model(1);
    set_dkm_word(dkm, "framesize", 50);  // two frames of 50 bytes: not a multiple of 4
    const RunResult r = run(dkm, 1);
    EXPECT_EQ(md2_word(r.md2, "framesize"), 50);
    EXPECT_EQ(md2_section(r.md2, "ofs_frames", 100), dkm_section(dkm, "ofs_frames", 100));
    EXPECT_EQ(md2_word(r.md2, "ofs_st"), 224) << "ofs_st follows without alignment";
}

TEST(ConversionRun, ARefusedGlCommandLeavesAValidFile) {
    Bytes dkm = three_vertex_model(1);
    put_i32(dkm, static_cast<std::size_t>(dkm_word(dkm, "ofs_glcmds")), 1025);  // the first command's count
    const RunResult r = run(dkm, 1);
    EXPECT_EQ(r.lines, Lines{"To many vertices"});
    EXPECT_EQ(md2_word(r.md2, "num_glcmds"), 1);
    EXPECT_EQ(get_u32(r.md2, static_cast<std::size_t>(md2_word(r.md2, "ofs_glcmds"))), 0u);
    EXPECT_EQ(static_cast<std::int64_t>(r.md2.size()), md2_word(r.md2, "ofs_end"));
}

TEST(ConversionRun, SkinRecordIsTheWholeSettingsField) {
    models::SkinSettings skin;
    skin.skinWidth = 128;
    skin.skinHeight = 64;
    models::set_skin_name(skin, "abc");
    const RunResult r = run(three_vertex_model(2), 2, "", skin);
    EXPECT_EQ(md2_word(r.md2, "skinwidth"), 128);
    EXPECT_EQ(md2_word(r.md2, "skinheight"), 64);
    EXPECT_EQ(md2_section(r.md2, "ofs_skins", 64), Bytes(skin.skinName, skin.skinName + 64));
    EXPECT_EQ(r.md2[static_cast<std::size_t>(md2_word(r.md2, "ofs_skins")) + 5], 'e')
        << "the tail of the default name goes along";
}

TEST(ConversionRun, AnotherVersionInTheHeaderPrintsWaitsAndWritesNothing) {
    Bytes dkm = three_vertex_model(1);
    set_dkm_word(dkm, "version", 7);
    const RunResult r = run(dkm, 1, "first\nsecond\n");
    EXPECT_FALSE(r.converted);
    EXPECT_EQ(r.lines, Lines{"Wrong model version: 7"});
    EXPECT_EQ(r.left_on_stdin, "second\n") << "exactly one line is read";
    EXPECT_TRUE(r.md2.empty());
    set_dkm_word(dkm, "version", -3);
    EXPECT_EQ(run(dkm, 2).lines, Lines{"Wrong model version: -3"}) << "and at the end of input it goes on";
}

struct BrokenCase {
    const char* name;
    const char* field;  // the header word set to value
    std::int32_t value;
    const char* message;
};
void PrintTo(const BrokenCase& c, std::ostream* os) { *os << c.name; }

const BrokenCase BROKEN[] = {
    {"GL section past the end", "ofs_glcmds", 250, "Read beyond end of file"},
    {"frames past the end", "ofs_frames", 200, "Read beyond end of file"},
    {"triangles past the end", "ofs_tris", 264, "Read beyond end of file"},
    {"texcoords far past the end", "ofs_st", 2147483647, "Read beyond end of file"},
    {"negative GL offset", "ofs_glcmds", -4, "I/O error 22"},
    {"lying triangle count", "num_tris", 1000, "Read beyond end of file"},
};

class BrokenSection : public ::testing::TestWithParam<BrokenCase> {};

TEST_P(BrokenSection, FailsWithTheErrorOfItsRead) {
    Bytes dkm = three_vertex_model(1);
    set_dkm_word(dkm, GetParam().field, GetParam().value);
    try {
        run(dkm, 1);
        FAIL() << "converted";
    } catch (const models::EInOutError& e) {
        EXPECT_STREQ(e.what(), GetParam().message);
    }
}

INSTANTIATE_TEST_SUITE_P(Sections, BrokenSection, ::testing::ValuesIn(BROKEN));

TEST(ConversionRun, ANegativeOffsetFailsEvenForAnEmptySection) {
    Bytes dkm = three_vertex_model(1);
    set_dkm_word(dkm, "ofs_st", -1);
    set_dkm_word(dkm, "num_st", 0);
    EXPECT_THROW(run(dkm, 1), models::EInOutError);
    set_dkm_word(dkm, "ofs_st", 100000);  // far behind the end, but nothing to read there
    EXPECT_NO_THROW(run(dkm, 1));
}

// The sections are read, and their failures raised, in the order GL commands, frames (each
// frame's scale in frame order), triangles, texture coordinates.
TEST(ConversionRun, FailuresComeInTheOrderTheSectionsAreRead) {
    // The places the rows put words at: header words by name, and in the model's frames
    // and GL list, these.
    const auto place = [](const Bytes& dkm, const std::string& name) -> std::size_t {
        if (name == "frame 0 scale x") return frame_scale_at(dkm, 0, 0);
        if (name == "frame 0 scale y") return frame_scale_at(dkm, 0, 1);
        if (name == "frame 1 scale x") return frame_scale_at(dkm, 1, 0);
        if (name == "first GL count") return static_cast<std::size_t>(dkm_word(dkm, "ofs_glcmds"));
        return dkm_offset(name);
    };
    struct Case {
        const char* name;
        std::vector<std::pair<std::string, std::uint32_t>> words;  // (place, value) put into the version-2 model
        const char* kind;
    };
    const std::uint32_t overflow = float_bits(4.23691424e37f), signalling = 0x7FA00000u;
    const Case cases[] = {
        {"overflow before triangles past the end", {{"frame 1 scale x", overflow}, {"ofs_tris", 100000}}, "EOverflow"},
        {"overflow before texcoords past the end", {{"frame 0 scale x", overflow}, {"ofs_st", 100000}}, "EOverflow"},
        {"frame 0 before frame 1", {{"frame 0 scale y", signalling}, {"frame 1 scale x", overflow}}, "EInvalidOp"},
        {"x before y", {{"frame 0 scale x", overflow}, {"frame 0 scale y", signalling}}, "EOverflow"},
        {"frames past the end before their scale", {{"ofs_frames", 200}, {"frame 0 scale x", overflow}}, "EInOutError"},
        {"a runaway GL list before frames past the end", {{"first GL count", 5}, {"ofs_frames", 200}}, "EInvalidModel"},
        {"GL past the end before a frame's overflow",
         {{"ofs_glcmds", 250}, {"frame 0 scale x", overflow}},
         "EInOutError"},
    };
    for (const Case& c : cases) {
        Bytes dkm = three_vertex_model(2);
        for (const auto& [at, value] : c.words) put_u32(dkm, place(dkm, at), value);
        try {
            run(dkm, 2);
            ADD_FAILURE() << c.name << ": converted";
        } catch (const models::Error& e) {
            EXPECT_STREQ(e.kind(), c.kind) << c.name << ": " << e.what();
        }
    }
}

// A section that is not in the file ends the run at its turn; until then the sections before
// it are read and converted as ever, but nothing is written where the lying counts place
// the output's sections, gigabytes out.
TEST(ConversionRun, ALyingHeaderWritesNothingPastTheGlList) {
    Bytes dkm = three_vertex_model(2);
    set_dkm_word(dkm, "num_tris", 100000000);  // 1.6 GB of triangles in a file of 270 bytes
    RecordingSource source(dkm);
    ByteSink sink;
    std::ostringstream out;
    std::istringstream in;
    models::StreamConsole console(out, in);
    EXPECT_THROW(models::convert_model(source, sink, 2, models::SkinSettings{}, console), models::EInOutError);
    EXPECT_EQ(sink.writes, (Ranges{{68, 44}})) << "the GL list alone, which comes before the frames are placed";
    EXPECT_EQ(source.reads, (Ranges{{0, 80}, {218, 52}, {108, 110}})) << "the frames are still read and converted";
    put_u32(dkm, frame_scale_at(dkm, 1, 0), float_bits(4.23691424e37f));  // and their failures still come first
    RecordingSource again(dkm);
    EXPECT_THROW(models::convert_model(again, sink, 2, models::SkinSettings{}, console), models::EOverflow);
}

TEST(ConversionRun, TriangleKeepsBytesFourToFifteen) {
    std::uint8_t source[16], destination[12];
    for (int i = 0; i < 16; ++i) source[i] = static_cast<std::uint8_t>(i);
    models::convert_triangle(source, destination);
    for (int i = 0; i < 12; ++i) EXPECT_EQ(destination[i], i + 4);
}

}  // namespace
