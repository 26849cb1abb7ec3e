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
#include <chrono>
#include <cstdint>
#include <exception>
#include <random>
#include <string>
#include <vector>

#include "byte_order.h"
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

}  // namespace

std::vector<Warning> quake2_rule_warnings(const Md2Facts& facts) {
    const Md2Header& h = facts.header;
    std::vector<Warning> warnings;
    const auto warn = [&](velmora_rule rule, const std::string& text) { warnings.push_back({rule, text}); };
    // Vertices and texture coordinates: id Quake 2 3.21 and yquake2 need one, Q2PRO three.
    const auto enough = [&](velmora_rule rule, std::int32_t count, const std::string& value) {
        if (count < 1)
            warn(rule, value + ", but Quake 2 loaders need at least 1 and Q2PRO at least " +
                           std::to_string(Q2PRO_MIN_XYZ_AND_ST) + " (" + ID_AND_YQUAKE2_REFUSE + "; " +
                           Q2PRO_LOADS_EMPTY + ")");
        else if (count < Q2PRO_MIN_XYZ_AND_ST)
            warn(rule, value + ", but Q2PRO needs at least " + std::to_string(Q2PRO_MIN_XYZ_AND_ST) + " (" +
                           Q2PRO_LOADS_EMPTY + ")");
    };
    // Triangles and frames: at least one for every loader, at most the format's and Q2PRO's own.
    struct CountRules {
        velmora_rule none, format, q2pro;
    };
    const auto one_to = [&](std::int32_t count, const char* what, std::int32_t format_most, std::int32_t q2pro_most,
                            CountRules rules) {
        const std::string value = std::to_string(count) + " " + what;
        if (count < 1)
            warn(rules.none, value + ", but Quake 2 loaders need at least 1 (" + ID_AND_YQUAKE2_REFUSE + "; " +
                                 Q2PRO_LOADS_EMPTY + ")");
        if (count > format_most)
            warn(rules.format, value + ", but the MD2 format has room for at most " + std::to_string(format_most) +
                                   " (" + NOT_CHECKED + ")");
        if (count > q2pro_most)
            warn(rules.q2pro,
                 value + ", but Q2PRO takes at most " + std::to_string(q2pro_most) + " (" + Q2PRO_REFUSES + ")");
    };

    if (h.ofs_end > ID_MODEL_MEMORY)
        warn(VELMORA_RULE_FILE_SIZE, std::to_string(h.ofs_end) + " bytes, but id Quake 2 3.21 loads files of at most " +
                                         std::to_string(ID_MODEL_MEMORY) +
                                         " bytes (id Quake 2 3.21 quits the whole engine: Hunk_Alloc overflow)");
    enough(VELMORA_RULE_FEW_VERTICES, h.num_xyz, vertices(h.num_xyz));
    if (h.num_xyz > QUAKE2_MAX_VERTICES)
        warn(VELMORA_RULE_MANY_VERTICES, vertices(h.num_xyz) + ", but Quake 2 loaders take at most " +
                                             std::to_string(QUAKE2_MAX_VERTICES) + " (" + ALL_REFUSE + ")");
    enough(VELMORA_RULE_FEW_TEXCOORDS, h.num_st, texcoords(h.num_st));
    one_to(h.num_tris, "triangles", MD2_MAX_TRIANGLES, Q2PRO_MAX_TRIANGLES,
           {VELMORA_RULE_NO_TRIANGLES, VELMORA_RULE_FORMAT_TRIANGLES, VELMORA_RULE_Q2PRO_TRIANGLES});
    one_to(h.num_frames, "frames", MD2_MAX_FRAMES, Q2PRO_MAX_FRAMES,
           {VELMORA_RULE_NO_FRAMES, VELMORA_RULE_FORMAT_FRAMES, VELMORA_RULE_Q2PRO_FRAMES});

    if (h.skinheight > QUAKE2_MAX_SKIN_HEIGHT)  // a signed test there: a negative height passes
        warn(VELMORA_RULE_SKIN_HEIGHT,
             "skin height " + std::to_string(h.skinheight) + ", but id Quake 2 3.21 takes at most " +
                 std::to_string(QUAKE2_MAX_SKIN_HEIGHT) + " in both its renderers (" + ID_AND_YQUAKE2_REFUSE + ")");
    const auto side_outside = [](std::int32_t side) { return side < 1 || side > Q2PRO_MAX_SKIN_SIDE; };
    if (side_outside(h.skinwidth) || side_outside(h.skinheight))  // unsigned there: -1 is too large
        warn(VELMORA_RULE_SKIN_SIZE, "skin size " + std::to_string(h.skinwidth) + " x " + std::to_string(h.skinheight) +
                                         ", but Q2PRO takes sides of 1 to " + std::to_string(Q2PRO_MAX_SKIN_SIDE) +
                                         " (" + Q2PRO_REFUSES + ")");

    const std::int64_t smallest_frame =
        FRAME_HEADER_SIZE + std::int64_t{MD2_VERTEX_SIZE} * (h.num_xyz > 0 ? h.num_xyz : 0);
    const std::string framesize = "framesize " + std::to_string(h.framesize);
    if (h.framesize < smallest_frame)  // yquake2 still copies every vertex of a frame, into memory sized to the file
        warn(VELMORA_RULE_FRAMESIZE_SMALL, framesize + ", but it must be at least 40 + 4 x " + vertices(h.num_xyz) +
                                               " = " + std::to_string(smallest_frame) + " (" + Q2PRO_REFUSES +
                                               "; yquake2 reads and writes outside its memory)");
    if (h.framesize % 4 != 0)
        warn(VELMORA_RULE_FRAMESIZE_ALIGNMENT, framesize + ", but it must be a multiple of 4 (" + Q2PRO_REFUSES + ")");
    if (h.framesize > Q2PRO_MAX_FRAMESIZE)
        warn(VELMORA_RULE_FRAMESIZE_LARGE,
             framesize + ", but Q2PRO takes at most " + std::to_string(Q2PRO_MAX_FRAMESIZE) + " (" + Q2PRO_REFUSES +
                 (h.framesize > IRRLICHT_FRAME_BUFFER ? "; Irrlicht 1.8 overflows its frame buffer of " +
                                                            std::to_string(IRRLICHT_FRAME_BUFFER) + " bytes"
                                                      : std::string()) +
                 ")");

    if (facts.triangle_vertices_outside > 0)
        warn(VELMORA_RULE_TRIANGLE_VERTICES, indices(facts.triangle_vertices_outside) +
                                                 " of triangle vertices outside the " + vertices(h.num_xyz) + " (" +
                                                 TRIANGLES_DROPPED + ")");
    if (facts.triangle_texcoords_outside > 0)
        warn(VELMORA_RULE_TRIANGLE_TEXCOORDS, indices(facts.triangle_texcoords_outside) +
                                                  " of triangle texture coordinates outside the " +
                                                  texcoords(h.num_st) + " (" + TRIANGLES_DROPPED + ")");
    if (facts.gl_vertices_outside > 0)
        warn(VELMORA_RULE_GL_VERTICES, indices(facts.gl_vertices_outside) + " of GL command vertices outside the " +
                                           vertices(h.num_xyz) + " (" + GL_READ_OUTSIDE + ")");
    if (h.num_tris > 0 && facts.triangles_inside == 0)  // Q2PRO: "Too few valid indices"
        warn(VELMORA_RULE_NO_TRIANGLE_INSIDE,
             std::string("no triangle with every index inside, but Q2PRO needs at least 1 (") + Q2PRO_REFUSES + ")");
    if (facts.index_pairs > Q2PRO_MAX_INDEX_PAIRS)  // Q2PRO: "Too many verts"
        warn(VELMORA_RULE_INDEX_PAIRS,
             "more than " + std::to_string(Q2PRO_MAX_INDEX_PAIRS) +
                 " distinct pairs of vertex and texture coordinate index in the triangles, but Q2PRO takes at most " +
                 std::to_string(Q2PRO_MAX_INDEX_PAIRS) + " (" + Q2PRO_REFUSES + ")");
    const std::int64_t memory = q2pro_model_memory(facts);
    if (memory > Q2PRO_MODEL_MEMORY)  // Q2PRO: "Cannot allocate memory"
        warn(VELMORA_RULE_Q2PRO_MEMORY, (facts.index_pairs_at_least ? "at least " : "") + std::to_string(memory) +
                                            " bytes of model memory in Q2PRO, but Q2PRO takes at most " +
                                            std::to_string(Q2PRO_MODEL_MEMORY) + " (" + Q2PRO_REFUSES +
                                            "; its 32-bit Windows builds take at most " +
                                            std::to_string(Q2PRO_WIN32_MODEL_MEMORY) + ")");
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

// The distinct (vertex, texture coordinate) index pairs of the kept triangles, counted up to
// a limit past which the rules that ask about them are settled. Both indices lie inside their
// sections, so each is below 32768 and a pair is a key of 30 bits. The keys go into a table of
// open addressing that stays under half full, which keeps nearly every probe at its first or
// second slot, and that starts no larger than the model's triangles could fill twice over, so
// that a small model touches a page of it. It doubles with the pairs, until a bit for every
// pair the counts allow takes less room: from then on it is that bitmap. With the limit, the
// table never holds more than 2^21 slots (8 MiB; 2^20 for a model with frames), and the table
// or bitmap with the table before it at most 12 MiB (6 MiB) together.
//
// The pairs come from the model, so whoever made it chooses the keys. The slot of a key is a
// hash of it by tables of random words (simple tabulation: for any set of keys chosen without
// sight of the tables, linear probing takes a constant number of probes on average), which
// each counter fills from a seed of its own: keys made to collide in one table are spread in
// every other, and a model can no longer cost each insertion a walk along all the keys before
// it. The count, and so every byte and line, is the same whatever the seed.
class IndexPairSet {
public:
    explicit IndexPairSet(std::uint64_t seed) {
        for (auto& table : hash_)
            for (std::uint32_t& word : table) word = static_cast<std::uint32_t>(split_mix(seed) >> 32);
    }

    // Counts from nothing, until limit pairs are there.
    void start(std::int64_t triangles, std::int32_t vertices, std::int32_t texcoords, std::int64_t limit) {
        vertices_ = std::min<std::int64_t>(std::max(vertices, 0), INDEX_LIMIT);
        texcoords_ = std::min<std::int64_t>(std::max(texcoords, 0), INDEX_LIMIT);
        limit_ = limit;
        count_ = 0;
        probes_ = 0;
        bitmap_.clear();
        const std::int64_t most = std::min({3 * triangles, vertices_ * texcoords_, limit_});
        int bits = MIN_SLOT_BITS;
        while (bits < FIRST_SLOT_BITS && (std::int64_t{1} << bits) <= 2 * most) ++bits;
        if (bitmap_words() * 8 <= (std::int64_t{4} << bits)) {
            to_bitmap();
            return;
        }
        empty_slots(bits);
    }

    void add(std::int32_t vertex, std::int32_t texcoord) {
        if (full()) return;  // the rules are settled: more pairs change no verdict
        if (!bitmap_.empty()) {
            const std::int64_t bit = vertex * texcoords_ + texcoord;
            std::uint64_t& word = bitmap_[static_cast<std::size_t>(bit >> 6)];
            const std::uint64_t mask = std::uint64_t{1} << (bit & 63);
            count_ += (word & mask) == 0;
            word |= mask;
            return;
        }
        const auto key = (static_cast<std::uint32_t>(vertex) << 15) | static_cast<std::uint32_t>(texcoord);
        if (insert(key) && 2 * count_ >= static_cast<std::int64_t>(used_) && !full()) grow();
    }

    bool full() const { return count_ >= limit_; }
    std::int64_t count() const { return count_; }
    std::int64_t probes() const { return probes_; }

    // Gives back what a large model took, so that a context kept for small ones stays small.
    void trim() {
        if (static_cast<std::int64_t>(bitmap_.capacity()) * 8 > KEPT_BYTES) std::vector<std::uint64_t>().swap(bitmap_);
        if (static_cast<std::int64_t>(slots_.capacity()) * 4 > KEPT_BYTES) std::vector<std::uint32_t>().swap(slots_);
        if (static_cast<std::int64_t>(spare_.capacity()) * 4 > KEPT_BYTES) std::vector<std::uint32_t>().swap(spare_);
    }

private:
    static constexpr std::int64_t INDEX_LIMIT = 32768;  // past the largest 16-bit index
    static constexpr int MIN_SLOT_BITS = 4;
    static constexpr int FIRST_SLOT_BITS = 14;  // 16384 slots: room for 6144 pairs and more, in 64 KiB
    static constexpr std::int64_t KEPT_BYTES = std::int64_t{1} << 20;
    static constexpr std::uint32_t FREE = 0;  // a slot holds its key + 1

    static std::uint64_t split_mix(std::uint64_t& state) {
        std::uint64_t z = (state += 0x9E3779B97F4A7C15u);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9u;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBu;
        return z ^ (z >> 31);
    }

    std::int64_t bitmap_words() const { return (vertices_ * texcoords_ + 63) / 64; }

    // A key's first slot: one random word for each of its bytes, the four together, and the top
    // bits of that for a table of 2^bits_ slots.
    std::uint32_t first_slot(std::uint32_t key) const {
        const std::uint32_t hash =
            hash_[0][key & 0xFF] ^ hash_[1][(key >> 8) & 0xFF] ^ hash_[2][(key >> 16) & 0xFF] ^ hash_[3][key >> 24];
        return hash >> (32 - bits_);
    }

    void empty_slots(int bits) {
        bits_ = bits;
        used_ = std::size_t{1} << bits;
        if (slots_.size() < used_) {
            slots_ = std::vector<std::uint32_t>();  // its room goes before the larger one is made
            slots_.assign(used_, FREE);
        } else std::fill(slots_.begin(), slots_.begin() + static_cast<std::ptrdiff_t>(used_), FREE);
    }

    // True for a key not there before.
    bool insert(std::uint32_t key) {
        const std::uint32_t mask = static_cast<std::uint32_t>(used_ - 1);
        std::uint32_t at = first_slot(key);
        for (++probes_; slots_[at] != FREE; ++probes_) {
            if (slots_[at] == key + 1) return false;
            at = (at + 1) & mask;
        }
        slots_[at] = key + 1;
        ++count_;
        return true;
    }

    // The keys move from the table straight into the next one, or into the bitmap, so that
    // only the two are ever held at once. The old one's room is kept for the next model's
    // growth, as the tables' are, until trim.
    void grow() {
        slots_.swap(spare_);
        const std::vector<std::uint32_t>& old = spare_;
        const std::size_t old_used = used_;
        count_ = 0;
        if (bitmap_words() * 8 <= (std::int64_t{4} << (bits_ + 1))) {
            slots_ = std::vector<std::uint32_t>();
            to_bitmap();
            for (std::size_t i = 0; i < old_used; ++i)
                if (old[i] != FREE)
                    add(static_cast<std::int32_t>((old[i] - 1) >> 15),
                        static_cast<std::int32_t>((old[i] - 1) & 0x7FFF));
            return;
        }
        empty_slots(bits_ + 1);
        for (std::size_t i = 0; i < old_used; ++i)
            if (old[i] != FREE) insert(old[i] - 1);
    }

    void to_bitmap() { bitmap_.assign(static_cast<std::size_t>(std::max<std::int64_t>(bitmap_words(), 1)), 0); }

    std::uint32_t hash_[4][256];
    std::vector<std::uint32_t> slots_;  // the first used_ of them are the table
    std::vector<std::uint32_t> spare_;  // the table before it, once it has grown
    std::size_t used_ = 0;
    int bits_ = MIN_SLOT_BITS;
    std::vector<std::uint64_t> bitmap_;  // bit vertex * texcoords_ + texcoord, once it is the smaller
    std::int64_t vertices_ = 0;
    std::int64_t texcoords_ = 0;
    std::int64_t limit_ = 0;
    std::int64_t count_ = 0;
    std::int64_t probes_ = 0;  // slots looked at since start, rehashing included
};

namespace {

// The system's randomness, drawn once for the process (opening the device took most of a
// small model's conversion when each context drew its own), or 0 where there is none (a page
// without a file system to read it from). Read only once made.
std::uint64_t system_randomness() {
    static const std::uint64_t drawn = [] {
        try {
            std::random_device device;
            return (std::uint64_t{device()} << 32) ^ device();
        } catch (const std::exception&) {
            return std::uint64_t{0};  // the clock and the place alone; the seed only spreads keys, it decides nothing
        }
    }();
    return drawn;
}

// A seed that no one who makes a model can know, and that differs from one counter to the
// next: the system's randomness, the clock and where the counter lies.
std::uint64_t secret_seed(const void* place) {
    const std::uint64_t seed = system_randomness();
    const auto now = static_cast<std::uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count());
    return seed ^ now * 0x9E3779B97F4A7C15u ^ static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(place));
}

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

void RuleCounter::count_triangles(const std::uint8_t* triangles, std::size_t count) {
    for (std::size_t i = 0; i < count; ++i) {
        const Md2Triangle t = load_md2_triangle(triangles + i * MD2_TRIANGLE_SIZE);
        bool inside = true;
        for (int k = 0; k < 3; ++k) {
            const bool vertex_outside = t.index_xyz[k] < 0 || t.index_xyz[k] >= num_xyz_;
            const bool texcoord_outside = t.index_st[k] < 0 || t.index_st[k] >= num_st_;
            counted_.triangle_vertices_outside += vertex_outside;
            counted_.triangle_texcoords_outside += texcoord_outside;
            inside = inside && !vertex_outside && !texcoord_outside;
        }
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
