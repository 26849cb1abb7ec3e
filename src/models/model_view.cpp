// A model in memory read as data, DKM or MD2: see model_view.h.
#include "model_view.h"

#include <cstring>
#include <string>

#include "byte_order.h"
#include "port.h"

namespace models {

namespace {

// Size of one GL command word, by which gl_commands indexes and walks the GL list.
constexpr std::size_t WORD = GL_COMMAND_WORD_SIZE;

// Every structural failure in the constructor and the GL walk raises EInvalidModel through here,
// with "Invalid model: " in front of the message.
[[noreturn]] void refuse(const std::string& what) { throw EInvalidModel("Invalid model: " + what); }

// Reads a little-endian 32-bit pattern and copies its bits into a float, so the bytes need no
// alignment and the buffer is never cast.
float float_at(const std::uint8_t* p) {
    const std::uint32_t bits = load_u32_le(p);
    float f;
    std::memcpy(&f, &bits, sizeof f);
    return f;
}

// The bytes of a name field up to its first zero, into out, which has room for size + 1.
void copy_name(char* out, const std::uint8_t* p, std::size_t size) {
    // A field with no zero in its size bytes yields all size bytes, and the terminator then goes
    // at out[size].
    std::size_t length = 0;
    while (length < size && p[length] != 0) ++length;
    std::memcpy(out, p, length);
    out[length] = '\0';
}

}  // namespace

ModelView::ModelView(const std::uint8_t* data, std::size_t size) : data_(data) {
    velmora_model_summary& s = summary_;
    // MD2 is recognised only when the bytes hold a whole MD2 header and start with its ident. The
    // && keeps the ident from being read in shorter bytes, which then go the DKM way and fail its
    // size check.
    const bool md2 = size >= static_cast<std::size_t>(MD2_HEADER_SIZE) && load_i32_le(data) == MD2_IDENT;
    // Bytes per vertex in a frame, for the framesize check: 4 for MD2 and version 1, 5 for version
    // 2's packed vertices. These are the same strides that frame() walks.
    std::int32_t vertex_size = MD2_VERTEX_SIZE;
    if (md2) {
        const Md2Header h = load_md2_header(data);
        if (h.version != MD2_VERSION)
            throw EUnknownModel("Not a model: an MD2 file of version " + std::to_string(h.version));
        s.version = VELMORA_MD2_VERSION;
        s.framesize = h.framesize;
        s.num_vertices = h.num_xyz;
        s.num_frames = h.num_frames;
        s.num_triangles = h.num_tris;
        s.num_texcoords = h.num_st;
        s.num_skins = h.num_skins;
        s.num_gl_words = h.num_glcmds;
        s.skin_width = h.skinwidth;
        s.skin_height = h.skinheight;
        // Each section is its offset and record count from the header; for MD2, surfaces_ keeps
        // its default of none.
        frames_ = {h.ofs_frames, h.num_frames};
        triangles_ = {h.ofs_tris, h.num_tris};
        texcoords_ = {h.ofs_st, h.num_st};
        gl_ = {h.ofs_glcmds, h.num_glcmds};
        skins_ = {h.ofs_skins, h.num_skins};
    } else {
        if (size < static_cast<std::size_t>(DKM_HEADER_SIZE)) throw EInOutError(EInOutError::READ_BEYOND_END);
        const DkmHeader h = load_dkm_header(data);
        if (h.version != 1 && h.version != 2)
            throw EUnknownModel("Not a model of version 1 or 2: its version word is " + std::to_string(h.version));
        s.version = h.version;
        s.framesize = h.framesize;
        s.num_vertices = h.num_xyz;
        s.num_frames = h.num_frames;
        s.num_triangles = h.num_tris;
        s.num_texcoords = h.num_st;
        s.num_skins = h.num_skins;
        // The surface count and offset are header words outside DkmHeader, so they are read
        // straight from the bytes.
        s.num_surfaces = load_i32_le(data + DKM_NUM_SURFACES);
        s.num_gl_words = h.num_glcmds;
        for (int axis = 0; axis < 3; ++axis) s.origin[axis] = float_at(data + DKM_ORIGIN + 4 * axis);
        frames_ = {h.ofs_frames, h.num_frames};
        triangles_ = {h.ofs_tris, h.num_tris};
        texcoords_ = {h.ofs_st, h.num_st};
        gl_ = {h.ofs_glcmds, h.num_glcmds};
        skins_ = {h.ofs_skins, h.num_skins};
        surfaces_ = {load_i32_le(data + DKM_OFS_SURFACES), s.num_surfaces};
        if (h.version == 2) vertex_size = PACKED_VERTEX_SIZE;
    }

    // Refused before the framesize check, where a negative count would lower the least size below
    // the frame header.
    if (s.num_vertices < 0) refuse("num_xyz is " + std::to_string(s.num_vertices));
    // A frame holds its header and every vertex; frames of no vertices or no frames need no size.
    if (s.num_frames > 0) {
        // Computed in 64 bits so that 5 times 2^31 cannot wrap. For example, version 2 with 10
        // vertices needs 40 + 5 * 10 = 90 bytes per frame.
        const std::int64_t least = FRAME_HEADER_SIZE + std::int64_t{vertex_size} * s.num_vertices;
        if (s.framesize < least)
            refuse("framesize " + std::to_string(s.framesize) + " is too small for " + std::to_string(s.num_vertices) +
                   " vertices of " + std::to_string(vertex_size) + " bytes");
    }
    // The sections whose records the view reads, each of which must lie whole in the bytes; frames
    // take framesize as their record size. Skins and surfaces are left to take_list.
    const struct {
        const Section& section;
        std::int64_t record_size;
        const char* what;
    } sections[] = {{frames_, s.framesize, "frames"},
                    {triangles_, md2 ? MD2_TRIANGLE_SIZE : DKM_TRIANGLE_SIZE, "triangles"},
                    {texcoords_, TEXCOORD_SIZE, "texture coordinates"},
                    {gl_, GL_COMMAND_WORD_SIZE, "GL command words"}};
    const auto file = static_cast<std::int64_t>(size);
    // A section of zero bytes is never outside. Testing offset > file first keeps file - offset
    // non-negative. For example, 3 triangles of 16 bytes at offset 100 in 140 bytes need 48 but
    // have 40, so they lie outside.
    const auto outside = [file](const Section& c, std::int64_t record_size) {
        const std::int64_t bytes = c.count * record_size;  // both at most 2^31: no wrap in 64 bits
        return bytes > 0 && (c.offset < 0 || c.offset > file || bytes > file - c.offset);
    };
    // The lists the conversion never reads: one that cannot be there is read as none, since a
    // model of another tool may hold anything in their words.
    const auto take_list = [&](Section& c, std::int64_t record_size, std::int32_t& count, std::int32_t& flag) {
        // A negative count or a list running past the bytes becomes an empty list: its summary
        // count is zeroed and its outside flag set, rather than the model being refused.
        if (c.count >= 0 && !outside(c, record_size)) return;
        c.count = 0;
        count = 0;
        flag = 1;
    };
    // These run before the section loop, so a bad skin or surface list never refuses the model.
    take_list(skins_, SKIN_NAME_SIZE, s.num_skins, s.skins_outside);
    take_list(surfaces_, DKM_SURFACE_SIZE, s.num_surfaces, s.surfaces_outside);
    for (const auto& c : sections) {
        // A negative count is refused before the range test, which would treat its negative byte
        // total as inside.
        if (c.section.count < 0) refuse(std::string("a count of ") + std::to_string(c.section.count) + " " + c.what);
        if (outside(c.section, c.record_size))
            refuse(std::to_string(c.section.count) + " " + c.what + " at " + std::to_string(c.section.offset) +
                   " lie outside the " + std::to_string(file) + " bytes");
    }
    // Runs last, once gl_ is known to lie in the bytes, and fills the summary's command and vertex
    // totals. A command that runs past its section makes the constructor throw.
    gl_commands(nullptr, nullptr, s.num_gl_commands, s.num_gl_vertices);
}

const std::uint8_t* ModelView::at(const Section& s, std::int64_t record_size, std::int64_t index) const {
    // The constructor has checked that every record of the section lies in the bytes; an
    // empty section may point anywhere, and is never read.
    if (s.count <= 0) return data_;
    // Callers keep index below the section's count, and the constructor's range check then bounds
    // offset + record_size * index.
    return data_ + s.offset + record_size * index;
}

void ModelView::frame(std::int32_t index, velmora_frame& frame, velmora_vertex* vertices) const {
    const std::uint8_t* p = at(frames_, summary_.framesize, index);
    for (int axis = 0; axis < 3; ++axis) {
        frame.scale[axis] = float_at(p + FRAME_SCALE + 4 * axis);
        frame.translate[axis] = float_at(p + FRAME_TRANSLATE + 4 * axis);
    }
    copy_name(frame.name, p + FRAME_NAME, FRAME_NAME_SIZE);
    // With no vertex array, only the frame's scale, translate and name are read.
    if (vertices == nullptr) return;
    const std::uint8_t* v = p + FRAME_HEADER_SIZE;
    const bool packed = summary_.version == 2;
    for (std::int32_t i = 0; i < summary_.num_vertices; ++i) {
        velmora_vertex& out = vertices[i];
        if (packed) {
            // A version-2 vertex is one little-endian position word of three bit fields. x and z
            // reach 2047 and y reaches 1023, all of which fit the uint16 stored values.
            const UnpackedVertex f = unpack_vertex(load_u32_le(v));
            out.stored[0] = static_cast<std::uint16_t>(f.x);
            out.stored[1] = static_cast<std::uint16_t>(f.y);
            out.stored[2] = static_cast<std::uint16_t>(f.z);
            out.normal_index = v[PACKED_VERTEX_NORMAL];
            v += PACKED_VERTEX_SIZE;
        } else {
            for (int axis = 0; axis < 3; ++axis) out.stored[axis] = v[axis];
            out.normal_index = v[MD2_VERTEX_NORMAL];
            v += MD2_VERTEX_SIZE;
        }
        for (int axis = 0; axis < 3; ++axis) {
            // Stored values are dequantised by the frame's scale and translate: a stored 100 with
            // scale 0.5 and translate -10 gives 40.
            out.position[axis] = static_cast<float>(out.stored[axis]) * frame.scale[axis] + frame.translate[axis];
            // A normal index beyond the table gives a zero normal instead of a read past
            // VERTEX_NORMALS.
            out.normal[axis] = out.normal_index < NUM_VERTEX_NORMALS ? VERTEX_NORMALS[out.normal_index][axis] : 0.0f;
        }
    }
}

void ModelView::triangles(velmora_triangle* triangles) const {
    const bool md2 = is_md2();
    // Record size and index offsets differ by format. A DKM triangle puts its surface and uv-frame
    // count first; MD2 has neither, and both are reported as 0 for it.
    const std::int64_t record = md2 ? MD2_TRIANGLE_SIZE : DKM_TRIANGLE_SIZE;
    const std::int32_t xyz = md2 ? MD2_TRIANGLE_INDEX_XYZ : DKM_TRIANGLE_INDEX_XYZ;
    const std::int32_t st = md2 ? MD2_TRIANGLE_INDEX_ST : DKM_TRIANGLE_INDEX_ST;
    for (std::int32_t i = 0; i < triangles_.count; ++i) {
        const std::uint8_t* p = at(triangles_, record, i);
        velmora_triangle& t = triangles[i];
        for (int k = 0; k < 3; ++k) {
            // Indices are read unsigned and cast to int16, so a stored 40000 comes back negative.
            t.vertex[k] = static_cast<std::int16_t>(load_u16_le(p + xyz + 2 * k));
            t.texcoord[k] = static_cast<std::int16_t>(load_u16_le(p + st + 2 * k));
        }
        t.surface = md2 ? 0 : static_cast<std::int16_t>(load_u16_le(p + DKM_TRIANGLE_SURFACE));
        t.num_uvframes = md2 ? 0 : static_cast<std::int16_t>(load_u16_le(p + DKM_TRIANGLE_UVFRAMES));
    }
}

void ModelView::texcoords(velmora_texcoord* texcoords) const {
    for (std::int32_t i = 0; i < texcoords_.count; ++i) {
        const std::uint8_t* p = at(texcoords_, TEXCOORD_SIZE, i);
        texcoords[i].s = static_cast<std::int16_t>(load_u16_le(p));
        texcoords[i].t = static_cast<std::int16_t>(load_u16_le(p + 2));
    }
}

void ModelView::gl_commands(velmora_gl_command* commands, velmora_gl_vertex* vertices, std::int32_t& num_commands,
                            std::int32_t& num_vertices) const {
    // DKM commands carry their skin and surface behind the count, and each vertex as index, s,
    // t; MD2's carry the count alone, and each vertex as s, t, index.
    const bool md2 = is_md2();
    // Words before a command's vertices: the count alone for MD2; the count, skin and surface for
    // DKM.
    const std::size_t head = md2 ? 1 : 3;
    const std::size_t words = static_cast<std::size_t>(gl_.count);
    // With an empty section, at returns the data start, but the loop then never runs.
    const std::uint8_t* list = at(gl_, WORD, 0);
    std::size_t in = 0;
    num_commands = 0;
    num_vertices = 0;
    // The end of the section ends the list as its zero word does: the conversion reads a zero
    // word behind the section.
    while (in < words) {
        const std::int32_t count = load_i32_le(list + in * WORD);
        // A zero count ends the list before any bounds check or counting.
        if (count == 0) break;
        // Negative counts mark fans. The negation is done in 64 bits, so a count of INT32_MIN
        // gives 2^31 without overflow.
        const std::int64_t n = count < 0 ? -std::int64_t{count} : std::int64_t{count};
        // Checks, without multiplying, that head plus 3n words remain. With 10 words at in 0, a
        // DKM count of 3 needs 12 words, and (10 - 3) / 3 = 2 is below 3, so it is refused.
        // Testing words - in < head first keeps the later subtraction from wrapping.
        if (words - in < head || static_cast<std::uint64_t>(n) > (words - in - head) / 3)
            refuse("GL command " + std::to_string(num_commands) + " of " + std::to_string(n) +
                   " vertices runs past its section");
        if (commands != nullptr) {
            velmora_gl_command& c = commands[num_commands];
            c.fan = count < 0 ? 1 : 0;
            c.num_vertices = static_cast<std::int32_t>(n);
            // first_vertex indexes the vertices array, which the commands fill back to back in
            // list order.
            c.first_vertex = num_vertices;
            c.skin = md2 ? 0 : load_i32_le(list + (in + 1) * WORD);
            c.surface = md2 ? 0 : load_i32_le(list + (in + 2) * WORD);
        }
        in += head;
        if (vertices != nullptr) {
            for (std::int64_t k = 0; k < n; ++k) {
                const std::uint8_t* p = list + (in + 3 * static_cast<std::size_t>(k)) * WORD;
                velmora_gl_vertex& v = vertices[num_vertices + k];
                // Each vertex is three words: index, s, t for DKM, and s, t, index for MD2.
                v.s = float_at(md2 ? p : p + WORD);
                v.t = float_at(md2 ? p + WORD : p + 2 * WORD);
                v.vertex = load_i32_le(md2 ? p + 2 * WORD : p);
            }
        }
        in += 3 * static_cast<std::size_t>(n);
        ++num_commands;
        // Every command takes at least one word, so neither count can pass the section's words.
        num_vertices += static_cast<std::int32_t>(n);
    }
}

void ModelView::skin(std::int32_t index, velmora_skin& skin) const {
    copy_name(skin.name, at(skins_, SKIN_NAME_SIZE, index), SKIN_NAME_SIZE);
}

void ModelView::surface(std::int32_t index, velmora_surface& surface) const {
    const std::uint8_t* p = at(surfaces_, DKM_SURFACE_SIZE, index);
    copy_name(surface.name, p, DKM_SURFACE_NAME_SIZE);
    surface.flags = load_i32_le(p + DKM_SURFACE_FLAGS);
    surface.skin_index = load_i32_le(p + DKM_SURFACE_SKININDEX);
    surface.skin_width = load_i32_le(p + DKM_SURFACE_SKINWIDTH);
    surface.skin_height = load_i32_le(p + DKM_SURFACE_SKINHEIGHT);
    surface.num_uvframes = load_i32_le(p + DKM_SURFACE_NUM_UVFRAMES);
    // hidden is judged from the copied name, so the copy must come first.
    surface.hidden = surface_hidden(surface.name) ? 1 : 0;
}

}  // namespace models
