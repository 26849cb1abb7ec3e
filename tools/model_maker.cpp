/*
 * Builds synthetic model, picture and archive files byte by byte from a seed: DKM models, WAL, BMP
 * and TGA pictures, PAK archives, and a whole set of game archives. Every random choice comes from
 * a splitmix64 Random seeded per output, so the same shape or seed gives the same bytes.
 * make_model first draws the GL command counts, then lets layout turn the shape and counts into
 * section offsets, then fills a zeroed buffer section by section in a fixed order of draws;
 * model_size repeats only the first two steps. make_game chains game_model, make_model,
 * make_picture, make_wal and make_archive.
 */
#include "model_maker.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>

#include "byte_order.h"
#include "library_internals.h"
#include "models.h"
#include "port.h"

namespace model_maker {

using models::store_u32_le;

namespace {

// splitmix64: small, fast and the same on every host
struct Random {
    // The only state. Two Randoms seeded alike give the same sequence, which lets model_size agree
    // with make_model and makes every output repeat from its seed.
    std::uint64_t state;
    std::uint64_t next() {
        std::uint64_t z = (state += 0x9e3779b97f4a7c15ULL);
        z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
        z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
        return z ^ (z >> 31);
    }
    // A zero bound returns 0 without drawing, so the stream does not advance then. Otherwise the
    // draw is reduced modulo n, giving 0 to n-1.
    std::uint32_t below(std::uint32_t n) { return n ? static_cast<std::uint32_t>(next() % n) : 0; }
    // Keeps the top 24 bits of a draw and divides by 2^24, so the result lies in [0, 1) and is
    // exact in a float.
    float unit() { return static_cast<float>(next() >> 40) / static_cast<float>(1 << 24); }
};

// Copies the float's bytes into an integer so store_u32_le can write them; memcpy stays within the
// language's rules where a pointer cast would not.
std::uint32_t float_bits(float f) {
    std::uint32_t u;
    std::memcpy(&u, &f, sizeof u);
    return u;
}

constexpr std::int64_t PAGE = 4096;

// Byte offsets of each section and the total size, kept 64-bit so sums for large shapes are formed
// before narrowing to the header's 32-bit fields.
struct Layout {
    // framesize is bytes per frame; glcmds_words counts 32-bit GL command words, the closing zero
    // included.
    std::int64_t framesize, glcmds_words, ofs_st, ofs_tris, ofs_frames, ofs_glcmds, size;
};

// One draw per command, each count between 3 and max(3, command_vertices). With command_vertices
// 24, below(22) yields 0..21, so the count is 3..24. These are the first draws from the model's
// Random, so model_size and make_model see the same counts.
std::vector<std::int32_t> command_counts(const ModelShape& shape, Random& random) {
    std::vector<std::int32_t> counts;
    const std::int32_t most = std::max(3, shape.command_vertices);
    for (std::int32_t c = 0; c < shape.commands; ++c) {
        const auto n = static_cast<std::int32_t>(3 + random.below(static_cast<std::uint32_t>(most - 2)));
        counts.push_back(c % 2 == 0 ? n : -n);  // strips positive, fans negative
    }
    return counts;
}

// The surface of triangle or GL command i: dealt in turns of each surface's share.
std::size_t surface_of(const ModelShape& shape, std::size_t i) {
    // turn sums the shares, each at least 1, and i modulo turn is walked through them. With shares
    // 32 and 1, turn is 33: places 0..31 give surface 0 and place 32 gives surface 1. Callers
    // reach it only with at least one surface, since turn would otherwise be zero.
    std::size_t turn = 0;
    for (const SurfaceShape& s : shape.surfaces) turn += static_cast<std::size_t>(std::max(1, s.share));
    std::size_t place = i % turn;
    for (std::size_t k = 0; k < shape.surfaces.size(); ++k) {
        const auto share = static_cast<std::size_t>(std::max(1, shape.surfaces[k].share));
        if (place < share) return k;
        place -= share;
    }
    return 0;
}

// The uv frames of triangle or GL command i: its surface's.
std::int32_t uvframes_of(const ModelShape& shape, std::size_t i) {
    // With no surfaces, each triangle and command has one uv frame.
    if (shape.surfaces.empty()) return 1;
    return std::max(1, shape.surfaces[surface_of(shape, i)].num_uvframes);
}

// The skin names and surface records, which both go at the end of the file.
std::int64_t contents_size(const ModelShape& shape) {
    return models::SKIN_NAME_SIZE * static_cast<std::int64_t>(shape.skins.size()) +
           models::DKM_SURFACE_SIZE * static_cast<std::int64_t>(shape.surfaces.size());
}

Layout layout(const ModelShape& shape, const std::vector<std::int32_t>& counts) {
    Layout l{};
    const std::int64_t per_vertex = shape.version == 2 ? models::PACKED_VERTEX_SIZE : models::MD2_VERTEX_SIZE;
    l.framesize = models::FRAME_HEADER_SIZE + per_vertex * shape.vertices + shape.frame_padding;
    // One word for the closing zero. Each command adds three words ahead of its vertices (count,
    // skin, surface), and each vertex takes an index plus an s,t pair per uv frame. A fan of -5
    // with one uv frame takes 3 + 3*5 = 18 words.
    l.glcmds_words = 1;
    for (std::size_t c = 0; c < counts.size(); ++c)
        l.glcmds_words += 3 + (1 + 2 * std::int64_t{uvframes_of(shape, c)}) * std::abs(counts[c]);
    const std::int64_t st = models::TEXCOORD_SIZE * std::int64_t{shape.texcoords};
    // A triangle grows with its uv frames, since it holds one set of three st indices per frame
    // after its xyz indices.
    std::int64_t tris = 0;
    for (std::int32_t i = 0; i < shape.triangles; ++i)
        tris += models::DKM_TRIANGLE_INDEX_ST +
                models::TRIANGLE_INDICES_SIZE * std::int64_t{uvframes_of(shape, static_cast<std::size_t>(i))};
    const std::int64_t frames = l.framesize * shape.frames;
    const std::int64_t gl = models::GL_COMMAND_WORD_SIZE * l.glcmds_words;
    // In the shuffled order a 13-byte gap goes before and after every section, so no section
    // starts where the header or another section ends.
    const std::int64_t gap = shape.shuffled ? 13 : 0;
    std::int64_t at = models::DKM_HEADER_SIZE + gap;
    if (shape.shuffled) {  // GL commands, frames, texture coordinates, triangles
        l.ofs_glcmds = at;
        at += gl + gap;
        l.ofs_frames = at;
        at += frames + gap;
        l.ofs_st = at;
        at += st + gap;
        l.ofs_tris = at;
        at += tris + gap;
    } else {  // texture coordinates, triangles, frames, GL commands
        // Where the MD2 file has them, its GL commands two words a command shorter than here.
        models::DkmHeader dkm{};
        dkm.version = shape.version;
        dkm.framesize = static_cast<std::int32_t>(l.framesize);
        dkm.num_xyz = shape.vertices;
        // The MD2 layout is worked out from the same counts only to learn where that file puts its
        // texture coordinates and frames.
        const models::Md2Layout md2 =
            models::md2_layout(l.glcmds_words - 2 * std::int64_t{shape.commands}, shape.triangles, shape.frames,
                               models::md2_framesize(dkm), shape.texcoords);
        const std::int64_t md2_frames = md2.ofs_frames, md2_st = md2.ofs_st;
        const auto to_page_place = [&](std::int64_t md2_offset) {
            // Moves at forward by less than PAGE until it has the same remainder modulo 4096 as
            // md2_offset. With at 1000 and md2_offset 300 it adds 3396, giving 4396, which is 300
            // past a page. The double modulo keeps the step non-negative when md2_offset is below
            // at.
            if (shape.copy_aligned) at += ((md2_offset - at) % PAGE + PAGE) % PAGE;
        };
        to_page_place(md2_st);
        l.ofs_st = at;
        at += st;
        l.ofs_tris = at;
        at += tris;
        to_page_place(md2_frames);
        l.ofs_frames = at;
        at += frames;
        l.ofs_glcmds = at;
        at += gl;
    }
    l.size = at + contents_size(shape);  // the skin list and the surfaces behind the rest
    return l;
}

// A vertex's lightnormalindex from the random draw it always takes, so that the default
// models stay as they were.
std::uint8_t normal_index(const ModelShape& shape, std::size_t vertex, std::uint32_t drawn) {
    // A shape without high_normal_every keeps the drawn value as it is.
    if (shape.high_normal_every <= 0) return static_cast<std::uint8_t>(drawn);
    // Every high_normal_every-th vertex, counting from vertex 0, gets an index at or above
    // NUM_VERTEX_NORMALS; the others are folded below it.
    if (vertex % static_cast<std::size_t>(shape.high_normal_every) == 0)
        return static_cast<std::uint8_t>(models::NUM_VERTEX_NORMALS + drawn % (256 - models::NUM_VERTEX_NORMALS));
    return static_cast<std::uint8_t>(drawn % models::NUM_VERTEX_NORMALS);
}

}  // namespace

// Repeats make_model's count draws and layout without building the file, so it returns exactly the
// length make_model gives for the same shape.
std::uint64_t model_size(const ModelShape& shape) {
    Random random{shape.seed};
    return static_cast<std::uint64_t>(layout(shape, command_counts(shape, random)).size);
}

// Draws come in a fixed order: counts, texture coordinates, triangles, GL commands, torus points,
// then frames. Any change to the order or number of draws alters every later byte.
std::vector<std::uint8_t> make_model(const ModelShape& shape) {
    Random random{shape.seed};
    const std::vector<std::int32_t> counts = command_counts(shape, random);
    const Layout l = layout(shape, counts);
    // Zero-filled, so gaps, unused header fields and name ends stay zero.
    std::vector<std::uint8_t> file(static_cast<std::size_t>(l.size), 0);
    std::uint8_t* const data = file.data();

    models::DkmHeader h{};
    h.version = shape.version;
    h.framesize = static_cast<std::int32_t>(l.framesize);
    h.num_xyz = shape.vertices;
    h.num_st = shape.texcoords;
    h.num_tris = shape.triangles;
    h.num_glcmds = static_cast<std::int32_t>(l.glcmds_words);
    h.num_frames = shape.frames;
    // With no skins, ofs_skins points just past the header and num_skins stays zero; otherwise the
    // skin list sits at contents_at.
    h.ofs_skins = models::DKM_HEADER_SIZE;
    h.ofs_st = static_cast<std::int32_t>(l.ofs_st);
    h.ofs_tris = static_cast<std::int32_t>(l.ofs_tris);
    h.ofs_frames = static_cast<std::int32_t>(l.ofs_frames);
    h.ofs_glcmds = static_cast<std::int32_t>(l.ofs_glcmds);
    h.ofs_end = static_cast<std::int32_t>(l.size);
    const std::int64_t contents_at = l.size - contents_size(shape);
    if (!shape.skins.empty()) {
        h.num_skins = static_cast<std::int32_t>(shape.skins.size());
        h.ofs_skins = static_cast<std::int32_t>(contents_at);
    }
    models::store_dkm_header(data, h);
    // Written after store_dkm_header, so these three bytes replace whatever the header store put
    // at the start.
    std::memcpy(data, "DKM", 3);
    if (!shape.surfaces.empty()) {
        const std::int64_t surfaces_at =
            contents_at + models::SKIN_NAME_SIZE * static_cast<std::int64_t>(shape.skins.size());
        store_u32_le(data + models::DKM_NUM_SURFACES, static_cast<std::uint32_t>(shape.surfaces.size()));
        store_u32_le(data + models::DKM_OFS_SURFACES, static_cast<std::uint32_t>(surfaces_at));
        for (std::size_t k = 0; k < shape.surfaces.size(); ++k) {
            const SurfaceShape& surface = shape.surfaces[k];
            std::uint8_t* p = data + surfaces_at + models::DKM_SURFACE_SIZE * static_cast<std::int64_t>(k);
            // At most one byte less than the field is copied, so the zeroed buffer keeps a
            // terminating zero. Skin and frame names follow the same rule.
            std::memcpy(p, surface.name.data(),
                        std::min<std::size_t>(surface.name.size(), models::DKM_SURFACE_NAME_SIZE - 1));
            store_u32_le(p + models::DKM_SURFACE_FLAGS, static_cast<std::uint32_t>(surface.flags));
            store_u32_le(p + models::DKM_SURFACE_SKININDEX, static_cast<std::uint32_t>(surface.skinindex));
            store_u32_le(p + models::DKM_SURFACE_SKINWIDTH, static_cast<std::uint32_t>(surface.skinwidth));
            store_u32_le(p + models::DKM_SURFACE_SKINHEIGHT, static_cast<std::uint32_t>(surface.skinheight));
            store_u32_le(p + models::DKM_SURFACE_NUM_UVFRAMES, static_cast<std::uint32_t>(surface.num_uvframes));
        }
    }
    for (std::size_t k = 0; k < shape.skins.size(); ++k)
        std::memcpy(data + contents_at + models::SKIN_NAME_SIZE * static_cast<std::int64_t>(k), shape.skins[k].data(),
                    std::min<std::size_t>(shape.skins[k].size(), models::SKIN_NAME_SIZE - 1));

    // A negative vertex count becomes 0, so the vertex loops run zero times and below(0) yields
    // index 0 without a draw.
    const auto vertex_count = static_cast<std::uint32_t>(std::max(shape.vertices, 0));
    for (std::int32_t i = 0; i < shape.texcoords; ++i) {
        std::uint8_t* st = data + l.ofs_st + models::TEXCOORD_SIZE * std::int64_t{i};
        models::store_u16_le(st + models::TEXCOORD_S, static_cast<std::uint16_t>(random.below(256)));
        models::store_u16_le(st + models::TEXCOORD_T, static_cast<std::uint16_t>(random.below(256)));
    }
    std::uint8_t* tri = data + l.ofs_tris;
    for (std::int32_t i = 0; i < shape.triangles;
         ++i, tri += models::DKM_TRIANGLE_INDEX_ST +
                     models::TRIANGLE_INDICES_SIZE * uvframes_of(shape, static_cast<std::size_t>(i))) {
        // Drawn for every triangle whether or not it is written, so later draws do not depend on
        // whether the shape has surfaces.
        const std::uint32_t filler =
            static_cast<std::uint32_t>(random.next());  // never read by the single-file conversion
        const std::int32_t uv = uvframes_of(shape, static_cast<std::size_t>(i));
        if (shape.surfaces.empty()) {
            store_u32_le(tri, filler);
        } else {
            models::store_u16_le(tri + models::DKM_TRIANGLE_SURFACE,
                                 static_cast<std::uint16_t>(surface_of(shape, static_cast<std::size_t>(i))));
            models::store_u16_le(tri + models::DKM_TRIANGLE_UVFRAMES, static_cast<std::uint16_t>(uv));
        }
        // three different corners, so that no reader sees a degenerate triangle
        const std::uint32_t a = random.below(vertex_count);
        // b is a plus 1 to n-1, wrapping, so it differs from a whenever n > 1.
        const std::uint32_t b = vertex_count > 1 ? (a + 1 + random.below(vertex_count - 1)) % vertex_count : a;
        std::uint32_t c = vertex_count > 2 ? random.below(vertex_count - 2) : a;
        // c is drawn from n-2 values, then stepped past the smaller and then the larger of a and
        // b. With n 5, a 1 and b 3, draws 0, 1 and 2 become 0, 2 and 4. With fewer than three
        // vertices, corners repeat.
        if (vertex_count > 2) c += (c >= std::min(a, b)) + (c + 1 >= std::max(a, b));
        const std::uint32_t corners[3] = {a, b, c};
        for (int k = 0; k < 3; ++k) {
            models::store_u16_le(tri + models::DKM_TRIANGLE_INDEX_XYZ + 2 * k, static_cast<std::uint16_t>(corners[k]));
            // With no texture coordinates, below(0) makes every st index 0 without a draw.
            models::store_u16_le(tri + models::DKM_TRIANGLE_INDEX_ST + 2 * k,
                                 static_cast<std::uint16_t>(random.below(static_cast<std::uint32_t>(shape.texcoords))));
        }
        for (std::int32_t k = 3; k < 3 * uv; ++k)  // the further uv frames' indices
            models::store_u16_le(tri + models::DKM_TRIANGLE_INDEX_ST + 2 * k,
                                 static_cast<std::uint16_t>(random.below(static_cast<std::uint32_t>(shape.texcoords))));
    }

    // GL commands: a strip or fan each, then the closing 0 word.
    std::uint8_t* gl = data + l.ofs_glcmds;
    for (std::size_t c = 0; c < counts.size(); ++c) {
        const std::int32_t count = counts[c];
        // Both words are drawn for every command but written only when the shape has no surfaces,
        // which keeps later draws the same either way.
        const std::uint32_t skin_word = static_cast<std::uint32_t>(random.next());
        const std::uint32_t surface_word = static_cast<std::uint32_t>(random.next());
        const std::int32_t uv = uvframes_of(shape, c);
        // The signed count is stored as its bit pattern, so fans read back as negative numbers.
        store_u32_le(gl, static_cast<std::uint32_t>(count));
        if (shape.surfaces.empty()) {
            store_u32_le(gl + models::DKM_GL_COMMAND_SKIN, skin_word);
            store_u32_le(gl + models::DKM_GL_COMMAND_SURFACE, surface_word);
        } else {
            const std::size_t k = surface_of(shape, c);
            store_u32_le(gl + models::DKM_GL_COMMAND_SKIN, static_cast<std::uint32_t>(shape.surfaces[k].skinindex));
            // With surfaces, a command names its surface by position and takes that surface's skin
            // index.
            store_u32_le(gl + models::DKM_GL_COMMAND_SURFACE, static_cast<std::uint32_t>(k));
        }
        gl += models::DKM_GL_COMMAND_HEADER_SIZE;
        for (std::int32_t k = 0; k < std::abs(count); ++k) {
            store_u32_le(gl + models::DKM_GL_VERTEX_INDEX, random.below(vertex_count));
            store_u32_le(gl + models::DKM_GL_VERTEX_S, float_bits(random.unit()));
            store_u32_le(gl + models::DKM_GL_VERTEX_T, float_bits(random.unit()));
            gl += models::DKM_GL_VERTEX_SIZE;
            // Each uv frame after the first adds one more s,t pair behind the vertex, matching the
            // 2*uv words per vertex counted in layout.
            for (std::int32_t extra = 1; extra < uv; ++extra, gl += models::GL_UV_PAIR_SIZE) {
                store_u32_le(gl, float_bits(random.unit()));  // s, t
                store_u32_le(gl + 4, float_bits(random.unit()));
            }
        }
    }
    // The closing zero word, the one layout counts by starting glcmds_words at 1.
    store_u32_le(gl, 0);

    // The shape: points on a torus, turning about z and bobbing from frame to frame.
    std::vector<float> base(3 * std::size_t{vertex_count});
    for (std::uint32_t i = 0; i < vertex_count; ++i) {
        // u spaces the vertices evenly round the ring by index, while v is drawn. This gives a
        // torus of radii 20 and 8, squashed to 0.6 in y.
        const double u = 6.283185307179586 * i / std::max(1u, vertex_count);
        const double v = 6.283185307179586 * random.unit();
        base[3 * i] = static_cast<float>((20 + 8 * std::cos(v)) * std::cos(u));
        base[3 * i + 1] = static_cast<float>((20 + 8 * std::cos(v)) * std::sin(u) * 0.6);
        base[3 * i + 2] = static_cast<float>(8 * std::sin(v));
    }
    // The largest quantized value per axis. Version 2 packs 11, 10 and 11 bits, matching the
    // shifts by 21 and 11 below; other versions take one byte per axis.
    const float range[3] = {shape.version == 2 ? 2047.0f : 255.0f, shape.version == 2 ? 1023.0f : 255.0f,
                            shape.version == 2 ? 2047.0f : 255.0f};
    std::vector<float> moved(base.size());
    for (std::int32_t f = 0; f < shape.frames; ++f) {
        // Over all frames the model turns once round z, and it rises and falls twice by up to 4
        // units.
        const double angle = 6.283185307179586 * f / std::max(1, shape.frames);
        const auto c = static_cast<float>(std::cos(angle)), s = static_cast<float>(std::sin(angle));
        const auto lift = static_cast<float>(4 * std::sin(2 * angle));
        float low[3] = {1e30f, 1e30f, 1e30f}, high[3] = {-1e30f, -1e30f, -1e30f};
        for (std::size_t i = 0; i < vertex_count; ++i) {
            const float p[3] = {c * base[3 * i] - s * base[3 * i + 1], s * base[3 * i] + c * base[3 * i + 1],
                                base[3 * i + 2] + lift};
            for (int a = 0; a < 3; ++a) {
                moved[3 * i + a] = p[a];
                low[a] = std::min(low[a], p[a]);
                high[a] = std::max(high[a], p[a]);
            }
        }
        std::uint8_t* frame = data + l.ofs_frames + l.framesize * f;
        float scale[3];
        for (int a = 0; a < 3; ++a) {
            // With no vertices the box would stay at ±1e30; zeroing it gives scale 1 and translate
            // 0.
            if (vertex_count == 0) low[a] = high[a] = 0;
            // Scale maps the frame's own box onto 0..range and translate is the box's low corner,
            // so each frame uses the full quantized span. A flat axis takes scale 1.
            scale[a] = high[a] > low[a] ? (high[a] - low[a]) / range[a] : 1.0f;
            store_u32_le(frame + models::FRAME_SCALE + 4 * a, float_bits(scale[a]));
            store_u32_le(frame + models::FRAME_TRANSLATE + 4 * a, float_bits(low[a]));
        }
        std::memset(frame + models::FRAME_NAME, 0, models::FRAME_NAME_SIZE);
        const std::string name = "frame" + std::to_string(f);
        std::memcpy(frame + models::FRAME_NAME, name.data(),
                    std::min<std::size_t>(name.size(), models::FRAME_NAME_SIZE - 1));
        std::uint8_t* vertex = frame + models::FRAME_HEADER_SIZE;
        for (std::size_t i = 0; i < vertex_count; ++i) {
            std::uint32_t q[3];
            for (int a = 0; a < 3; ++a) {
                // Rounding and clamping keep q in 0..range even where float error puts a point
                // just outside the box.
                const float t = std::round((moved[3 * i + a] - low[a]) / scale[a]);
                q[a] = static_cast<std::uint32_t>(std::min(std::max(t, 0.0f), range[a]));
            }
            if (shape.version == 2) {
                // q0 fills bits 21 to 31, q1 bits 11 to 20, and q2 bits 0 to 10.
                store_u32_le(vertex + models::PACKED_VERTEX_POSITION, (q[0] << 21) | (q[1] << 11) | q[2]);
                vertex[models::PACKED_VERTEX_NORMAL] =
                    normal_index(shape, i, random.below(256));  // never read by the single-file conversion
                vertex += models::PACKED_VERTEX_SIZE;
            } else {
                vertex[0] = static_cast<std::uint8_t>(q[0]);
                vertex[1] = static_cast<std::uint8_t>(q[1]);
                vertex[2] = static_cast<std::uint8_t>(q[2]);
                // The draw is always taken, then passed through normal_index, so high_normal_every
                // decides the stored index without shifting later draws.
                vertex[models::MD2_VERTEX_NORMAL] = normal_index(shape, i, random.below(162));
                vertex += models::MD2_VERTEX_SIZE;
            }
        }
        // Padding bytes past the vertex data are random rather than zero, drawn after each frame's
        // vertices.
        for (std::int32_t b = 0; b < shape.frame_padding; ++b) *vertex++ = static_cast<std::uint8_t>(random.next());
    }
    return file;
}

// The frame count is how many whole frames, counted without padding, fit in mib MiB (mib << 20
// bytes). The frames alone take up to that much, and the other sections come on top. Other fields
// keep ModelShape's defaults.
ModelShape real_proportions(std::int32_t version, std::int64_t mib) {
    ModelShape shape;
    shape.version = version;
    shape.vertices = 3000;
    shape.triangles = 5000;
    shape.texcoords = 2000;
    shape.commands = 400;
    shape.command_vertices = 40;
    const std::int64_t frame =
        models::FRAME_HEADER_SIZE +
        std::int64_t{version == 2 ? models::PACKED_VERTEX_SIZE : models::MD2_VERTEX_SIZE} * shape.vertices;
    shape.frames = static_cast<std::int32_t>((mib << 20) / frame);
    return shape;
}

// File data follow the zeroed header in the given order, each entry recording where its data start
// and the uncompressed length. The directory comes after all data, and header words 4 and 8 give
// its offset and length.
std::vector<std::uint8_t> make_archive(models::ArchiveKind kind, const std::vector<ArchiveFile>& files) {
    const bool daikatana = kind == models::ArchiveKind::Daikatana;
    const std::int32_t entry_size = daikatana ? models::DAIKATANA_ENTRY_SIZE : models::QUAKE_ENTRY_SIZE;
    std::vector<std::uint8_t> archive(models::PAK_HEADER_SIZE, 0);
    std::vector<std::uint8_t> directory(files.size() * static_cast<std::size_t>(entry_size), 0);
    for (std::size_t i = 0; i < files.size(); ++i) {
        const ArchiveFile& file = files[i];
        // Only the Daikatana kind compresses; in a Quake archive the flag is ignored and the data
        // are stored as they are.
        const bool compressed = daikatana && file.compressed;
        const std::vector<std::uint8_t> stored =
            compressed ? models::compress_entry(file.data.data(), file.data.size()) : file.data;
        std::uint8_t* entry = directory.data() + i * static_cast<std::size_t>(entry_size);
        // A name of PAK_NAME_SIZE bytes or more fills the field with no terminating zero, and
        // longer names are cut.
        std::memcpy(entry, file.name.data(), std::min<std::size_t>(file.name.size(), models::PAK_NAME_SIZE));
        store_u32_le(entry + models::ENTRY_FILEPOS, static_cast<std::uint32_t>(archive.size()));
        store_u32_le(entry + models::ENTRY_FILELEN, static_cast<std::uint32_t>(file.data.size()));
        if (daikatana) {
            // Both compression fields stay 0 for an entry stored as it is.
            store_u32_le(entry + models::ENTRY_COMPRESSLEN, compressed ? static_cast<std::uint32_t>(stored.size()) : 0);
            store_u32_le(entry + models::ENTRY_COMPRESSTYPE, compressed ? 4 : 0);  // the game's archives say 4
        }
        archive.insert(archive.end(), stored.begin(), stored.end());
    }
    std::memcpy(archive.data(), "PACK", 4);
    // Here archive.size() is the end of the last file's data, which is where the directory is
    // appended next.
    store_u32_le(archive.data() + 4, static_cast<std::uint32_t>(archive.size()));
    store_u32_le(archive.data() + 8, static_cast<std::uint32_t>(directory.size()));
    archive.insert(archive.end(), directory.begin(), directory.end());
    return archive;
}

std::size_t archive_entry_at(const std::vector<std::uint8_t>& archive, models::ArchiveKind kind, std::size_t i) {
    const std::size_t entry_size =
        kind == models::ArchiveKind::Daikatana ? models::DAIKATANA_ENTRY_SIZE : models::QUAKE_ENTRY_SIZE;
    // Reads the directory offset from header word 4 and steps i entries in; i is not checked
    // against the directory length.
    return models::load_u32_le(archive.data() + 4) + i * entry_size;
}

models::Image make_picture(std::int32_t width, std::int32_t height, std::uint64_t seed) {
    Random random{seed};
    models::Image image;
    image.width = width;
    image.height = height;
    image.paletted = true;
    for (std::size_t i = 0; i < image.palette.size(); ++i) image.palette[i] = static_cast<std::uint8_t>(random.next());
    const auto pixels = static_cast<std::size_t>(std::max(width, 0)) * static_cast<std::size_t>(std::max(height, 0));
    image.indices.resize(pixels);
    for (std::int32_t y = 0; y < height; ++y)
        for (std::int32_t x = 0; x < width; ++x) {
            const auto at = static_cast<std::size_t>(y) * static_cast<std::size_t>(width) + static_cast<std::size_t>(x);
            // bands that make runs, a checker that breaks them, and now and then anything
            std::uint32_t index = static_cast<std::uint32_t>(y / 4 * 16 + x / 8) % 200;
            if ((x / 2 + y / 2) % 7 == 0) index = 200 + static_cast<std::uint32_t>(x + y) % 50;
            // below(23) is drawn for every pixel, but below(256) only on a hit, so the rest of the
            // stream depends on earlier hits.
            if (random.below(23) == 0) index = random.below(256);
            image.indices[at] = static_cast<std::uint8_t>(index);
        }
    // Every 97th pixel in row-major order, starting with the first, is forced to 255 after all
    // draws.
    for (std::size_t i = 0; i < pixels; i += 97) image.indices[i] = 255;
    image.rgba.resize(4 * pixels);
    // rgba is derived from indices through the three-byte palette entries, with alpha always 255.
    for (std::size_t i = 0; i < pixels; ++i) {
        std::memcpy(&image.rgba[4 * i], &image.palette[3 * std::size_t{image.indices[i]}], 3);
        image.rgba[4 * i + 3] = 255;
    }
    return image;
}

namespace {

void put_u16(std::vector<std::uint8_t>& out, std::size_t at, std::uint32_t v) {
    models::store_u16_le(&out[at], static_cast<std::uint16_t>(v));
}

}  // namespace

// Writes a fixed 892-byte header, then up to nine mip levels, each half the size of the one
// before. It stops once a side reaches zero, and each level's offset goes in the word at 44 +
// 4*level.
std::vector<std::uint8_t> make_wal(const models::Image& picture) {
    constexpr std::size_t HEADER = 892;
    const auto w = static_cast<std::size_t>(picture.width), h = static_cast<std::size_t>(picture.height);
    std::vector<std::uint8_t> out(HEADER, 0);
    out[0] = 3;
    const std::string name = "skins/made";
    std::memcpy(&out[1], name.data(), name.size());
    store_u32_le(&out[36], static_cast<std::uint32_t>(w));
    store_u32_le(&out[40], static_cast<std::uint32_t>(h));
    std::memcpy(&out[120], picture.palette.data(), picture.palette.size());
    for (int level = 0; level < 9; ++level) {
        const std::size_t lw = w >> level, lh = h >> level;
        if (lw == 0 || lh == 0) break;
        store_u32_le(&out[44 + 4 * static_cast<std::size_t>(level)], static_cast<std::uint32_t>(out.size()));
        for (std::size_t y = 0; y < lh; ++y)
            for (std::size_t x = 0; x < lw; ++x) out.push_back(picture.indices[(y << level) * w + (x << level)]);
    }
    return out;
}

// Lays out a 14-byte file header, a 40-byte info header, a 256-entry palette of four bytes when
// bits is 8, then rows padded to four bytes.
std::vector<std::uint8_t> make_bmp(const models::Image& picture, int bits, bool top_down) {
    const auto w = static_cast<std::size_t>(picture.width), h = static_cast<std::size_t>(picture.height);
    const std::size_t palette = bits == 8 ? 256 * 4 : 0;
    // Ten pixels at 24 bits give (240 + 31) / 32 * 4 = 32 bytes per row, two of them padding.
    const std::size_t stride = (w * static_cast<std::size_t>(bits) + 31) / 32 * 4;
    const std::size_t pixels_at = 14 + 40 + palette;
    std::vector<std::uint8_t> out(pixels_at + stride * h, 0);
    out[0] = 'B';
    out[1] = 'M';
    store_u32_le(&out[2], static_cast<std::uint32_t>(out.size()));
    store_u32_le(&out[10], static_cast<std::uint32_t>(pixels_at));
    store_u32_le(&out[14], 40);
    store_u32_le(&out[18], static_cast<std::uint32_t>(w));
    store_u32_le(&out[22],
                 static_cast<std::uint32_t>(top_down ? -static_cast<std::int32_t>(h) : static_cast<std::int32_t>(h)));
    put_u16(out, 26, 1);
    put_u16(out, 28, static_cast<std::uint32_t>(bits));
    store_u32_le(&out[34], static_cast<std::uint32_t>(stride * h));
    for (std::size_t c = 0; c < palette / 4; ++c) {
        // Palette entries are written blue, green, red, with the fourth byte left zero.
        out[54 + 4 * c] = picture.palette[3 * c + 2];
        out[54 + 4 * c + 1] = picture.palette[3 * c + 1];
        out[54 + 4 * c + 2] = picture.palette[3 * c];
    }
    for (std::size_t y = 0; y < h; ++y) {
        std::uint8_t* row = &out[pixels_at + stride * (top_down ? y : h - 1 - y)];
        for (std::size_t x = 0; x < w; ++x) {
            if (bits == 8) {
                row[x] = picture.indices[y * w + x];
            } else {
                const std::uint8_t* p = &picture.rgba[4 * (y * w + x)];
                // Three bytes per pixel, blue first, taken from the picture's rgba.
                row[3 * x] = p[2];
                row[3 * x + 1] = p[1];
                row[3 * x + 2] = p[0];
            }
        }
    }
    return out;
}

std::vector<std::uint8_t> make_tga(const models::Image& picture, int bits, bool run_length, bool top_origin) {
    const auto w = static_cast<std::size_t>(picture.width), h = static_cast<std::size_t>(picture.height);
    const std::size_t pixel_bytes = static_cast<std::size_t>(bits) / 8;
    std::vector<std::uint8_t> out(18, 0);
    // Byte 2 is 10 with run-length packets and 2 without. The descriptor byte sets 0x20 for rows
    // from the top and 8 alpha bits for 32-bit pixels.
    out[2] = run_length ? 10 : 2;
    put_u16(out, 12, static_cast<std::uint32_t>(w));
    put_u16(out, 14, static_cast<std::uint32_t>(h));
    out[16] = static_cast<std::uint8_t>(bits);
    out[17] = static_cast<std::uint8_t>((top_origin ? 0x20 : 0) | (bits == 32 ? 8 : 0));
    // The pixels in file order, each as its bytes.
    std::vector<std::uint8_t> stored;
    for (std::size_t r = 0; r < h; ++r) {
        const std::size_t y = top_origin ? r : h - 1 - r;
        for (std::size_t x = 0; x < w; ++x) {
            const std::uint8_t* p = &picture.rgba[4 * (y * w + x)];
            const std::uint8_t bgra[4] = {p[2], p[1], p[0], p[3]};
            // Each pixel is its BGRA bytes cut to pixel_bytes, so 24 bits drops alpha.
            stored.insert(stored.end(), bgra, bgra + pixel_bytes);
        }
    }
    if (!run_length) {
        out.insert(out.end(), stored.begin(), stored.end());
        return out;
    }
    // Packets that run across rows, as many writers make them.
    const std::size_t pixels = w * h;
    const auto same = [&](std::size_t a, std::size_t b) {
        return std::memcmp(&stored[a * pixel_bytes], &stored[b * pixel_bytes], pixel_bytes) == 0;
    };
    // Pixels A A A B C C give a run packet 0x82 with A, then a raw packet 0x00 with B, then 0x81
    // with C. A raw packet stops before two equal pixels so that they can start a run.
    for (std::size_t i = 0; i < pixels;) {
        std::size_t run = 1;
        while (i + run < pixels && run < 128 && same(i, i + run)) ++run;
        if (run >= 2) {
            out.push_back(static_cast<std::uint8_t>(0x80 | (run - 1)));
            out.insert(out.end(), stored.data() + i * pixel_bytes, stored.data() + (i + 1) * pixel_bytes);
            i += run;
            continue;
        }
        // A raw packet grows until the next pair could start a run, the pixels end, or it holds
        // 128 pixels.
        std::size_t raw = 1;
        while (i + raw < pixels && raw < 128 && !(i + raw + 1 < pixels && same(i + raw, i + raw + 1))) ++raw;
        out.push_back(static_cast<std::uint8_t>(raw - 1));
        out.insert(out.end(), stored.data() + i * pixel_bytes, stored.data() + (i + raw) * pixel_bytes);
        i += raw;
    }
    return out;
}

ModelShape game_model(std::uint64_t seed) {
    // This Random picks only the counts. shape.seed is the seed itself, so make_model draws from a
    // separate stream.
    Random random{seed * 7919 + 3};
    ModelShape shape;
    shape.version = 2;
    shape.seed = seed;
    // 200 to 1499 vertices, triangles twice that less 0 to 99, texture coordinates from the vertex
    // count up to 199 more, 20 to 200 frames, and one command per 12 triangles.
    shape.vertices = 200 + static_cast<std::int32_t>(random.below(1300));
    shape.triangles = 2 * shape.vertices - static_cast<std::int32_t>(random.below(100));
    shape.texcoords = shape.vertices + static_cast<std::int32_t>(random.below(200));
    shape.frames = 20 + static_cast<std::int32_t>(random.below(181));
    shape.commands = shape.triangles / 12;
    shape.command_vertices = 24;
    shape.skins = {"skins/m_" + std::to_string(seed) + (seed % 3 == 0 ? ".bmp" : ".wal")};
    // The game's hardpoints are a few marker triangles: 1 in 33 here.
    shape.surfaces = {{"s_body", 0, 0, 256, 256, 1, 32}, {"hp_weapon", 0x40, 0, 256, 256, 1, 1}};
    shape.high_normal_every = 50;
    return shape;
}

std::vector<GameArchive> make_game(std::int32_t models, std::int32_t archives, std::uint64_t seed) {
    // At least one archive, even when archives is zero or negative. Model i goes to list i %
    // count, with folder e1 to e4 by i % 4.
    std::vector<std::vector<ArchiveFile>> files(static_cast<std::size_t>(std::max(archives, 1)));
    for (std::int32_t i = 0; i < models; ++i) {
        const std::uint64_t model_seed = seed * 100003 + static_cast<std::uint64_t>(i);
        ModelShape shape = game_model(model_seed);
        const std::string stem = "m_" + std::to_string(model_seed);
        // Replaces game_model's skin name. The model names a .bmp when i % 3 is 2, but the picture
        // added beside it is always named .wal.
        shape.skins = {"skins/" + stem + (i % 3 == 2 ? ".bmp" : ".wal")};
        auto& archive = files[static_cast<std::size_t>(i) % files.size()];
        const std::string folder = "models/e" + std::to_string(1 + i % 4) + "/";
        // archive.size() is read before each push, and entries come in pairs. So each model sits
        // at an even place and is compressed, and each picture sits at an odd place and is stored
        // as it is.
        archive.push_back({folder + stem + ".dkm", make_model(shape), archive.size() % 2 == 0});
        // Side 64, 128 or 256 as i % 3 is 0, 1 or 2.
        const std::int32_t side = 64 << (i % 3);  // 64 to 256
        archive.push_back(
            {"skins/" + stem + ".wal", make_wal(make_picture(side, side, model_seed)), archive.size() % 2 == 0});
    }
    std::vector<GameArchive> game;
    // One archive per list, named pak0.pak, pak1.pak and so on.
    for (std::size_t k = 0; k < files.size(); ++k)
        game.push_back({"pak" + std::to_string(k) + ".pak", make_archive(models::ArchiveKind::Daikatana, files[k])});
    return game;
}

}  // namespace model_maker
