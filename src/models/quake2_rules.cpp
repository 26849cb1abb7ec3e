// The rules that Quake 2's common MD2 loaders (id Quake 2 3.21, yquake2, Q2PRO) apply to a
// model, told as warnings: the conversion is exact whatever they say, but a user should learn
// before the game does that it will refuse the file, load nothing of it, or stop.
//
// Some of their rules no file of Velmora's can break, and have no warning: the ident and
// version, which are always "IDP2" and 8; ofs_end and every section inside the file, since
// the file is laid out from its own counts; and Q2PRO's 32 skins, since it names one.
#include <string>
#include <vector>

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
static_assert(Md2Facts::INDEX_PAIRS_COUNTED > Q2PRO_MAX_INDEX_PAIRS, "the run counts far enough to tell");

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

}  // namespace

std::vector<std::string> quake2_warnings(const std::string& file_name, const Md2Facts& facts) {
    const Md2Header& h = facts.header;
    std::vector<std::string> lines;
    const auto warn = [&](const std::string& text) { lines.push_back("Velmora: warning: " + file_name + ": " + text); };
    // Vertices and texture coordinates: id Quake 2 3.21 and yquake2 need one, Q2PRO three.
    const auto enough = [&](std::int32_t count, const std::string& value) {
        if (count < 1)
            warn(value + ", but Quake 2 loaders need at least 1 and Q2PRO at least " +
                 std::to_string(Q2PRO_MIN_XYZ_AND_ST) + " (" + ID_AND_YQUAKE2_REFUSE + "; " + Q2PRO_LOADS_EMPTY +
                 ")");
        else if (count < Q2PRO_MIN_XYZ_AND_ST)
            warn(value + ", but Q2PRO needs at least " + std::to_string(Q2PRO_MIN_XYZ_AND_ST) + " (" +
                 Q2PRO_LOADS_EMPTY + ")");
    };
    // Triangles and frames: at least one for every loader, at most the format's and Q2PRO's own.
    const auto one_to = [&](std::int32_t count, const char* what, std::int32_t format_most, std::int32_t q2pro_most) {
        const std::string value = std::to_string(count) + " " + what;
        if (count < 1)
            warn(value + ", but Quake 2 loaders need at least 1 (" + ID_AND_YQUAKE2_REFUSE + "; " + Q2PRO_LOADS_EMPTY +
                 ")");
        if (count > format_most)
            warn(value + ", but the MD2 format has room for at most " + std::to_string(format_most) + " (" +
                 NOT_CHECKED + ")");
        if (count > q2pro_most)
            warn(value + ", but Q2PRO takes at most " + std::to_string(q2pro_most) + " (" + Q2PRO_REFUSES + ")");
    };

    if (h.ofs_end > ID_MODEL_MEMORY)
        warn(std::to_string(h.ofs_end) + " bytes, but id Quake 2 3.21 loads files of at most " +
             std::to_string(ID_MODEL_MEMORY) + " bytes (id Quake 2 3.21 quits the whole engine: Hunk_Alloc overflow)");
    enough(h.num_xyz, vertices(h.num_xyz));
    if (h.num_xyz > QUAKE2_MAX_VERTICES)
        warn(vertices(h.num_xyz) + ", but Quake 2 loaders take at most " +
             std::to_string(QUAKE2_MAX_VERTICES) + " (" + ALL_REFUSE + ")");
    enough(h.num_st, texcoords(h.num_st));
    one_to(h.num_tris, "triangles", MD2_MAX_TRIANGLES, Q2PRO_MAX_TRIANGLES);
    one_to(h.num_frames, "frames", MD2_MAX_FRAMES, Q2PRO_MAX_FRAMES);

    if (h.skinheight > QUAKE2_MAX_SKIN_HEIGHT)  // a signed test there: a negative height passes
        warn("skin height " + std::to_string(h.skinheight) + ", but id Quake 2 3.21 takes at most " +
             std::to_string(QUAKE2_MAX_SKIN_HEIGHT) + " in both its renderers (" + ID_AND_YQUAKE2_REFUSE + ")");
    const auto side_outside = [](std::int32_t side) { return side < 1 || side > Q2PRO_MAX_SKIN_SIDE; };
    if (side_outside(h.skinwidth) || side_outside(h.skinheight))  // unsigned there: -1 is too large
        warn("skin size " + std::to_string(h.skinwidth) + " x " + std::to_string(h.skinheight) +
             ", but Q2PRO takes sides of 1 to " + std::to_string(Q2PRO_MAX_SKIN_SIDE) + " (" + Q2PRO_REFUSES + ")");

    const std::int64_t smallest_frame =
        FRAME_HEADER_SIZE + std::int64_t{MD2_VERTEX_SIZE} * (h.num_xyz > 0 ? h.num_xyz : 0);
    const std::string framesize = "framesize " + std::to_string(h.framesize);
    if (h.framesize < smallest_frame)  // yquake2 still copies every vertex of a frame, into memory sized to the file
        warn(framesize + ", but it must be at least 40 + 4 x " + vertices(h.num_xyz) + " = " +
             std::to_string(smallest_frame) + " (" + Q2PRO_REFUSES + "; yquake2 reads and writes outside its memory)");
    if (h.framesize % 4 != 0) warn(framesize + ", but it must be a multiple of 4 (" + Q2PRO_REFUSES + ")");
    if (h.framesize > Q2PRO_MAX_FRAMESIZE)
        warn(framesize + ", but Q2PRO takes at most " + std::to_string(Q2PRO_MAX_FRAMESIZE) + " (" + Q2PRO_REFUSES +
             (h.framesize > IRRLICHT_FRAME_BUFFER
                  ? "; Irrlicht 1.8 overflows its frame buffer of " + std::to_string(IRRLICHT_FRAME_BUFFER) + " bytes"
                  : std::string()) +
             ")");

    if (facts.triangle_vertices_outside > 0)
        warn(indices(facts.triangle_vertices_outside) + " of triangle vertices outside the " + vertices(h.num_xyz) +
             " (" + TRIANGLES_DROPPED + ")");
    if (facts.triangle_texcoords_outside > 0)
        warn(indices(facts.triangle_texcoords_outside) + " of triangle texture coordinates outside the " +
             texcoords(h.num_st) + " (" + TRIANGLES_DROPPED + ")");
    if (facts.gl_vertices_outside > 0)
        warn(indices(facts.gl_vertices_outside) + " of GL command vertices outside the " + vertices(h.num_xyz) + " (" +
             GL_READ_OUTSIDE + ")");
    if (h.num_tris > 0 && facts.triangles_inside == 0)  // Q2PRO: "Too few valid indices"
        warn(std::string("no triangle with every index inside, but Q2PRO needs at least 1 (") + Q2PRO_REFUSES + ")");
    if (facts.index_pairs > Q2PRO_MAX_INDEX_PAIRS)  // Q2PRO: "Too many verts"
        warn("more than " + std::to_string(Q2PRO_MAX_INDEX_PAIRS) +
             " distinct pairs of vertex and texture coordinate index in the triangles, but Q2PRO takes at most " +
             std::to_string(Q2PRO_MAX_INDEX_PAIRS) + " (" + Q2PRO_REFUSES + ")");
    return lines;
}

