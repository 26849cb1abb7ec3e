// What Velmora writes, read back as MD2 readers read it: by assimp, the reader that tools
// and engines build on, and by a small reader of this suite's own that walks every word.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <regex>
#include <set>
#include <sstream>

#include "byte_order.h"
#include "model_maker.h"
#include "test_support.h"

namespace {

using namespace test_support;
using model_maker::ModelShape;

float as_float(std::uint32_t bits) {
    float f;
    std::memcpy(&f, &bits, 4);
    return f;
}

struct Box {
    double low[3] = {1e300, 1e300, 1e300};
    double high[3] = {-1e300, -1e300, -1e300};
    void add(const double p[3]) {
        for (int a = 0; a < 3; ++a) {
            low[a] = std::min(low[a], p[a]);
            high[a] = std::max(high[a], p[a]);
        }
    }
};

// Vertex v of frame f of the DKM input, in model units.
void dkm_position(const Bytes& dkm, std::int32_t f, std::int32_t v, double p[3]) {
    const std::int32_t version = dkm_word(dkm, "version"), framesize = dkm_word(dkm, "framesize"),
                       ofs_frames = dkm_word(dkm, "ofs_frames");
    const std::size_t frame = static_cast<std::size_t>(ofs_frames) + static_cast<std::size_t>(f) * framesize;
    std::uint32_t q[3];
    if (version == 2) {
        const std::uint32_t w = get_u32(dkm, frame + 40 + 5 * static_cast<std::size_t>(v));
        q[0] = w >> 21, q[1] = (w >> 11) & 1023, q[2] = w & 2047;
    } else {
        for (int a = 0; a < 3; ++a) q[a] = dkm[frame + 40 + 4 * static_cast<std::size_t>(v) + a];
    }
    for (int a = 0; a < 3; ++a)
        p[a] = q[a] * double(as_float(get_u32(dkm, frame + 4 * a))) + as_float(get_u32(dkm, frame + 12 + 4 * a));
}

// The suite's own MD2 reader: checks the whole file against its input and fails the test
// at the first word that is wrong.
void check_md2(const Bytes& md2, const Bytes& dkm, const std::string& skin_name) {
    ASSERT_GE(md2.size(), 68u);
    EXPECT_EQ(0, std::memcmp(md2.data(), "IDP2", 4));
    EXPECT_EQ(md2_word(md2, "version"), 8);
    const std::int32_t framesize = md2_word(md2, "framesize"), num_skins = md2_word(md2, "num_skins"),
                       num_xyz = md2_word(md2, "num_xyz"), num_st = md2_word(md2, "num_st"),
                       num_tris = md2_word(md2, "num_tris"), num_glcmds = md2_word(md2, "num_glcmds"),
                       num_frames = md2_word(md2, "num_frames"), ofs_skins = md2_word(md2, "ofs_skins"),
                       ofs_st = md2_word(md2, "ofs_st"), ofs_tris = md2_word(md2, "ofs_tris"),
                       ofs_frames = md2_word(md2, "ofs_frames"), ofs_glcmds = md2_word(md2, "ofs_glcmds"),
                       ofs_end = md2_word(md2, "ofs_end");
    const std::int32_t version = dkm_word(dkm, "version");
    EXPECT_EQ(num_skins, 1);
    EXPECT_EQ(num_xyz, dkm_word(dkm, "num_xyz"));
    EXPECT_EQ(num_st, dkm_word(dkm, "num_st"));
    EXPECT_EQ(num_tris, dkm_word(dkm, "num_tris"));
    EXPECT_EQ(num_frames, dkm_word(dkm, "num_frames"));
    EXPECT_EQ(framesize, version == 2 ? 40 + 4 * num_xyz : dkm_word(dkm, "framesize"));
    // back to back, in the order header, GL, triangles, frames, texcoords, skin
    EXPECT_EQ(ofs_glcmds, 68);
    EXPECT_EQ(ofs_tris, ofs_glcmds + 4 * num_glcmds);
    EXPECT_EQ(ofs_frames, ofs_tris + 12 * num_tris);
    EXPECT_EQ(ofs_st, ofs_frames + num_frames * framesize);
    EXPECT_EQ(ofs_skins, ofs_st + 4 * num_st);
    EXPECT_EQ(ofs_end, ofs_skins + 64);
    ASSERT_EQ(static_cast<std::int64_t>(md2.size()), ofs_end);

    // GL commands: each vertex index names a vertex, and the 0 that ends the list is the
    // last word of the section.
    std::int64_t w = 0;
    for (;;) {
        ASSERT_LT(w, num_glcmds) << "the list runs past its section";
        const std::int32_t count = get_i32(md2, static_cast<std::size_t>(ofs_glcmds + 4 * w++));
        if (count == 0) break;
        for (std::int32_t k = 0; k < std::abs(count); ++k, w += 3) {
            ASSERT_LE(w + 3, num_glcmds);
            EXPECT_LT(get_u32(md2, static_cast<std::size_t>(ofs_glcmds + 4 * (w + 2))),
                      static_cast<std::uint32_t>(num_xyz));
        }
    }
    EXPECT_EQ(w, num_glcmds) << "the closing 0 is the section's last word";

    for (std::int32_t t = 0; t < num_tris; ++t)
        EXPECT_EQ(0, std::memcmp(&md2[ofs_tris + 12 * static_cast<std::size_t>(t)],
                                 &dkm[dkm_word(dkm, "ofs_tris") + 16 * static_cast<std::size_t>(t) + 4], 12));
    EXPECT_EQ(0, std::memcmp(&md2[ofs_st], &dkm[dkm_word(dkm, "ofs_st")], 4 * static_cast<std::size_t>(num_st)));

    // Frames: every vertex where the input puts it, within half a step of the new scale.
    for (std::int32_t f = 0; f < num_frames; ++f) {
        const std::size_t frame = static_cast<std::size_t>(ofs_frames) + static_cast<std::size_t>(f) * framesize;
        for (std::int32_t v = 0; v < num_xyz; ++v) {
            double expected[3];
            dkm_position(dkm, f, v, expected);
            for (int a = 0; a < 3; ++a) {
                const double scale = as_float(get_u32(md2, frame + 4 * a));
                const double got = md2[frame + 40 + 4 * static_cast<std::size_t>(v) + a] * scale +
                                   as_float(get_u32(md2, frame + 12 + 4 * a));
                // half a step, and the float32 rounding of the new scale carried over 255 steps
                const double tolerance = version == 2 ? scale / 2 + 255 * scale * 0x1p-23 : 1e-9;
                ASSERT_NEAR(got, expected[a], tolerance) << "frame " << f << " vertex " << v << " axis " << a;
            }
            if (version == 2) {
                EXPECT_EQ(md2[frame + 43 + 4 * static_cast<std::size_t>(v)], 1);
            }
        }
    }
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(&md2[ofs_skins])), skin_name);
}

