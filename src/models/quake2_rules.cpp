// The rules that Quake 2's common MD2 loaders (id Quake 2 3.21, yquake2, Q2PRO) apply to a
// model, told as warnings: the conversion is exact whatever they say, but a user should learn
// before the game does that it will refuse the file, load nothing of it, or stop.
//
// Some of their rules no file of Velmora's can break, and have no warning: the ident and
// version, which are always "IDP2" and 8; ofs_end and every section inside the file, since
// the file is laid out from its own counts; and Q2PRO's 32 skins, since it names one.
//
// What the rules ask of the sections (indices outside, the triangles kept, the distinct index
// pairs) is counted here too, as the run hands each converted piece over.
#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "byte_order.h"
#include "index_pairs.h"
#include "models.h"

namespace models {

namespace {

constexpr std::int64_t ID_MODEL_MEMORY = std::int64_t{2} << 20;  // one block holds the whole file
constexpr std::int32_t QUAKE2_MAX_VERTICES = 2048;
constexpr std::int32_t Q2PRO_MIN_XYZ_AND_ST = 3;  // fewer vertices or texture coordinates load as an empty model
constexpr std::int32_t MD2_MAX_TRIANGLES = 4096;  // the format's own limits, which no loader checks
constexpr std::int32_t MD2_MAX_FRAMES = 512;
constexpr std::int32_t Q2PRO_MAX_TRIANGLES = 6144;
constexpr std::int32_t Q2PRO_MAX_FRAMES = 1024;
constexpr std::int32_t QUAKE2_MAX_SKIN_HEIGHT = 480;
constexpr std::int32_t Q2PRO_MAX_SKIN_SIDE = 8192;
constexpr std::int32_t Q2PRO_MAX_FRAMESIZE = FRAME_HEADER_SIZE + MD2_VERTEX_SIZE * QUAKE2_MAX_VERTICES;
constexpr std::int32_t IRRLICHT_FRAME_BUFFER = 8320;  // Irrlicht 1.8 reads each frame into it, on the stack
constexpr std::int32_t Q2PRO_MAX_INDEX_PAIRS = 6144;  // each pair becomes one of its vertices

// Q2PRO builds each model in one block of memory, every piece of it rounded up to a cache line,
// and refuses the model ("Cannot allocate memory") when they pass the block. Its pieces: the
// mesh record, a record per frame, a vertex per distinct index pair in every frame, a texture
// coordinate per pair, three indices per triangle kept, and per skin an image and a name. With
// the one skin of Velmora's files every piece that differs between its 64-bit and 32-bit builds
// (pointers) stays below one line, so the sum is the same for both.
constexpr std::int64_t Q2PRO_MODEL_MEMORY = std::int64_t{8} << 20;
constexpr std::int64_t Q2PRO_WIN32_MODEL_MEMORY = std::int64_t{4} << 20;  // its 32-bit Windows builds
constexpr std::int64_t Q2PRO_PIECE_ALIGNMENT = 64;
constexpr std::int64_t Q2PRO_MESH_RECORD = 56;
constexpr std::int64_t Q2PRO_FRAME_RECORD = 52;
constexpr std::int64_t Q2PRO_VERTEX = 8;
constexpr std::int64_t Q2PRO_TEXCOORD = 8;
constexpr std::int64_t Q2PRO_INDEX = 2;
constexpr std::int64_t Q2PRO_SKIN_IMAGE = 8;
constexpr std::int64_t Q2PRO_SKIN_NAME = 64;

const char* const ALL_REFUSE = "id Quake 2 3.21, yquake2 and Q2PRO refuse the model";
const char* const ID_AND_YQUAKE2_REFUSE = "id Quake 2 3.21 and yquake2 refuse the model";
const char* const Q2PRO_LOADS_EMPTY = "Q2PRO loads it empty";
const char* const Q2PRO_REFUSES = "Q2PRO refuses the model";
const char* const NOT_CHECKED = "the format's own limit; no loader checks it";
const char* const TRIANGLES_DROPPED = "Q2PRO drops those triangles; the others read outside their arrays";
const char* const GL_READ_OUTSIDE =
    "id Quake 2 3.21 and yquake2 read outside their arrays; Q2PRO never reads GL commands";

std::string count_of(std::int64_t n, const char* one, const char* more) {
    return std::to_string(n) + " " + (n == 1 ? one : more);
}
std::string indices(std::int64_t n) { return count_of(n, "index", "indices"); }
std::string vertices(std::int64_t n) { return count_of(n, "vertex", "vertices"); }
std::string texcoords(std::int64_t n) { return count_of(n, "texture coordinate", "texture coordinates"); }

// The bytes of Q2PRO's block for a model of these counts. Each product fits in 64 bits: the
// pairs are at most 3 per triangle and the triangles at most 2^27 (check_dkm_header), the
// frames below 2^31, so 8 x pairs x frames stays below 2^63. It grows with every count.
std::int64_t q2pro_model_memory(std::int32_t num_frames, std::int32_t num_skins, std::int64_t pairs,
                                std::int64_t triangles) {
    const auto piece = [](std::int64_t bytes) {
        return (bytes + Q2PRO_PIECE_ALIGNMENT - 1) / Q2PRO_PIECE_ALIGNMENT * Q2PRO_PIECE_ALIGNMENT;
    };
    const std::int64_t frames = std::max(num_frames, 0);
    const std::int64_t skins = std::max(num_skins, 0);
    return piece(Q2PRO_MESH_RECORD) + piece(Q2PRO_FRAME_RECORD * frames) + piece(Q2PRO_VERTEX * pairs * frames) +
           piece(Q2PRO_TEXCOORD * pairs) + piece(Q2PRO_INDEX * 3 * triangles) + piece(Q2PRO_SKIN_IMAGE * skins) +
           piece(Q2PRO_SKIN_NAME * skins);
}

std::int64_t q2pro_model_memory(const Md2Facts& facts) {
    return q2pro_model_memory(facts.header.num_frames, facts.header.num_skins, facts.index_pairs,
                              facts.triangles_inside);
}

// Vertices and texture coordinates: id Quake 2 3.21 and yquake2 need one, Q2PRO three.
std::string too_few(std::int32_t count, const std::string& value) {
    if (count < 1)
        return value + ", but Quake 2 loaders need at least 1 and Q2PRO at least " +
               std::to_string(Q2PRO_MIN_XYZ_AND_ST) + " (" + ID_AND_YQUAKE2_REFUSE + "; " + Q2PRO_LOADS_EMPTY + ")";
    return value + ", but Q2PRO needs at least " + std::to_string(Q2PRO_MIN_XYZ_AND_ST) + " (" + Q2PRO_LOADS_EMPTY +
           ")";
}

// Triangles and frames: at least one for every loader, at most the format's and Q2PRO's own.
std::string triangles(std::int32_t n) { return std::to_string(n) + " triangles"; }
std::string frames(std::int32_t n) { return std::to_string(n) + " frames"; }
std::string none(const std::string& value) {
    return value + ", but Quake 2 loaders need at least 1 (" + ID_AND_YQUAKE2_REFUSE + "; " + Q2PRO_LOADS_EMPTY + ")";
}
std::string past_format(const std::string& value, std::int32_t most) {
    return value + ", but the MD2 format has room for at most " + std::to_string(most) + " (" + NOT_CHECKED + ")";
}
std::string past_q2pro(const std::string& value, std::int32_t most) {
    return value + ", but Q2PRO takes at most " + std::to_string(most) + " (" + Q2PRO_REFUSES + ")";
}

bool side_outside(std::int32_t side) { return side < 1 || side > Q2PRO_MAX_SKIN_SIDE; }

std::int64_t smallest_frame(const Md2Header& h) {
    return FRAME_HEADER_SIZE + std::int64_t{MD2_VERTEX_SIZE} * (h.num_xyz > 0 ? h.num_xyz : 0);
}
std::string framesize(const Md2Header& h) { return "framesize " + std::to_string(h.framesize); }

// A rule: what it is told by, whether the model breaks it, and what the user is told then.
// The table is in the order of the warnings, which is the order of the rules' numbers.
struct Rule {
    velmora_rule id;
    bool (*broken)(const Md2Facts&);
    std::string (*message)(const Md2Facts&);
};

const Rule RULES[] = {
    {VELMORA_RULE_FILE_SIZE, [](const Md2Facts& f) { return f.header.ofs_end > ID_MODEL_MEMORY; },
     [](const Md2Facts& f) {
         return std::to_string(f.header.ofs_end) + " bytes, but id Quake 2 3.21 loads files of at most " +
                std::to_string(ID_MODEL_MEMORY) +
                " bytes (id Quake 2 3.21 quits the whole engine: Hunk_Alloc overflow)";
     }},
    {VELMORA_RULE_FEW_VERTICES, [](const Md2Facts& f) { return f.header.num_xyz < Q2PRO_MIN_XYZ_AND_ST; },
     [](const Md2Facts& f) { return too_few(f.header.num_xyz, vertices(f.header.num_xyz)); }},
    {VELMORA_RULE_MANY_VERTICES, [](const Md2Facts& f) { return f.header.num_xyz > QUAKE2_MAX_VERTICES; },
     [](const Md2Facts& f) {
         return vertices(f.header.num_xyz) + ", but Quake 2 loaders take at most " +
                std::to_string(QUAKE2_MAX_VERTICES) + " (" + ALL_REFUSE + ")";
     }},
    {VELMORA_RULE_FEW_TEXCOORDS, [](const Md2Facts& f) { return f.header.num_st < Q2PRO_MIN_XYZ_AND_ST; },
     [](const Md2Facts& f) { return too_few(f.header.num_st, texcoords(f.header.num_st)); }},
    {VELMORA_RULE_NO_TRIANGLES, [](const Md2Facts& f) { return f.header.num_tris < 1; },
     [](const Md2Facts& f) { return none(triangles(f.header.num_tris)); }},
    {VELMORA_RULE_FORMAT_TRIANGLES, [](const Md2Facts& f) { return f.header.num_tris > MD2_MAX_TRIANGLES; },
     [](const Md2Facts& f) { return past_format(triangles(f.header.num_tris), MD2_MAX_TRIANGLES); }},
    {VELMORA_RULE_Q2PRO_TRIANGLES, [](const Md2Facts& f) { return f.header.num_tris > Q2PRO_MAX_TRIANGLES; },
     [](const Md2Facts& f) { return past_q2pro(triangles(f.header.num_tris), Q2PRO_MAX_TRIANGLES); }},
    {VELMORA_RULE_NO_FRAMES, [](const Md2Facts& f) { return f.header.num_frames < 1; },
     [](const Md2Facts& f) { return none(frames(f.header.num_frames)); }},
    {VELMORA_RULE_FORMAT_FRAMES, [](const Md2Facts& f) { return f.header.num_frames > MD2_MAX_FRAMES; },
     [](const Md2Facts& f) { return past_format(frames(f.header.num_frames), MD2_MAX_FRAMES); }},
    {VELMORA_RULE_Q2PRO_FRAMES, [](const Md2Facts& f) { return f.header.num_frames > Q2PRO_MAX_FRAMES; },
     [](const Md2Facts& f) { return past_q2pro(frames(f.header.num_frames), Q2PRO_MAX_FRAMES); }},
    // a signed test there: a negative height passes
    {VELMORA_RULE_SKIN_HEIGHT, [](const Md2Facts& f) { return f.header.skinheight > QUAKE2_MAX_SKIN_HEIGHT; },
     [](const Md2Facts& f) {
         return "skin height " + std::to_string(f.header.skinheight) + ", but id Quake 2 3.21 takes at most " +
                std::to_string(QUAKE2_MAX_SKIN_HEIGHT) + " in both its renderers (" + ID_AND_YQUAKE2_REFUSE + ")";
     }},
    // unsigned there: -1 is too large
    {VELMORA_RULE_SKIN_SIZE,
     [](const Md2Facts& f) { return side_outside(f.header.skinwidth) || side_outside(f.header.skinheight); },
     [](const Md2Facts& f) {
         return "skin size " + std::to_string(f.header.skinwidth) + " x " + std::to_string(f.header.skinheight) +
                ", but Q2PRO takes sides of 1 to " + std::to_string(Q2PRO_MAX_SKIN_SIDE) + " (" + Q2PRO_REFUSES + ")";
     }},
    // yquake2 still copies every vertex of a frame, into memory sized to the file
    {VELMORA_RULE_FRAMESIZE_SMALL, [](const Md2Facts& f) { return f.header.framesize < smallest_frame(f.header); },
     [](const Md2Facts& f) {
         return framesize(f.header) + ", but it must be at least 40 + 4 x " + vertices(f.header.num_xyz) + " = " +
                std::to_string(smallest_frame(f.header)) + " (" + Q2PRO_REFUSES +
                "; yquake2 reads and writes outside its memory)";
     }},
    {VELMORA_RULE_FRAMESIZE_ALIGNMENT, [](const Md2Facts& f) { return f.header.framesize % 4 != 0; },
     [](const Md2Facts& f) {
         return framesize(f.header) + ", but it must be a multiple of 4 (" + Q2PRO_REFUSES + ")";
     }},
    {VELMORA_RULE_FRAMESIZE_LARGE, [](const Md2Facts& f) { return f.header.framesize > Q2PRO_MAX_FRAMESIZE; },
     [](const Md2Facts& f) {
         return framesize(f.header) + ", but Q2PRO takes at most " + std::to_string(Q2PRO_MAX_FRAMESIZE) + " (" +
                Q2PRO_REFUSES +
                (f.header.framesize > IRRLICHT_FRAME_BUFFER ? "; Irrlicht 1.8 overflows its frame buffer of " +
                                                                  std::to_string(IRRLICHT_FRAME_BUFFER) + " bytes"
                                                            : std::string()) +
                ")";
     }},
    {VELMORA_RULE_TRIANGLE_VERTICES, [](const Md2Facts& f) { return f.triangle_vertices_outside > 0; },
     [](const Md2Facts& f) {
         return indices(f.triangle_vertices_outside) + " of triangle vertices outside the " +
                vertices(f.header.num_xyz) + " (" + TRIANGLES_DROPPED + ")";
     }},
    {VELMORA_RULE_TRIANGLE_TEXCOORDS, [](const Md2Facts& f) { return f.triangle_texcoords_outside > 0; },
     [](const Md2Facts& f) {
         return indices(f.triangle_texcoords_outside) + " of triangle texture coordinates outside the " +
                texcoords(f.header.num_st) + " (" + TRIANGLES_DROPPED + ")";
     }},
    {VELMORA_RULE_GL_VERTICES, [](const Md2Facts& f) { return f.gl_vertices_outside > 0; },
     [](const Md2Facts& f) {
         return indices(f.gl_vertices_outside) + " of GL command vertices outside the " + vertices(f.header.num_xyz) +
                " (" + GL_READ_OUTSIDE + ")";
     }},
    // Q2PRO: "Too few valid indices"
    {VELMORA_RULE_NO_TRIANGLE_INSIDE,
     [](const Md2Facts& f) { return f.header.num_tris > 0 && f.triangles_inside == 0; },
     [](const Md2Facts&) {
         return std::string("no triangle with every index inside, but Q2PRO needs at least 1 (") + Q2PRO_REFUSES + ")";
     }},
    // Q2PRO: "Too many verts"
    {VELMORA_RULE_INDEX_PAIRS, [](const Md2Facts& f) { return f.index_pairs > Q2PRO_MAX_INDEX_PAIRS; },
     [](const Md2Facts&) {
         return "more than " + std::to_string(Q2PRO_MAX_INDEX_PAIRS) +
                " distinct pairs of vertex and texture coordinate index in the triangles, but Q2PRO takes at most " +
                std::to_string(Q2PRO_MAX_INDEX_PAIRS) + " (" + Q2PRO_REFUSES + ")";
     }},
    // Q2PRO: "Cannot allocate memory"
    {VELMORA_RULE_Q2PRO_MEMORY, [](const Md2Facts& f) { return q2pro_model_memory(f) > Q2PRO_MODEL_MEMORY; },
     [](const Md2Facts& f) {
         return (f.index_pairs_at_least ? "at least " : "") + std::to_string(q2pro_model_memory(f)) +
                " bytes of model memory in Q2PRO, but Q2PRO takes at most " + std::to_string(Q2PRO_MODEL_MEMORY) +
                " (" + Q2PRO_REFUSES + "; its 32-bit Windows builds take at most " +
                std::to_string(Q2PRO_WIN32_MODEL_MEMORY) + ")";
     }},
};

}  // namespace

std::vector<Warning> quake2_rule_warnings(const Md2Facts& facts) {
    std::vector<Warning> warnings;
    for (const Rule& rule : RULES)
        if (rule.broken(facts)) warnings.push_back({rule.id, rule.message(facts)});
    return warnings;
}

std::vector<Warning> skin_name_rule_warnings(const SkinSettings& skin) {
    constexpr std::size_t KEPT = SKIN_NAME_SIZE - 1;  // the record's zero takes the last byte
    std::string name;
    for (std::size_t i = 0; i < KEPT && skin.skinName[i] != 0; ++i) name += static_cast<char>(skin.skinName[i]);
    std::vector<Warning> warnings;
    const auto warn = [&](velmora_rule rule, const std::string& text) {
        warnings.push_back({rule, "skin name " + name + ": " + text});
    };
    // A name longer than the record loses its end, often the extension, and Quake 2 looks for
    // the 63 bytes alone; a cut inside a character leaves a name no file system holds.
    if (skin.givenName.size() > KEPT && skin.givenName.compare(0, KEPT, name) == 0) {
        std::size_t start = name.size();
        while (start > 0 && (static_cast<unsigned char>(name[start - 1]) & 0xC0) == 0x80) --start;
        const auto lead = static_cast<unsigned char>(start > 0 ? name[start - 1] : 0);
        const std::size_t length = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
        const bool inside = start > 0 && name.size() - (start - 1) < length;
        warn(VELMORA_RULE_SKIN_NAME_CUT, "the MD2 skin record keeps its first " + std::to_string(KEPT) + " bytes" +
                                             (inside ? ", which end inside a character" : "") + ", of the " +
                                             std::to_string(skin.givenName.size()) + " given, and drops " +
                                             skin.givenName.substr(KEPT) + " (give a name of at most " +
                                             std::to_string(KEPT) + " bytes)");
    }
    const bool drive = name.size() >= 2 && name[1] == ':' &&
                       ((name[0] >= 'A' && name[0] <= 'Z') || (name[0] >= 'a' && name[0] <= 'z'));
    if (drive || (!name.empty() && (name[0] == '/' || name[0] == '\\'))) {
        warn(VELMORA_RULE_SKIN_NAME_ABSOLUTE,
             "absolute, but Quake 2 looks skins up inside its game folder (convert from the game folder with a "
             "relative path, such as models/ogre/tris.dkm, or give the skin name)");
    } else if (name.find('\\') != std::string::npos) {
        // What cmd.exe's Tab completion gives; Quake 2 finds it in a loose file on Windows alone.
        std::string forward = name;
        std::replace(forward.begin(), forward.end(), '\\', '/');
        warn(VELMORA_RULE_SKIN_NAME_BACKSLASH,
             "holds a backslash, but the names inside Quake 2's PAK files have forward slashes, so it never finds "
             "the skin there (convert with a forward-slash path, such as models/ogre/tris.dkm, or give the skin "
             "name " +
                 forward + ")");
    }
    return warnings;
}

std::vector<std::string> warning_lines(const std::string& file_name, const std::vector<Warning>& warnings) {
    std::vector<std::string> lines;
    for (const Warning& w : warnings) lines.push_back("Velmora: warning: " + file_name + ": " + w.message);
    return lines;
}

std::vector<std::string> quake2_warnings(const std::string& file_name, const Md2Facts& facts) {
    return warning_lines(file_name, quake2_rule_warnings(facts));
}

std::vector<std::string> skin_name_warnings(const std::string& file_name, const SkinSettings& skin) {
    return warning_lines(file_name, skin_name_rule_warnings(skin));
}

// ---------------------------------------------------------------------------------------
// The counts, fed by the run.

namespace {

// The fewest distinct pairs, past Q2PRO's 6144, whose model memory passes its block however
// few triangles hold them: once the count is there, more pairs and more triangles only add to
// both, so both warnings are given whatever follows. For a model with frames this is at most
// 524281 pairs, and for one without 1048569.
std::int64_t settled_pairs(const DkmHeader& dkm) {
    std::int64_t low = Q2PRO_MAX_INDEX_PAIRS + 1, high = std::int64_t{1} << 21;  // 8 bytes each alone pass 8 MiB
    while (low < high) {
        const std::int64_t mid = low + (high - low) / 2;
        if (q2pro_model_memory(dkm.num_frames, 0, mid, 0) > Q2PRO_MODEL_MEMORY) high = mid;
        else low = mid + 1;
    }
    return low;
}

}  // namespace

RuleCounter::RuleCounter() : pairs_(std::make_unique<IndexPairSet>(secret_seed(this))) {}
RuleCounter::~RuleCounter() = default;

void RuleCounter::start(const DkmHeader& dkm) {
    num_xyz_ = dkm.num_xyz;
    num_st_ = dkm.num_st;
    counted_ = Md2Facts{};
    pairs_->start(dkm.num_tris, dkm.num_xyz, dkm.num_st, settled_pairs(dkm));
}

void RuleCounter::trim() { pairs_->trim(); }

void RuleCounter::count_gl_commands(const std::uint8_t* words, std::size_t count) {
    std::int64_t outside = 0;
    for (std::size_t at = 0; at < count;) {
        const std::int32_t command = load_i32_le(words + GL_COMMAND_WORD_SIZE * at++);
        const std::int64_t n = command < 0 ? -std::int64_t{command} : std::int64_t{command};
        for (std::int64_t k = 0; k < n && at + 3 <= count; ++k, at += 3) {
            const std::int32_t index = load_i32_le(words + GL_COMMAND_WORD_SIZE * (at + 2));
            outside += index < 0 || index >= num_xyz_;
        }
    }
    counted_.gl_vertices_outside += outside;
}

void RuleCounter::count_refused_gl_command() { counted_.gl_command_refused = true; }

// Nearly every model has all its indices inside, so a pass without branches counts those
// outside, and only a piece that has one is walked again triangle by triangle. An index is
// signed, so read unsigned a negative one passes 32767, which no count below it reaches.
void RuleCounter::count_triangles(const std::uint8_t* triangles, std::size_t count) {
    const auto limit = [](std::int32_t n) { return static_cast<std::uint32_t>(std::min(std::max(n, 0), 32768)); };
    const std::uint32_t vertex_limit = limit(num_xyz_), texcoord_limit = limit(num_st_);
    std::int64_t vertices_outside = 0, texcoords_outside = 0;
    for (std::size_t i = 0; i < count; ++i) {
        const std::uint8_t* t = triangles + i * MD2_TRIANGLE_SIZE;
        for (int k = 0; k < 3; ++k) {
            vertices_outside += load_u16_le(t + MD2_TRIANGLE_INDEX_XYZ + 2 * k) >= vertex_limit;
            texcoords_outside += load_u16_le(t + MD2_TRIANGLE_INDEX_ST + 2 * k) >= texcoord_limit;
        }
    }
    counted_.triangle_vertices_outside += vertices_outside;
    counted_.triangle_texcoords_outside += texcoords_outside;
    if (vertices_outside == 0 && texcoords_outside == 0) {
        counted_.triangles_inside += static_cast<std::int64_t>(count);
        pairs_->add_triangles(triangles, count);
        return;
    }
    for (std::size_t i = 0; i < count; ++i) {
        const Md2Triangle t = load_md2_triangle(triangles + i * MD2_TRIANGLE_SIZE);
        bool inside = true;
        for (int k = 0; k < 3; ++k)
            inside = inside && t.index_xyz[k] >= 0 && t.index_xyz[k] < num_xyz_ && t.index_st[k] >= 0 &&
                     t.index_st[k] < num_st_;
        if (!inside) continue;  // Q2PRO drops the triangle, and its pairs with it
        ++counted_.triangles_inside;
        if (!pairs_->full())
            for (int k = 0; k < 3; ++k) pairs_->add(t.index_xyz[k], t.index_st[k]);
    }
}

Md2Facts RuleCounter::facts(const Md2Header& header) const {
    Md2Facts facts = counted_;
    facts.header = header;
    facts.index_pairs = pairs_->count();
    facts.index_pairs_at_least = pairs_->full();
    return facts;
}

std::int64_t RuleCounter::pair_probes() const { return pairs_->probes(); }

}  // namespace models
