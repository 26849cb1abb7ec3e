// One model as the port converts it: the single-file conversion's records (convert_frame,
// convert_triangle, convert_gl_commands, the header of make_md2_header) with the port's
// differences, laid out in id's order with the GL commands last.
#include <algorithm>
#include <cstring>
#include <limits>
#include <new>
#include <string>
#include <vector>

#include "byte_order.h"
#include "library_internals.h"
#include "port.h"

namespace models {

namespace {

constexpr std::size_t WORD = GL_COMMAND_WORD_SIZE;
constexpr std::int64_t INT32_LIMIT = std::numeric_limits<std::int32_t>::max();

// Triangle record fields beyond the single-file conversion's.
constexpr std::int32_t TRIANGLE_INDEX_SURFACE = 0;
constexpr std::int32_t TRIANGLE_NUM_UVFRAMES = 2;
constexpr std::int64_t TRIANGLE_FIXED = 10;  // index_surface, num_uvframes, index_xyz
constexpr std::int64_t TRIANGLE_PER_UVFRAME = 6;

// Surface flag bits the game draws with and Quake 2 cannot express.
constexpr std::int32_t FLAG_TRANSLUCENT_33 = 0x2;
constexpr std::int32_t FLAG_TRANSLUCENT_66 = 0x4;
constexpr std::int32_t FLAG_GLOW = 0x10;
constexpr std::int32_t FLAG_FULL_BRIGHT = 0x100;
constexpr std::int32_t FLAG_ENVIRONMENT_MAPS = 0x200 | 0x400 | 0x800;

// Takes the lines a conversion prints, for the caller to show.
class CollectingConsole final : public Console {
public:
    explicit CollectingConsole(std::vector<std::string>& lines) : lines_(lines) {}
    void write_line(const std::string& line) override { lines_.push_back(line); }
    void wait_for_line() override {}
    void write_warning(const std::string&) override {}

private:
    std::vector<std::string>& lines_;
};

[[noreturn]] void refuse(const std::string& what) { throw EInvalidModel("Invalid model: " + what); }

// A surface as the port uses it: what its records say and what the model draws with it.
struct SurfaceUse {
    bool hidden = false;
    std::int64_t triangles = 0;  // written
    std::int64_t gl_commands = 0;
    std::int32_t most_uvframes = 0;
    bool drawn() const { return !hidden && (triangles > 0 || gl_commands > 0); }
};

std::int32_t uvframes_of(const ModelContents& contents, std::int64_t surface, const std::string& where) {
    const std::int32_t uv = contents.surfaces[static_cast<std::size_t>(surface)].num_uvframes;
    if (uv < 1)
        refuse("surface " + contents.surfaces[static_cast<std::size_t>(surface)].name + " of " + where + " has " +
               std::to_string(uv) + " uv frames");
    return uv;
}

void require_surface(const ModelContents& contents, std::int64_t surface, const std::string& what) {
    if (surface < 0 || surface >= static_cast<std::int64_t>(contents.surfaces.size()))
        refuse(what + " names surface " + std::to_string(surface) + " of " + std::to_string(contents.surfaces.size()));
}

// The DKM GL list in the single-file conversion's form: hidden surfaces' commands left out and
// each vertex with its first (s, t) pair alone, ending where the list ends (its closing 0, or
// the count of a command of too many vertices, which the conversion refuses).
void drawn_gl_list(const std::uint8_t* section, std::int64_t words, const ModelContents& contents,
                   std::vector<SurfaceUse>& uses, std::int64_t& hidden_commands, ScratchBytes& out) {
    // The run puts a zero word behind the section, so a list without its 0 still ends there.
    const auto total = static_cast<std::uint64_t>(words) + 1;
    const auto word = [&](std::uint64_t i) -> std::uint32_t {
        return i < static_cast<std::uint64_t>(words) ? load_u32_le(section + WORD * i) : 0;
    };
    const auto runaway = [] { return EInvalidModel("Invalid model: the GL command list runs past its section"); };
    // No command gives more words than it takes, nor the end more than its one.
    make_room(out, static_cast<std::size_t>(WORD * total));
    std::size_t filled = 0;
    const auto put = [&](std::uint32_t value) {
        store_u32_le(out.data() + filled, value);
        filled += WORD;
    };
    std::uint64_t in = 0;
    for (;;) {
        const std::uint32_t raw = word(in);
        const auto count = static_cast<std::int32_t>(raw);
        if (count == 0) {
            put(raw);
            out.resize(filled);
            return;
        }
        const std::int64_t n = count < 0 ? -std::int64_t{count} : count;
        if (n > MAX_COMMAND_VERTICES) {  // refused by the conversion, which reads no more of it
            put(raw);
            out.resize(filled);
            return;
        }
        if (total - in < 3) throw runaway();
        std::int64_t uv = 1;
        std::size_t surface = 0;
        bool hidden = false;
        if (!contents.surfaces.empty()) {
            const auto named = static_cast<std::int32_t>(word(in + 2));
            require_surface(contents, named, "the GL command at word " + std::to_string(in));
            surface = static_cast<std::size_t>(named);
            uv = uvframes_of(contents, named, "the GL command at word " + std::to_string(in));
            hidden = uses[surface].hidden;
        }
        const std::int64_t vertex_words = 1 + 2 * uv;
        const std::uint64_t taken = 3 + static_cast<std::uint64_t>(n * vertex_words);
        // The command and the count word behind it within the words supplied.
        if (total - in <= taken) throw runaway();
        if (hidden) {
            ++hidden_commands;
        } else {
            if (!contents.surfaces.empty()) ++uses[surface].gl_commands;
            put(raw);
            put(word(in + 1));
            put(word(in + 2));
            for (std::int64_t k = 0; k < n; ++k) {
                const std::uint64_t vertex = in + 3 + static_cast<std::uint64_t>(k * vertex_words);
                put(word(vertex));      // vertex index
                put(word(vertex + 1));  // s and t of the first uv frame
                put(word(vertex + 2));
            }
        }
        in += taken;
    }
}

// A vertex position of a frame as the game draws it, from its field or byte and the frame's
// scale and translate.
struct Position {
    double x, y, z;
};

float float_at(const std::uint8_t* p) {
    const std::uint32_t bits = load_u32_le(p);
    float f;
    std::memcpy(&f, &bits, sizeof f);
    return f;
}

// The position of vertex i of a frame, from its field or byte and the frame's scale and
// translate.
Position frame_position(const std::uint8_t* frame, std::int32_t version, std::int32_t i) {
    double field[3];
    if (version == 2) {
        const UnpackedVertex v = unpack_vertex(load_u32_le(frame + FRAME_HEADER_SIZE + PACKED_VERTEX_SIZE * i));
        field[0] = v.x, field[1] = v.y, field[2] = v.z;
    } else {
        const std::uint8_t* v = frame + FRAME_HEADER_SIZE + MD2_VERTEX_SIZE * i;
        field[0] = v[0], field[1] = v[1], field[2] = v[2];
    }
    double p[3];
    for (int a = 0; a < 3; ++a)
        p[a] = field[a] * double{float_at(frame + FRAME_SCALE + 4 * a)} +
               double{float_at(frame + FRAME_TRANSLATE + 4 * a)};
    return {p[0], p[1], p[2]};
}

// The table's normal nearest to the direction: the largest dot product, the first of equals.
std::uint8_t nearest_normal(const Position& direction) {
    int best = 0;
    double best_dot = -std::numeric_limits<double>::infinity();
    for (int k = 0; k < NUM_VERTEX_NORMALS; ++k) {
        const double dot = direction.x * VERTEX_NORMALS[k][0] + direction.y * VERTEX_NORMALS[k][1] +
                           direction.z * VERTEX_NORMALS[k][2];
        if (dot > best_dot) {
            best_dot = dot;
            best = k;
        }
    }
    return static_cast<std::uint8_t>(best);
}

// Lists each vertex's triangles in the order of the triangles, a triangle once for each of its
// corners at the vertex: the face normals that a vertex's normal sums, in the order it sums them.
// Triangles with a corner outside the n vertices are left out.
void list_corners(const std::uint8_t* triangles, std::size_t count, std::int32_t n, PortBuffers& buffers) {
    std::vector<std::int32_t>& start = buffers.corner_start;
    std::vector<std::int32_t>& listed = buffers.corner_triangles;
    start.assign(static_cast<std::size_t>(n) + 1, 0);
    const auto corners = [&](std::size_t t, std::int32_t(&abc)[3]) {
        const Md2Triangle tri = load_md2_triangle(triangles + MD2_TRIANGLE_SIZE * t);
        for (int k = 0; k < 3; ++k) {
            abc[k] = tri.index_xyz[k];
            if (abc[k] < 0 || abc[k] >= n) return false;
        }
        return true;
    };
    std::int32_t abc[3];
    for (std::size_t t = 0; t < count; ++t)
        if (corners(t, abc))
            for (const std::int32_t corner : abc) ++start[static_cast<std::size_t>(corner) + 1];
    for (std::size_t v = 1; v < start.size(); ++v) start[v] += start[v - 1];
    listed.resize(static_cast<std::size_t>(start.back()));
    // Each vertex's start moves on as its triangles go in, to the next one's start; then back.
    for (std::size_t t = 0; t < count; ++t)
        if (corners(t, abc))
            for (const std::int32_t corner : abc)
                listed[static_cast<std::size_t>(start[static_cast<std::size_t>(corner)]++)] =
                    static_cast<std::int32_t>(t);
    for (std::size_t v = start.size() - 1; v > 0; --v) start[v] = start[v - 1];
    start[0] = 0;
}

// Replaces every lightnormalindex of 162 or more in one MD2 frame by the table's normal nearest
// the vertex's normal: the sum of the face normals of its triangles, each as long as twice the
// face's area, from the frame's positions and wound as id's model tools wind them. Only the
// vertices that lack a normal are looked at, through their own triangles (list_corners, made
// once for the model on the first frame that needs it): most vertices have one.
std::int64_t replace_normals(std::uint8_t* md2_frame, const std::uint8_t* dkm_frame, std::int32_t version,
                             std::int32_t n, const ScratchBytes& triangles, PortBuffers& buffers,
                             bool& corners_listed) {
    const auto index_at = [&](std::int32_t i) -> std::uint8_t& {
        return md2_frame[FRAME_HEADER_SIZE + MD2_VERTEX_SIZE * i + 3];
    };
    std::int64_t lacking = 0;
    for (std::int32_t i = 0; i < n; ++i) {
        if (index_at(i) < NUM_VERTEX_NORMALS) continue;
        ++lacking;
        if (!corners_listed) {
            list_corners(triangles.data(), triangles.size() / MD2_TRIANGLE_SIZE, n, buffers);
            corners_listed = true;
        }
        Position sum{0, 0, 0};
        const auto first = static_cast<std::size_t>(buffers.corner_start[static_cast<std::size_t>(i)]);
        const auto last = static_cast<std::size_t>(buffers.corner_start[static_cast<std::size_t>(i) + 1]);
        for (std::size_t k = first; k < last; ++k) {
            const auto t = static_cast<std::size_t>(buffers.corner_triangles[k]);
            const Md2Triangle tri = load_md2_triangle(triangles.data() + MD2_TRIANGLE_SIZE * t);
            const Position pa = frame_position(dkm_frame, version, tri.index_xyz[0]);
            const Position pb = frame_position(dkm_frame, version, tri.index_xyz[1]);
            const Position pc = frame_position(dkm_frame, version, tri.index_xyz[2]);
            const Position u{pa.x - pb.x, pa.y - pb.y, pa.z - pb.z};
            const Position v{pc.x - pb.x, pc.y - pb.y, pc.z - pb.z};
            const Position face{u.y * v.z - u.z * v.y, u.z * v.x - u.x * v.z, u.x * v.y - u.y * v.x};
            sum.x += face.x, sum.y += face.y, sum.z += face.z;
        }
        index_at(i) = nearest_normal(sum);
    }
    return lacking;
}

bool holds(const std::string& name, const char* part) { return name.find(part) != std::string::npos; }

std::string skin_named(const std::vector<PortSkin>& skins, std::int32_t index) {
    if (index >= 0 && static_cast<std::size_t>(index) < skins.size())
        return skins[static_cast<std::size_t>(index)].md2_name;
    return "skin " + std::to_string(index) + " (not in the skin list)";
}

// What the game draws on the surfaces of the model that Quake 2 has no way to express.
void surface_differences(const ModelContents& contents, const std::vector<SurfaceUse>& uses,
                         std::vector<std::string>& out) {
    for (std::size_t i = 0; i < contents.surfaces.size(); ++i) {
        if (!uses[i].drawn()) continue;
        const DkmSurface& s = contents.surfaces[i];
        const std::string surface = "surface " + s.name + ": ";
        if (holds(s.name, "chrome") || holds(s.name, "shiny") || (s.flags & FLAG_ENVIRONMENT_MAPS) != 0)
            out.push_back(surface +
                          "the game draws it with an environment map (chrome or shiny); Quake 2 draws the "
                          "skin alone");
        if (holds(s.name, "33") || (s.flags & FLAG_TRANSLUCENT_33) != 0)
            out.push_back(surface + "the game draws it 33 % translucent; Quake 2 draws it opaque");
        else if (holds(s.name, "66") || (s.flags & FLAG_TRANSLUCENT_66) != 0)
            out.push_back(surface + "the game draws it 66 % translucent; Quake 2 draws it opaque");
        if (holds(s.name, "bright") || (s.flags & FLAG_FULL_BRIGHT) != 0)
            out.push_back(surface + "the game draws it full bright; Quake 2 lights it as the rest");
        if ((s.flags & FLAG_GLOW) != 0) out.push_back(surface + "the game makes it glow; Quake 2 does not");
    }
}

template <typename Md2Bytes>
PortedModel port(const std::uint8_t* data, std::size_t size, const std::vector<PortSkin>& skins, PortBuffers& buffers,
                 Md2Bytes& md2_out) {
    if (size < static_cast<std::size_t>(DKM_HEADER_SIZE)) throw EInOutError(EInOutError::READ_BEYOND_END);
    const auto file = static_cast<std::uint64_t>(size);
    const DkmHeader dkm = load_dkm_header(data);
    if (dkm.version != 1 && dkm.version != 2) refuse("version " + std::to_string(dkm.version) + ", not 1 or 2");
    check_dkm_header(dkm);  // from here on every size below fits its type
    PortedModel result;
    result.version = dkm.version;
    result.vertices = dkm.num_xyz;
    result.frames = dkm.num_frames;

    // The sections in the single-file conversion's order, each failing as it fails there.
    const std::int64_t gl_bytes = std::int64_t{GL_COMMAND_WORD_SIZE} * dkm.num_glcmds;
    const bool gl_read = read_needed(dkm.ofs_glcmds, static_cast<std::size_t>(gl_bytes), file);
    ModelContents contents;
    contents.version = dkm.version;
    const bool surfaces_inside = model_surfaces_inside(data, size);
    if (surfaces_inside) contents.surfaces = read_model_surfaces(data, size);
    std::vector<SurfaceUse> uses(contents.surfaces.size());
    for (std::size_t i = 0; i < uses.size(); ++i) uses[i].hidden = surface_hidden(contents.surfaces[i].name);

    std::int64_t hidden_commands = 0;
    ScratchBytes& gl_in = buffers.gl_in;
    drawn_gl_list(gl_read ? data + dkm.ofs_glcmds : data, dkm.num_glcmds, contents, uses, hidden_commands, gl_in);
    ScratchBytes& gl_out = buffers.gl_out;
    make_room(gl_out, gl_in.size());
    CollectingConsole console(result.console_lines);
    const std::int32_t num_glcmds =
        convert_gl_commands(gl_in.data(), static_cast<std::int32_t>(gl_in.size() / WORD), gl_out.data(), console);
    const bool gl_refused = !result.console_lines.empty();
    Md2Header md2 = make_md2_header(dkm, SkinSettings{}, num_glcmds);

    // Frames: the single-file conversion's, with each vertex's own lightnormalindex.
    const std::int64_t frame_bytes = std::int64_t{dkm.num_frames} * dkm.framesize;
    const bool frames_read = read_needed(dkm.ofs_frames, static_cast<std::size_t>(frame_bytes), file);
    const std::int64_t md2_frame = md2_framesize(dkm);
    const auto frames_size = static_cast<std::size_t>(dkm.num_frames > 0 ? dkm.num_frames * md2_frame : 0);
    // Converted straight into the file once it is laid out; a scale the conversion refuses is
    // refused here, where the single-file conversion meets it.
    if (frames_read && dkm.version == 2)
        for (std::int64_t f = 0; f < dkm.num_frames; ++f) {
            std::uint8_t header[FRAME_HEADER_SIZE];
            convert_frame_header(data + dkm.ofs_frames + f * dkm.framesize, header);
        }

    // Triangles: the records of their own uv frames, hidden surfaces' left out.
    const std::int64_t triangle_bytes = std::int64_t{DKM_TRIANGLE_SIZE} * dkm.num_tris;
    read_needed(dkm.ofs_tris, static_cast<std::size_t>(triangle_bytes), file);
    ScratchBytes& triangles = buffers.triangles;
    make_room(triangles, static_cast<std::size_t>(std::int64_t{MD2_TRIANGLE_SIZE} * dkm.num_tris));
    std::size_t triangles_filled = 0;
    std::int64_t multi_uv_triangles = 0;
    std::int32_t most_uvframes = 1;
    std::int64_t at = dkm.ofs_tris;
    for (std::int32_t i = 0; i < dkm.num_tris; ++i) {
        std::int64_t record = DKM_TRIANGLE_SIZE;
        bool hidden = false;
        if (!contents.surfaces.empty()) {
            if (static_cast<std::int64_t>(file) - at < 4)
                refuse("triangle " + std::to_string(i) + " lies past the end");
            const std::int16_t surface = static_cast<std::int16_t>(load_u16_le(data + at + TRIANGLE_INDEX_SURFACE));
            const std::int16_t uv = static_cast<std::int16_t>(load_u16_le(data + at + TRIANGLE_NUM_UVFRAMES));
            require_surface(contents, surface, "triangle " + std::to_string(i));
            if (uv < 1) refuse("triangle " + std::to_string(i) + " has " + std::to_string(uv) + " uv frames");
            record = TRIANGLE_FIXED + TRIANGLE_PER_UVFRAME * uv;
            SurfaceUse& use = uses[static_cast<std::size_t>(surface)];
            hidden = use.hidden;
            use.most_uvframes = std::max<std::int32_t>(use.most_uvframes, uv);
            if (!hidden && uv > 1) {
                ++multi_uv_triangles;
                most_uvframes = std::max<std::int32_t>(most_uvframes, uv);
            }
            if (!hidden) ++use.triangles;
        }
        if (record > static_cast<std::int64_t>(file) - at)
            refuse("triangle " + std::to_string(i) + " of " + std::to_string(record) + " bytes at " +
                   std::to_string(at) + " runs past the end of the file");
        if (hidden) {
            ++result.hidden_triangles;
        } else {
            convert_triangle(data + at, triangles.data() + triangles_filled);
            triangles_filled += MD2_TRIANGLE_SIZE;
        }
        at += record;
    }
    triangles.resize(triangles_filled);
    result.triangles = static_cast<std::int32_t>(triangles.size() / MD2_TRIANGLE_SIZE);

    const std::int64_t texcoord_bytes = std::int64_t{TEXCOORD_SIZE} * dkm.num_st;
    const bool texcoords_read = read_needed(dkm.ofs_st, static_cast<std::size_t>(texcoord_bytes), file);

    // The skin the drawn surfaces use first, and its size.
    std::vector<std::int32_t> drawn_skins;  // in the order of the surfaces
    std::vector<std::string> drawn_by;
    const DkmSurface* first_drawn = nullptr;
    for (std::size_t i = 0; i < contents.surfaces.size(); ++i) {
        if (!uses[i].drawn()) continue;
        const DkmSurface& s = contents.surfaces[i];
        if (first_drawn == nullptr) first_drawn = &s;
        const auto known = std::find(drawn_skins.begin(), drawn_skins.end(), s.skinindex);
        if (known == drawn_skins.end()) {
            drawn_skins.push_back(s.skinindex);
            drawn_by.push_back(s.name);
        } else {
            drawn_by[static_cast<std::size_t>(known - drawn_skins.begin())] += ", " + s.name;
        }
    }
    if (contents.surfaces.empty()) result.drawn_skin = skins.empty() ? -1 : 0;
    else result.drawn_skin = drawn_skins.empty() ? -1 : drawn_skins.front();
    const SkinSettings default_size;
    result.skinwidth = default_size.skinWidth;
    result.skinheight = default_size.skinHeight;
    const bool drawn_known = result.drawn_skin >= 0 && static_cast<std::size_t>(result.drawn_skin) < skins.size();
    if (drawn_known && skins[static_cast<std::size_t>(result.drawn_skin)].width > 0 &&
        skins[static_cast<std::size_t>(result.drawn_skin)].height > 0) {
        result.skinwidth = skins[static_cast<std::size_t>(result.drawn_skin)].width;
        result.skinheight = skins[static_cast<std::size_t>(result.drawn_skin)].height;
    } else if (first_drawn != nullptr && first_drawn->skinwidth > 0 && first_drawn->skinheight > 0) {
        result.skinwidth = first_drawn->skinwidth;
        result.skinheight = first_drawn->skinheight;
    }

    // What Quake 2 will draw differently.
    if (drawn_skins.size() > 1) {
        std::string line = "the drawn surfaces use " + std::to_string(drawn_skins.size()) + " skins at once (";
        for (std::size_t k = 0; k < drawn_skins.size(); ++k)
            line += (k ? "; " : "") + skin_named(skins, drawn_skins[k]) + " on " + drawn_by[k];
        line += "); Quake 2 draws one skin on the whole model, " + skin_named(skins, result.drawn_skin);
        result.differences.push_back(line);
    }
    std::string multi_uv_surfaces;
    for (std::size_t i = 0; i < contents.surfaces.size(); ++i) {
        const std::int32_t uv = std::max(uses[i].most_uvframes, contents.surfaces[i].num_uvframes);
        if (!uses[i].drawn() || uv <= 1) continue;
        multi_uv_surfaces += (multi_uv_surfaces.empty() ? "" : ", ") + contents.surfaces[i].name;
        most_uvframes = std::max(most_uvframes, uv);
    }
    if (!multi_uv_surfaces.empty())
        result.differences.push_back("surfaces " + multi_uv_surfaces + " carry up to " + std::to_string(most_uvframes) +
                                     " uv frames (" + std::to_string(multi_uv_triangles) +
                                     " triangles), which the game changes in turn; Quake 2 draws the first");
    surface_differences(contents, uses, result.differences);
    if (!surfaces_inside)
        result.differences.push_back(
            "the surface list lies outside the file; every triangle is drawn, with the "
            "first uv frame");
    if (skins.size() > static_cast<std::size_t>(MD2_MAX_SKINS))
        result.differences.push_back("the model names " + std::to_string(skins.size()) +
                                     " skins; Quake 2 takes the first " + std::to_string(MD2_MAX_SKINS));
    if (skins.empty()) result.differences.push_back("the model names no skin; Quake 2 draws it without one");
    else if (result.drawn_skin > 0 && result.drawn_skin < MD2_MAX_SKINS && drawn_known)
        result.differences.push_back("the drawn skin is skin " + std::to_string(result.drawn_skin) +
                                     " of the list; Quake 2 draws skin 0 unless the entity's skinnum is " +
                                     std::to_string(result.drawn_skin));
    else if (result.drawn_skin >= MD2_MAX_SKINS && drawn_known)
        result.differences.push_back("the drawn skin is skin " + std::to_string(result.drawn_skin) +
                                     " of the list, beyond the " + std::to_string(MD2_MAX_SKINS) +
                                     " Quake 2 takes; it draws skin 0");

    // The skin records, each as the single-file command writes its one: the name and zeros.
    const std::size_t num_skins = std::min(skins.size(), static_cast<std::size_t>(MD2_MAX_SKINS));
    std::vector<SkinSettings> records(num_skins);
    for (std::size_t k = 0; k < num_skins; ++k) {
        std::memset(records[k].skinName, 0, sizeof records[k].skinName);
        set_skin_name(records[k], skins[k].md2_name);
        for (Warning& w : skin_name_rule_warnings(records[k])) result.warnings.push_back(std::move(w));
    }

    // id's order: header, skins, texture coordinates, triangles, frames, GL commands last.
    const std::int64_t ofs_skins = MD2_HEADER_SIZE;
    const std::int64_t ofs_st = ofs_skins + std::int64_t{SKIN_NAME_SIZE} * static_cast<std::int64_t>(num_skins);
    const std::int64_t ofs_tris = ofs_st + texcoord_bytes;
    const std::int64_t ofs_frames = ofs_tris + static_cast<std::int64_t>(triangles.size());
    const std::int64_t ofs_glcmds = ofs_frames + static_cast<std::int64_t>(frames_size);
    const std::int64_t ofs_end = ofs_glcmds + std::int64_t{GL_COMMAND_WORD_SIZE} * num_glcmds;
    if (ofs_end > INT32_LIMIT)
        throw EInvalidModel("Invalid model header: output file of " + std::to_string(ofs_end) + " bytes is beyond " +
                            std::to_string(INT32_LIMIT));
    md2.skinwidth = result.skinwidth;
    md2.skinheight = result.skinheight;
    md2.num_skins = static_cast<std::int32_t>(num_skins);
    md2.num_tris = result.triangles;
    md2.ofs_skins = static_cast<std::int32_t>(ofs_skins);
    md2.ofs_st = static_cast<std::int32_t>(ofs_st);
    md2.ofs_tris = static_cast<std::int32_t>(ofs_tris);
    md2.ofs_frames = static_cast<std::int32_t>(ofs_frames);
    md2.ofs_glcmds = static_cast<std::int32_t>(ofs_glcmds);
    md2.ofs_end = static_cast<std::int32_t>(ofs_end);

    // Every byte of it is written below: the header, the skin records whole, each section.
    make_room(md2_out, static_cast<std::size_t>(ofs_end));
    std::uint8_t* out = md2_out.data();
    store_md2_header(out, md2);
    for (std::size_t k = 0; k < num_skins; ++k)
        std::memcpy(out + ofs_skins + SKIN_NAME_SIZE * static_cast<std::int64_t>(k), records[k].skinName,
                    SKIN_NAME_SIZE);
    if (texcoords_read) std::memcpy(out + ofs_st, data + dkm.ofs_st, static_cast<std::size_t>(texcoord_bytes));
    else std::memset(out + ofs_st, 0, static_cast<std::size_t>(texcoord_bytes));
    if (!triangles.empty()) std::memcpy(out + ofs_tris, triangles.data(), triangles.size());
    // Frames: the single-file conversion's, with each vertex's own lightnormalindex.
    std::uint8_t* const frames = out + ofs_frames;
    if (!frames_read) {
        std::memset(frames, 0, frames_size);
    } else if (dkm.version == 1) {
        std::memcpy(frames, data + dkm.ofs_frames, frames_size);
    } else {
        for (std::int64_t f = 0; f < dkm.num_frames; ++f) {
            const std::uint8_t* source = data + dkm.ofs_frames + f * dkm.framesize;
            std::uint8_t* destination = frames + f * md2_frame;
            convert_frame(source, destination, dkm.num_xyz);
            for (std::int64_t i = 0; i < dkm.num_xyz; ++i)
                destination[FRAME_HEADER_SIZE + MD2_VERTEX_SIZE * i + 3] =
                    source[FRAME_HEADER_SIZE + PACKED_VERTEX_SIZE * i + 4];
        }
    }
    // A version-1 frame too short for its vertices passes as it is, with no vertices to look at.
    const bool vertices_in_frames =
        dkm.version == 2 || dkm.framesize >= FRAME_HEADER_SIZE + std::int64_t{MD2_VERTEX_SIZE} * dkm.num_xyz;
    bool corners_listed = false;
    for (std::int64_t f = 0; vertices_in_frames && f < dkm.num_frames; ++f)
        result.normals_replaced += replace_normals(frames + f * md2_frame, data + dkm.ofs_frames + f * dkm.framesize,
                                                   dkm.version, dkm.num_xyz, triangles, buffers, corners_listed);
    std::memcpy(out + ofs_glcmds, gl_out.data(), WORD * static_cast<std::size_t>(num_glcmds));

    // The loaders' rules, counted on the sections as written.
    RuleCounter rules;
    rules.start(dkm);
    rules.count_gl_commands(gl_out.data(), static_cast<std::size_t>(num_glcmds));
    if (gl_refused) rules.count_refused_gl_command();
    rules.count_triangles(triangles.data(), triangles.size() / MD2_TRIANGLE_SIZE);
    std::vector<Warning> loader_warnings = quake2_rule_warnings(rules.facts(md2));
    result.warnings.insert(result.warnings.begin(), loader_warnings.begin(), loader_warnings.end());
    result.hidden_gl_commands = hidden_commands;
    return result;
}

}  // namespace

PortedModel port_model(const std::uint8_t* data, std::size_t size, const std::vector<PortSkin>& skins) {
    try {
        PortBuffers buffers;
        std::vector<std::uint8_t> md2;
        PortedModel result = port(data, size, skins, buffers, md2);
        result.md2 = std::move(md2);
        return result;
    } catch (const std::bad_alloc&) {
        throw EOutOfMemory("Out of memory");
    }
}

PortedModel port_model(const std::uint8_t* data, std::size_t size, const std::vector<PortSkin>& skins,
                       PortBuffers& buffers, ScratchBytes& md2) {
    try {
        return port(data, size, skins, buffers, md2);
    } catch (const std::bad_alloc&) {
        throw EOutOfMemory("Out of memory");
    }
}

}  // namespace models
