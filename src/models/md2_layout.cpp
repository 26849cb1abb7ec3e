#include <limits>
#include <string>

#include "byte_order.h"
#include "models.h"

namespace models {

void store_md2_header(std::uint8_t* p, const Md2Header& h) {
    store_u32_le(p + 0, h.ident);
    store_i32_le(p + 4, h.version);
    store_i32_le(p + 8, h.skinwidth);
    store_i32_le(p + 12, h.skinheight);
    store_i32_le(p + 16, h.framesize);
    store_i32_le(p + 20, h.num_skins);
    store_i32_le(p + 24, h.num_xyz);
    store_i32_le(p + 28, h.num_st);
    store_i32_le(p + 32, h.num_tris);
    store_i32_le(p + 36, h.num_glcmds);
    store_i32_le(p + 40, h.num_frames);
    store_i32_le(p + 44, h.ofs_skins);
    store_i32_le(p + 48, h.ofs_st);
    store_i32_le(p + 52, h.ofs_tris);
    store_i32_le(p + 56, h.ofs_frames);
    store_i32_le(p + 60, h.ofs_glcmds);
    store_i32_le(p + 64, h.ofs_end);
}

Md2Header load_md2_header(const std::uint8_t* p) {
    Md2Header h{};
    h.ident = load_u32_le(p + 0);
    h.version = load_i32_le(p + 4);
    h.skinwidth = load_i32_le(p + 8);
    h.skinheight = load_i32_le(p + 12);
    h.framesize = load_i32_le(p + 16);
    h.num_skins = load_i32_le(p + 20);
    h.num_xyz = load_i32_le(p + 24);
    h.num_st = load_i32_le(p + 28);
    h.num_tris = load_i32_le(p + 32);
    h.num_glcmds = load_i32_le(p + 36);
    h.num_frames = load_i32_le(p + 40);
    h.ofs_skins = load_i32_le(p + 44);
    h.ofs_st = load_i32_le(p + 48);
    h.ofs_tris = load_i32_le(p + 52);
    h.ofs_frames = load_i32_le(p + 56);
    h.ofs_glcmds = load_i32_le(p + 60);
    h.ofs_end = load_i32_le(p + 64);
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
