/*
 * Describes the MD2 header as one table of byte offsets paired with member pointers, so that
 * naming, storing and loading a field all walk the same entries and the table alone fixes the byte
 * layout. md2_layout lays the output sections out one after another: header, GL commands,
 * triangles, frames, texture coordinates, then a single skin name. make_md2_header takes the frame
 * size from md2_framesize, gets the offsets from md2_layout, refuses an output whose end is past a
 * signed 32-bit offset, and fills the MD2 header from the DKM counts.
 */
#include <limits>
#include <string>

#include "byte_order.h"
#include "models.h"

namespace models {

const HeaderField<Md2Header> MD2_HEADER_FIELDS[MD2_HEADER_WORDS] = {
    {0, "ident", &Md2Header::ident},
    {4, "version", &Md2Header::version},
    {8, "skinwidth", &Md2Header::skinwidth},
    {12, "skinheight", &Md2Header::skinheight},
    {16, "framesize", &Md2Header::framesize},
    {20, "num_skins", &Md2Header::num_skins},
    {24, "num_xyz", &Md2Header::num_xyz},
    {28, "num_st", &Md2Header::num_st},
    {32, "num_tris", &Md2Header::num_tris},
    {36, "num_glcmds", &Md2Header::num_glcmds},
    {40, "num_frames", &Md2Header::num_frames},
    {44, "ofs_skins", &Md2Header::ofs_skins},
    {48, "ofs_st", &Md2Header::ofs_st},
    {52, "ofs_tris", &Md2Header::ofs_tris},
    {56, "ofs_frames", &Md2Header::ofs_frames},
    {60, "ofs_glcmds", &Md2Header::ofs_glcmds},
    {64, "ofs_end", &Md2Header::ofs_end},
};

// A linear search by member pointer, used to name a field in messages; a member the table does not
// list gives "?" instead of failing.
const char* field_name(std::int32_t Md2Header::*member) {
    for (const auto& field : MD2_HEADER_FIELDS)
        if (field.member == member) return field.name;
    return "?";
}

void store_md2_header(std::uint8_t* p, const Md2Header& h) {
    // Each field is written as a little-endian 32-bit word at its table offset, so a member of
    // Md2Header that is missing from the table is never written.
    for (const auto& field : MD2_HEADER_FIELDS) store_i32_le(p + field.offset, h.*field.member);
}

Md2Header load_md2_header(const std::uint8_t* p) {
    // Value-initialised, so any member the table does not list reads as zero instead of being left
    // indeterminate.
    Md2Header h{};
    for (const auto& field : MD2_HEADER_FIELDS) h.*field.member = load_i32_le(p + field.offset);
    return h;
}

std::int64_t md2_framesize(const DkmHeader& dkm) {
    // Version 2 frames are repacked, so the size comes from the vertex count: FRAME_HEADER_SIZE
    // plus MD2_VERTEX_SIZE per vertex. It is computed in 64 bits so that a large num_xyz cannot
    // overflow. Every other version keeps the DKM's own framesize.
    if (dkm.version == 2) return FRAME_HEADER_SIZE + std::int64_t{MD2_VERTEX_SIZE} * dkm.num_xyz;
    return dkm.framesize;
}

Md2Layout md2_layout(std::int64_t num_glcmds, std::int64_t num_tris, std::int64_t num_frames, std::int64_t framesize,
                     std::int64_t num_st) {
    Md2Layout l{};
    l.ofs_glcmds = MD2_HEADER_SIZE;
    l.ofs_tris = l.ofs_glcmds + GL_COMMAND_WORD_SIZE * num_glcmds;
    l.ofs_frames = l.ofs_tris + MD2_TRIANGLE_SIZE * num_tris;
    // A frame count of zero or below adds no bytes here, so it never gives a negative span.
    l.ofs_st = l.ofs_frames + (num_frames > 0 ? num_frames * framesize : 0);
    l.ofs_skins = l.ofs_st + TEXCOORD_SIZE * num_st;
    // Room for exactly one skin name, matching num_skins = 1 in make_md2_header.
    l.ofs_end = l.ofs_skins + SKIN_NAME_SIZE;
    return l;
}

Md2Header make_md2_header(const DkmHeader& dkm, const SkinSettings& skin, std::int32_t num_glcmds) {
    const std::int64_t framesize = md2_framesize(dkm);  // within 32 bits once check_dkm_header has passed
    const Md2Layout l = md2_layout(num_glcmds, dkm.num_tris, dkm.num_frames, framesize, dkm.num_st);
    constexpr std::int64_t LIMIT = std::numeric_limits<std::int32_t>::max();
    // The offsets are summed in 64 bits and checked once, against the end only. With non-negative
    // counts each earlier offset is no larger than ofs_end, so the narrowing casts below stay in
    // range.
    if (l.ofs_end > LIMIT)
        throw EInvalidModel("Invalid model header: output file of " + std::to_string(l.ofs_end) + " bytes is beyond " +
                            std::to_string(LIMIT));
    Md2Header md2{};
    md2.ident = MD2_IDENT;
    md2.version = MD2_VERSION;
    md2.skinwidth = skin.skinWidth;
    md2.skinheight = skin.skinHeight;
    md2.framesize = static_cast<std::int32_t>(framesize);
    md2.num_skins = 1;  // the DKM file's own skins are never carried over
    md2.num_xyz = dkm.num_xyz;
    md2.num_st = dkm.num_st;
    md2.num_tris = dkm.num_tris;
    md2.num_glcmds = num_glcmds;
    md2.num_frames = dkm.num_frames;
    md2.ofs_skins = static_cast<std::int32_t>(l.ofs_skins);
    md2.ofs_st = static_cast<std::int32_t>(l.ofs_st);
    md2.ofs_tris = static_cast<std::int32_t>(l.ofs_tris);
    md2.ofs_frames = static_cast<std::int32_t>(l.ofs_frames);
    md2.ofs_glcmds = static_cast<std::int32_t>(l.ofs_glcmds);
    md2.ofs_end = static_cast<std::int32_t>(l.ofs_end);
    return md2;
}

}  // namespace models
