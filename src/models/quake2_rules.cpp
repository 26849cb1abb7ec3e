// The rules that Quake 2's common MD2 loaders (id Quake 2 3.21, yquake2, Q2PRO) apply to a
// model, told as warnings: the conversion is exact whatever they say, but a user should learn
// before the game does that it will refuse the file.
#include <string>
#include <vector>

#include "models.h"

namespace models {

namespace {

constexpr std::int32_t QUAKE2_MAX_VERTICES = 2048;     // "has too many vertices"
constexpr std::int32_t MD2_MAX_TRIANGLES = 4096;       // the format's own limits
constexpr std::int32_t MD2_MAX_FRAMES = 512;
constexpr std::int32_t Q2PRO_MAX_FRAMES = 1024;
constexpr std::int32_t QUAKE2_MAX_SKIN_HEIGHT = 480;   // the software renderer's

const char* const ALL_LOADERS = "id Quake 2 3.21, yquake2 and Q2PRO refuse the model";
const char* const ID_AND_YQUAKE2 = "id Quake 2 3.21 and yquake2 refuse the model";
const char* const NO_LOADER = "no loader checks them: the engine reads outside its arrays";

std::string indices(std::int64_t n) { return std::to_string(n) + (n == 1 ? " index" : " indices"); }

}  // namespace

std::vector<std::string> quake2_warnings(const std::string& file_name, const Md2Facts& facts) {
    const Md2Header& h = facts.header;
    std::vector<std::string> lines;
    const auto warn = [&](const std::string& text) { lines.push_back("Velmora: warning: " + file_name + ": " + text); };
    const auto at_least_one = [&](std::int32_t count, const char* what) {
        if (count < 1)
            warn(std::to_string(count) + " " + what + ", but Quake 2 loaders need at least 1 (" + ID_AND_YQUAKE2 +
                 "; Q2PRO loads it)");
    };

    if (h.num_xyz < 1 || h.num_xyz > QUAKE2_MAX_VERTICES)
        warn(std::to_string(h.num_xyz) + " vertices, but Quake 2 loaders take 1 to " +
             std::to_string(QUAKE2_MAX_VERTICES) + " (" + ALL_LOADERS + ")");
    at_least_one(h.num_st, "texture coordinates");
    at_least_one(h.num_tris, "triangles");
    at_least_one(h.num_frames, "frames");
    if (h.num_tris > MD2_MAX_TRIANGLES)
        warn(std::to_string(h.num_tris) + " triangles, but the MD2 format has room for at most " +
             std::to_string(MD2_MAX_TRIANGLES) + " (the format's own limit)");
    if (h.num_frames > MD2_MAX_FRAMES)
        warn(std::to_string(h.num_frames) + " frames, but the MD2 format has room for at most " +
             std::to_string(MD2_MAX_FRAMES) + " (the format's own limit; Q2PRO takes up to " +
             std::to_string(Q2PRO_MAX_FRAMES) + ")");
    if (h.skinheight > QUAKE2_MAX_SKIN_HEIGHT)
        warn("skin height " + std::to_string(h.skinheight) + ", but Quake 2's software renderer takes at most " +
             std::to_string(QUAKE2_MAX_SKIN_HEIGHT) + " (" + ID_AND_YQUAKE2 + ")");
    if (h.skinwidth < 1 || h.skinheight < 1)
        warn("skin size " + std::to_string(h.skinwidth) + " x " + std::to_string(h.skinheight) +
             ", but both sides must be at least 1 (Q2PRO refuses the model)");
    const std::int64_t smallest_frame = FRAME_HEADER_SIZE + std::int64_t{MD2_VERTEX_SIZE} * (h.num_xyz > 0 ? h.num_xyz : 0);
    if (h.framesize % 4 != 0 || h.framesize < smallest_frame)
        warn("framesize " + std::to_string(h.framesize) + ", but it must be a multiple of 4 and at least 40 + 4 x " +
             std::to_string(h.num_xyz) + " vertices = " + std::to_string(smallest_frame) + " (Q2PRO refuses the model)");
    if (facts.triangle_vertices_outside > 0)
        warn(indices(facts.triangle_vertices_outside) + " of triangle vertices outside the " + std::to_string(h.num_xyz) +
             " vertices (" + NO_LOADER + ")");
    if (facts.triangle_texcoords_outside > 0)
        warn(indices(facts.triangle_texcoords_outside) + " of triangle texture coordinates outside the " +
             std::to_string(h.num_st) + " texture coordinates (" + NO_LOADER + ")");
    if (facts.gl_vertices_outside > 0)
        warn(indices(facts.gl_vertices_outside) + " of GL command vertices outside the " + std::to_string(h.num_xyz) +
             " vertices (" + NO_LOADER + ")");
    return lines;
}

}  // namespace models
