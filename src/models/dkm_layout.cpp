#include <cstdint>
#include <limits>
#include <string>

#include "byte_order.h"
#include "model_files.h"
#include "model_hooks.h"
#include "models.h"

namespace models {

DkmHeader load_dkm_header(const std::uint8_t* p) {
    DkmHeader h{};
    h.version = load_i32_le(p + 4);
    h.framesize = load_i32_le(p + 20);
    h.num_skins = load_i32_le(p + 24);
    h.num_xyz = load_i32_le(p + 28);
    h.num_st = load_i32_le(p + 32);
    h.num_tris = load_i32_le(p + 36);
    h.num_glcmds = load_i32_le(p + 40);
    h.num_frames = load_i32_le(p + 44);
    h.ofs_skins = load_i32_le(p + 52);
    h.ofs_st = load_i32_le(p + 56);
    h.ofs_tris = load_i32_le(p + 60);
    h.ofs_frames = load_i32_le(p + 64);
    h.ofs_glcmds = load_i32_le(p + 68);
    h.ofs_end = load_i32_le(p + 76);
    return h;
}

void store_dkm_header(std::uint8_t* p, const DkmHeader& h) {
    for (int i = 0; i < DKM_HEADER_SIZE; ++i) p[i] = 0;
    store_i32_le(p + 4, h.version);
    store_i32_le(p + 20, h.framesize);
    store_i32_le(p + 24, h.num_skins);
    store_i32_le(p + 28, h.num_xyz);
    store_i32_le(p + 32, h.num_st);
    store_i32_le(p + 36, h.num_tris);
    store_i32_le(p + 40, h.num_glcmds);
    store_i32_le(p + 44, h.num_frames);
    store_i32_le(p + 52, h.ofs_skins);
    store_i32_le(p + 56, h.ofs_st);
    store_i32_le(p + 60, h.ofs_tris);
    store_i32_le(p + 64, h.ofs_frames);
    store_i32_le(p + 68, h.ofs_glcmds);
    store_i32_le(p + 76, h.ofs_end);
}

namespace {

constexpr std::int64_t INT32_LIMIT = std::numeric_limits<std::int32_t>::max();

[[noreturn]] void refuse(const std::string& what) { throw EInvalidModel("Invalid model header: " + what); }

void require_count(const char* field, std::int32_t value) {
    if (value < 0) refuse(std::string(field) + " is " + std::to_string(value));
}

// product of the two named fields, in bytes, must fit a signed 32-bit size
std::int64_t require_size(const char* section, std::int64_t count, const char* count_field,
                          std::int64_t unit, const std::string& unit_text) {
    const std::int64_t size = count * unit;
    if (size > INT32_LIMIT)
        refuse(std::string(section) + " of " + count_field + " " + std::to_string(count) + " * " +
               unit_text + " = " + std::to_string(size) + " bytes is beyond " +
               std::to_string(INT32_LIMIT));
    return size;
}

}  // namespace

void check_dkm_header(const DkmHeader& h) {
    // Every bound in 64 bits: no product of two 32-bit values wraps there.
    require_count("num_xyz", h.num_xyz);
    require_count("num_st", h.num_st);
    require_count("num_tris", h.num_tris);
    require_count("num_glcmds", h.num_glcmds);
    require_count("num_frames", h.num_frames);
    if (h.num_frames > 0 && h.framesize < 0) require_count("framesize", h.framesize);

    const std::int64_t vertices = h.num_xyz;
    if (h.version == 2 && h.num_frames > 0) {
        const std::int64_t needed = FRAME_HEADER_SIZE + PACKED_VERTEX_SIZE * vertices;
        if (h.framesize < needed)
            refuse("framesize " + std::to_string(h.framesize) + " is below the " +
                   std::to_string(needed) + " bytes of a frame of num_xyz " +
                   std::to_string(h.num_xyz) + " packed vertices");
    }

    // The input sections and their buffers; the GL buffer holds one more word.
    require_size("GL command buffer", std::int64_t{h.num_glcmds} + 1, "num_glcmds + 1",
                 GL_COMMAND_WORD_SIZE, "4");
    require_size("triangle section", h.num_tris, "num_tris", DKM_TRIANGLE_SIZE, "16");
    require_size("texture coordinate section", h.num_st, "num_st", TEXCOORD_SIZE, "4");
    if (h.num_frames > 0)
        require_size("frame section", h.num_frames, "num_frames", h.framesize,
                     "framesize " + std::to_string(h.framesize));

    // The output: its frame size, and every offset with the shortest GL list there is (its
    // closing 0 alone). The real length of the list is known once it is converted, and the
    // run checks the whole file again then.
    std::int64_t md2_framesize = h.framesize;
    if (h.version == 2) {
        md2_framesize = FRAME_HEADER_SIZE + MD2_VERTEX_SIZE * vertices;
        if (md2_framesize > INT32_LIMIT)
            refuse("output framesize 40 + 4 * num_xyz " + std::to_string(h.num_xyz) + " = " +
                   std::to_string(md2_framesize) + " is beyond " + std::to_string(INT32_LIMIT));
    }
    const std::int64_t end = md2_file_size(1, h.num_tris, h.num_frames, md2_framesize, h.num_st);
    if (end > INT32_LIMIT)
        refuse("output file of at least " + std::to_string(end) + " bytes is beyond " + std::to_string(INT32_LIMIT));
}

std::int32_t read_model_version(const std::string& path, FileSystem& files) {
    if (!files.file_exists(path)) return -1;
    InputFile input(files, path);
    std::uint8_t header[DKM_HEADER_SIZE];
    input.read_at(0, header, DKM_HEADER_SIZE);
    input.close();
    return load_dkm_header(header).version;
}

}  // namespace models