struct AssimpInfo {
    int status;
    std::string log;
    long faces = -1;
    std::vector<std::string> textures;
    double low[3] = {}, high[3] = {};
};

AssimpInfo assimp_info(const std::string& dir, const std::string& md2_name) {
    // assimp 5.2 refuses a file whose last section ends exactly at the end of the file (it
    // tests offset + size >= file size), as every MD2's skin record does. A scratch copy
    // with one more byte loads; the file Velmora wrote stays as it is.
    Bytes copy = read_file(dir + "/" + md2_name);
    copy.push_back(0);
    write_file(dir + "/assimp-" + md2_name, copy);
    const Result r = run_program("assimp", dir, {"info", "assimp-" + md2_name, "-l"});
    AssimpInfo info;
    info.status = r.status;
    info.log = r.err;
    bool in_textures = false;
    for (const std::string& line : r.out) {
        info.log += line + "\n";
        std::smatch m;
        const std::regex point("(Minimum|Maximum) point +\\(([-0-9.e+]+) ([-0-9.e+]+) ([-0-9.e+]+)\\)");
        if (std::regex_search(line, m, std::regex("^Faces: +([0-9]+)"))) info.faces = std::stol(m[1]);
        if (std::regex_search(line, m, point)) {
            double* into = m[1] == "Minimum" ? info.low : info.high;
            for (int a = 0; a < 3; ++a) into[a] = std::stod(m[2 + a]);
        }
        if (line.rfind("Texture Refs:", 0) == 0) {
            in_textures = true;
        } else if (in_textures && std::regex_search(line, m, std::regex("^ +'(.*)'$"))) {
            info.textures.push_back(m[1]);
        } else {
            in_textures = false;
        }
    }
    return info;
}

bool assimp_available() { return std::system("command -v assimp > /dev/null 2>&1") == 0; }