std::vector<std::string> skin_name_warnings(const std::string& file_name, const SkinSettings& skin) {
    constexpr std::size_t KEPT = SKIN_NAME_SIZE - 1;  // the record's zero takes the last byte
    std::string name;
    for (std::size_t i = 0; i < KEPT && skin.skinName[i] != 0; ++i) name += static_cast<char>(skin.skinName[i]);
    std::vector<std::string> lines;
    const auto warn = [&](const std::string& text) {
        lines.push_back("Velmora: warning: " + file_name + ": skin name " + name + ": " + text);
    };
    // A name of the record's whole length that ends in a character's first bytes was cut there.
    if (name.size() == KEPT) {
        std::size_t start = name.size();
        while (start > 0 && (static_cast<unsigned char>(name[start - 1]) & 0xC0) == 0x80) --start;
        const auto lead = static_cast<unsigned char>(start > 0 ? name[start - 1] : 0);
        const std::size_t length = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
        if (start > 0 && name.size() - (start - 1) < length)
            warn("the MD2 skin record keeps its first " + std::to_string(KEPT) +
                 " bytes, which end inside a character (give a name of at most " + std::to_string(KEPT) + " bytes)");
    }
    const bool drive = name.size() >= 2 && name[1] == ':' &&
                       ((name[0] >= 'A' && name[0] <= 'Z') || (name[0] >= 'a' && name[0] <= 'z'));
    if (drive || (!name.empty() && (name[0] == '/' || name[0] == '\\')))
        warn("absolute, but Quake 2 looks skins up inside its game folder (convert from the game folder with a "
             "relative path, such as models/ogre/tris.dkm, or give the skin name)");
    return lines;
}

}  // namespace models
