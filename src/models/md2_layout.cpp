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

const char* field_name(std::int32_t Md2Header::*member) {
    for (const auto& field : MD2_HEADER_FIELDS)
        if (field.member == member) return field.name;
    return "?";
}

void store_md2_header(std::uint8_t* p, const Md2Header& h) {
    for (const auto& field : MD2_HEADER_FIELDS) store_i32_le(p + field.offset, h.*field.member);
}

Md2Header load_md2_header(const std::uint8_t* p) {
    Md2Header h{};
    for (const auto& field : MD2_HEADER_FIELDS) h.*field.member = load_i32_le(p + field.offset);
    return h;
}

void make_md2_header(const DkmHeader& dkm, const SkinSettings& skin, Md2Header& md2) {
    md2.ident = MD2_IDENT;
    md2.version = MD2_VERSION;
    md2.skinwidth = skin.skinWidth;
    md2.skinheight = skin.skinHeight;
    md2.framesize = dkm.framesize;
    md2.num_skins = dkm.num_skins;
    md2.num_xyz = dkm.num_xyz;
    md2.num_st = dkm.num_st;
    md2.num_tris = dkm.num_tris;
    md2.num_glcmds = dkm.num_glcmds;
    md2.num_frames = dkm.num_frames;
    md2.ofs_skins = dkm.ofs_skins;
    md2.ofs_st = dkm.ofs_st;
    md2.ofs_tris = dkm.ofs_tris;
    md2.ofs_frames = dkm.ofs_frames;
    md2.ofs_glcmds = dkm.ofs_glcmds;
    md2.ofs_end = dkm.ofs_end;
}

std::int64_t md2_file_size(std::int64_t num_glcmds, std::int64_t num_tris, std::int64_t num_frames,
                           std::int64_t framesize, std::int64_t num_st) {
    const std::int64_t frames = num_frames > 0 ? num_frames * framesize : 0;
    return MD2_HEADER_SIZE + GL_COMMAND_WORD_SIZE * num_glcmds + MD2_TRIANGLE_SIZE * num_tris + frames +
           TEXCOORD_SIZE * num_st + SKIN_NAME_SIZE;
}

void check_md2_size(const Md2Header& md2) {
    const std::int64_t end = md2_file_size(md2.num_glcmds, md2.num_tris, md2.num_frames, md2.framesize, md2.num_st);
    if (end > std::numeric_limits<std::int32_t>::max())
        throw EInvalidModel("Invalid model header: output file of " + std::to_string(end) + " bytes is beyond " +
                            std::to_string(std::numeric_limits<std::int32_t>::max()));
}

void layout_md2(Md2Header& md2) {
    md2.ofs_glcmds = MD2_HEADER_SIZE;
    md2.ofs_tris = md2.ofs_glcmds + GL_COMMAND_WORD_SIZE * md2.num_glcmds;
    md2.ofs_frames = md2.ofs_tris + MD2_TRIANGLE_SIZE * md2.num_tris;
    md2.ofs_st = md2.ofs_frames + md2.num_frames * md2.framesize;
    md2.ofs_skins = md2.ofs_st + TEXCOORD_SIZE * md2.num_st;
    md2.ofs_end = md2.ofs_skins + SKIN_NAME_SIZE;
    md2.num_skins = 1;
}

}  // namespace models