// A real engine's MD2 loader: DarkPlaces loads the model and writes its first frame as
// Wavefront OBJ (positions as x, z, y; texture coordinates as s / width, 1 - t / height).
const char* const DARKPLACES = "/usr/games/darkplaces-server";

struct EngineModel {
    bool loaded = false;
    std::string log;
    std::vector<std::array<double, 3>> positions;
    std::vector<std::array<double, 2>> texcoords;
    std::vector<std::array<std::size_t, 3>> faces;  // OBJ vertex numbers from 1, for v and vt alike
};

EngineModel engine_load(const Bytes& md2) {
    ScratchDir base;
    for (const char* folder : {"id1", "id1/models", "home"}) mkdir(base.file(folder).c_str(), 0755);
    write_file(base.file("id1/models/m.md2"), md2);
    Options options;
    options.environment = {{"HOME", base.file("home")}};  // the engine writes under $HOME/.darkplaces
    const Result r = run_program(DARKPLACES, base.path(),
                                 {"-basedir", base.path(), "+modeldecompile", "models/m.md2", "+quit"}, options);
    EngineModel model;
    for (const std::string& line : r.out) model.log += line + "\n";
    model.log += r.err;
    const std::string obj = base.file("home/.darkplaces/id1/models/m_decompiled.obj");
    model.loaded = r.status == 0 && exists(obj);
    if (!model.loaded) return model;
    std::istringstream in(std::string(reinterpret_cast<const char*>(read_file(obj).data()), read_file(obj).size()));
    for (std::string line; std::getline(in, line);) {
        std::istringstream words(line);
        std::string tag;
        words >> tag;
        if (tag == "v") {
            std::array<double, 3> p{};
            words >> p[0] >> p[1] >> p[2];
            model.positions.push_back(p);
        } else if (tag == "vt") {
            std::array<double, 2> t{};
            words >> t[0] >> t[1];
            model.texcoords.push_back(t);
        } else if (tag == "f") {
            std::array<std::size_t, 3> f{};
            for (std::size_t& corner : f) {
                std::string triple;
                words >> triple;
                corner = std::stoul(triple.substr(0, triple.find('/')));
            }
            model.faces.push_back(f);
        }
    }
    return model;
}

bool engine_available() { return access(DARKPLACES, X_OK) == 0; }

// Every face corner the engine made, against what this suite's reader decodes from the
// bytes: frame 0's position (byte times scale plus translate, in float32 as an engine
// computes it) and the texture coordinate over the skin size, to the six decimals the OBJ
// prints.
void expect_engine_reads_as_the_suite(const Bytes& md2) {
    const EngineModel model = engine_load(md2);
    ASSERT_TRUE(model.loaded) << model.log;
    const std::int32_t num_tris = md2_word(md2, "num_tris"), ofs_tris = md2_word(md2, "ofs_tris"),
                       ofs_frames = md2_word(md2, "ofs_frames"), ofs_st = md2_word(md2, "ofs_st"),
                       width = md2_word(md2, "skinwidth"), height = md2_word(md2, "skinheight");
    ASSERT_EQ(model.faces.size(), static_cast<std::size_t>(num_tris)) << model.log;
    const auto close = [](double printed, double decoded) {
        return std::fabs(printed - decoded) <= 1.5e-6 + std::fabs(decoded) * 0x1p-21;
    };
    for (std::size_t t = 0; t < model.faces.size(); ++t)
        for (std::size_t k = 0; k < 3; ++k) {
            const std::size_t corner = model.faces[t][k];
            ASSERT_TRUE(corner >= 1 && corner <= model.positions.size() && corner <= model.texcoords.size());
            const std::size_t triangle = static_cast<std::size_t>(ofs_tris) + 12 * t;
            const std::size_t vertex = models::load_u16_le(&md2[triangle + 2 * k]);
            const std::size_t st = models::load_u16_le(&md2[triangle + 6 + 2 * k]);
            float position[3];
            for (std::size_t a = 0; a < 3; ++a) {
                const float scale = as_float(get_u32(md2, static_cast<std::size_t>(ofs_frames) + 4 * a));
                const float translate = as_float(get_u32(md2, static_cast<std::size_t>(ofs_frames) + 12 + 4 * a));
                const float scaled =
                    static_cast<float>(md2[static_cast<std::size_t>(ofs_frames) + 40 + 4 * vertex + a]) * scale;
                position[a] = scaled + translate;
            }
            const auto& p = model.positions[corner - 1];
            const auto& uv = model.texcoords[corner - 1];
            const double s =
                static_cast<std::int16_t>(models::load_u16_le(&md2[static_cast<std::size_t>(ofs_st) + 4 * st]));
            const double tt =
                static_cast<std::int16_t>(models::load_u16_le(&md2[static_cast<std::size_t>(ofs_st) + 4 * st + 2]));
            EXPECT_TRUE(close(p[0], position[0]) && close(p[1], position[2]) && close(p[2], position[1]))
                << "face " << t << " corner " << k << ": engine (" << p[0] << ", " << p[1] << ", " << p[2]
                << ") against (" << position[0] << ", " << position[2] << ", " << position[1] << ")";
            EXPECT_TRUE(close(uv[0], s / width) && close(uv[1], 1 - tt / height))
                << "face " << t << " corner " << k << ": engine (" << uv[0] << ", " << uv[1] << ")";
        }
}

struct ReaderCase {
    const char* name;
    ModelShape shape;
};
void PrintTo(const ReaderCase& c, std::ostream* os) { *os << c.name; }

ModelShape shape_of(std::int32_t version, std::int32_t frames, std::int32_t vertices, std::int32_t commands,
                    std::int32_t padding, bool shuffled, std::uint64_t seed) {
    ModelShape s;
    s.version = version;
    s.frames = frames;
    s.vertices = vertices;
    s.triangles = vertices * 2;
    s.texcoords = vertices;
    s.commands = commands;
    s.command_vertices = 40;
    s.frame_padding = padding;
    s.shuffled = shuffled;
    s.seed = seed;
    return s;
}

const ReaderCase READER_CASES[] = {
    {"v2 one frame", shape_of(2, 1, 30, 1, 0, false, 1)},
    {"v2 many frames, strips and fans", shape_of(2, 40, 300, 30, 0, false, 2)},
    {"v2 padded frames, shuffled", shape_of(2, 7, 120, 9, 11, true, 3)},
    {"v1 one frame", shape_of(1, 1, 30, 2, 0, false, 4)},
    {"v1 many frames", shape_of(1, 64, 500, 50, 0, false, 5)},
    {"v1 padded odd framesize, shuffled", shape_of(1, 5, 77, 4, 3, true, 6)},
    {"v2 near the engine limits", shape_of(2, 20, 2048, 200, 0, false, 7)},
};

class Readers : public ::testing::TestWithParam<ReaderCase> {};

void convert_and_read(const Bytes& dkm, const std::string& skin_name) {
    ScratchDir dir;
    write_file(dir.file("model.dkm"), dkm);
    const Result r = run_program(VELMORA_BINARY, dir.path(), {"model.dkm"});
    ASSERT_EQ(r.status, 0) << ::testing::PrintToString(r.out);
    const Bytes md2 = read_file(dir.file("model.md2"));
    check_md2(md2, dkm, skin_name);

    if (!engine_available()) {
        if (std::getenv("CI")) FAIL() << "darkplaces-server is not installed; tools/install-deps.sh installs it";
        GTEST_SKIP() << "darkplaces-server is not installed (tools/install-deps.sh installs it)";
    }
    expect_engine_reads_as_the_suite(md2);

    if (!assimp_available()) {
        if (std::getenv("CI")) FAIL() << "assimp is not installed; tools/install-deps.sh installs it";
        GTEST_SKIP() << "assimp is not installed (tools/install-deps.sh installs it)";
    }
    const AssimpInfo info = assimp_info(dir.path(), "model.md2");
    EXPECT_EQ(info.status, 0) << info.log;
    EXPECT_EQ(info.log.find("Error,"), std::string::npos) << info.log;
    EXPECT_EQ(info.faces, dkm_word(dkm, "num_tris"));
    EXPECT_EQ(info.textures, std::vector<std::string>{skin_name});

    // assimp's frame 0 spans the vertices its triangles use, in its own axes: (x, z, -y).
    Box box;
    const std::int32_t ofs_tris = dkm_word(dkm, "ofs_tris");
    for (std::int32_t t = 0; t < dkm_word(dkm, "num_tris"); ++t)
        for (int k = 0; k < 3; ++k) {
            double p[3];
            dkm_position(dkm, 0, models::load_u16_le(&dkm[ofs_tris + 16 * t + 4 + 2 * k]), p);
            const double q[3] = {p[0], p[2], -p[1]};
            box.add(q);
        }
    const std::int32_t version = dkm_word(dkm, "version"), ofs_frames = md2_word(md2, "ofs_frames");
    const double axis_of[3] = {0, 2, 1};  // assimp axis a comes from model axis axis_of[a]
    for (int a = 0; a < 3; ++a) {
        const double scale = as_float(get_u32(md2, ofs_frames + 4 * static_cast<std::size_t>(axis_of[a])));
        const double tolerance = (version == 2 ? scale / 2 : 0) + 1e-4 * (1 + std::fabs(box.high[a]));
        EXPECT_NEAR(info.low[a], box.low[a], tolerance) << "axis " << a;
        EXPECT_NEAR(info.high[a], box.high[a], tolerance) << "axis " << a;
    }
}

TEST_P(Readers, LoadTheConvertedModel) { convert_and_read(model_maker::make_model(GetParam().shape), "model.pcx"); }

INSTANTIATE_TEST_SUITE_P(Models, Readers, ::testing::ValuesIn(READER_CASES));

TEST(Readers, LoadTheShippedExample) { convert_and_read(read_file(EXAMPLE_MODEL), "model.pcx"); }

// The rules the engine enforces itself: a model that breaks one is refused by the engine,
// and Velmora, which converts it all the same, has warned of it.
TEST(Readers, TheEngineRefusesWhatVelmoraWarnedOf) {
    if (!engine_available()) {
        if (std::getenv("CI")) FAIL() << "darkplaces-server is not installed; tools/install-deps.sh installs it";
        GTEST_SKIP() << "darkplaces-server is not installed (tools/install-deps.sh installs it)";
    }
    struct Refused {
        const char* name;
        void (*change)(ModelShape&);
        const char* warning;       // part of Velmora's warning line
        const char* engine_error;  // part of the engine's own report
    };
    const Refused cases[] = {
        {"no vertices",
         [](ModelShape& s) {
             s.vertices = 0;
             s.commands = 0;
         },
         ": 0 vertices, but", "has invalid number of vertices: 0"},
        {"no triangles", [](ModelShape& s) { s.triangles = 0; }, ": 0 triangles, but",
         "has invalid number of triangles: 0"},
        {"no frames", [](ModelShape& s) { s.frames = 0; }, ": 0 frames, but", "has invalid number of frames: 0"},
    };
    for (const Refused& c : cases) {
        SCOPED_TRACE(c.name);
        ModelShape shape = shape_of(2, 3, 30, 2, 0, false, 11);
        c.change(shape);
        if (shape.vertices == 0) shape.triangles = 10;  // triangles that name vertices there are none of
        ScratchDir dir;
        write_file(dir.file("model.dkm"), model_maker::make_model(shape));
        const Result r = run_program(VELMORA_BINARY, dir.path(), {"model.dkm"});
        ASSERT_EQ(r.status, 0);
        EXPECT_NE(r.err.find(std::string("Velmora: warning: model.md2") + c.warning), std::string::npos) << r.err;
        const EngineModel model = engine_load(read_file(dir.file("model.md2")));
        EXPECT_FALSE(model.loaded);
        EXPECT_NE(model.log.find(c.engine_error), std::string::npos) << model.log;
    }

    // Indices outside their sections the engine mends as it loads (to 0), saying so; Velmora
    // has warned of them too.
    for (const std::size_t field : {std::size_t{4}, std::size_t{10}}) {  // index_xyz[0], index_st[0]
        SCOPED_TRACE(field);
        Bytes dkm = model_maker::make_model(shape_of(2, 3, 30, 2, 0, false, 12));
        models::store_u16_le(&dkm[static_cast<std::size_t>(dkm_word(dkm, "ofs_tris")) + field], 30);
        ScratchDir dir;
        write_file(dir.file("model.dkm"), dkm);
        const Result r = run_program(VELMORA_BINARY, dir.path(), {"model.dkm"});
        ASSERT_EQ(r.status, 0);
        EXPECT_NE(r.err.find(field == 4 ? "triangle vertices outside" : "triangle texture coordinates outside"),
                  std::string::npos)
            << r.err;
        const EngineModel model = engine_load(read_file(dir.file("model.md2")));
        EXPECT_TRUE(model.loaded);
        EXPECT_NE(model.log.find(field == 4 ? "has an invalid xyz index (30) on triangle 0"
                                            : "has an invalid st index (30) on triangle 0"),
                  std::string::npos)
            << model.log;
    }
}

}  // namespace
