#include <cstdint>
#include <limits>
#include <string>

#include "byte_order.h"
#include "library_internals.h"
#include "models.h"

namespace models {

const HeaderField<DkmHeader> DKM_HEADER_FIELDS[DKM_HEADER_WORDS] = {
    {0, "ident", nullptr},  // the file's kind is never checked: only the version decides
    {4, "version", &DkmHeader::version},
    {8, "word 8", nullptr},
    {12, "word 12", nullptr},
    {16, "word 16", nullptr},
    {20, "framesize", &DkmHeader::framesize},
    {24, "num_skins", &DkmHeader::num_skins},
    {28, "num_xyz", &DkmHeader::num_xyz},
    {32, "num_st", &DkmHeader::num_st},
    {36, "num_tris", &DkmHeader::num_tris},
    {40, "num_glcmds", &DkmHeader::num_glcmds},
    {44, "num_frames", &DkmHeader::num_frames},
    {48, "word 48", nullptr},
    {52, "ofs_skins", &DkmHeader::ofs_skins},
    {56, "ofs_st", &DkmHeader::ofs_st},
    {60, "ofs_tris", &DkmHeader::ofs_tris},
    {64, "ofs_frames", &DkmHeader::ofs_frames},
    {68, "ofs_glcmds", &DkmHeader::ofs_glcmds},
    {72, "word 72", nullptr},
    {76, "ofs_end", &DkmHeader::ofs_end},
};

const char* field_name(std::int32_t DkmHeader::*member) {
    for (const auto& field : DKM_HEADER_FIELDS)
        if (field.member == member) return field.name;
    return "?";
}

DkmHeader load_dkm_header(const std::uint8_t* p) {
    DkmHeader h{};
    for (const auto& field : DKM_HEADER_FIELDS)
        if (field.member != nullptr) h.*field.member = load_i32_le(p + field.offset);
    return h;
}

void store_dkm_header(std::uint8_t* p, const DkmHeader& h) {
    for (const auto& field : DKM_HEADER_FIELDS)
        store_i32_le(p + field.offset, field.member != nullptr ? h.*field.member : 0);
}

namespace {

constexpr std::int64_t INT32_LIMIT = std::numeric_limits<std::int32_t>::max();

[[noreturn]] void refuse(const std::string& what) { throw EInvalidModel("Invalid model header: " + what); }

using Field = std::int32_t DkmHeader::*;

std::string named(Field field, const DkmHeader& h) {
    return std::string(field_name(field)) + " " + std::to_string(h.*field);
}

void require_count(const DkmHeader& h, Field field) {
    if (h.*field < 0) refuse(std::string(field_name(field)) + " is " + std::to_string(h.*field));
}

// The bytes of a section, count times unit, must fit a signed 32-bit size.
void require_size(const char* section, const std::string& count_text, std::int64_t count, std::int64_t unit,
                  const std::string& unit_text) {
    const std::int64_t size = count * unit;
    if (size > INT32_LIMIT)
        refuse(std::string(section) + " of " + count_text + " " + std::to_string(count) + " * " + unit_text + " = " +
               std::to_string(size) + " bytes is beyond " + std::to_string(INT32_LIMIT));
}

}  // namespace

void check_dkm_header(const DkmHeader& h) {
    // Every bound in 64 bits: no product of two 32-bit values wraps there.
    for (const Field count : {&DkmHeader::num_xyz, &DkmHeader::num_st, &DkmHeader::num_tris, &DkmHeader::num_glcmds,
                              &DkmHeader::num_frames})
        require_count(h, count);
    if (h.num_frames > 0) require_count(h, &DkmHeader::framesize);

    const std::int64_t vertices = h.num_xyz;
    if (h.version == 2 && h.num_frames > 0) {
        const std::int64_t needed = FRAME_HEADER_SIZE + PACKED_VERTEX_SIZE * vertices;
        if (h.framesize < needed)
            refuse(named(&DkmHeader::framesize, h) + " is below the " + std::to_string(needed) +
                   " bytes of a frame of " + named(&DkmHeader::num_xyz, h) + " packed vertices");
    }

    // The input sections and their buffers; the GL buffer holds one more word.
    const std::string glcmds = field_name(&DkmHeader::num_glcmds);
    require_size("GL command buffer", glcmds + " + 1", std::int64_t{h.num_glcmds} + 1, GL_COMMAND_WORD_SIZE, "4");
    require_size("triangle section", field_name(&DkmHeader::num_tris), h.num_tris, DKM_TRIANGLE_SIZE, "16");
    require_size("texture coordinate section", field_name(&DkmHeader::num_st), h.num_st, TEXCOORD_SIZE, "4");
    if (h.num_frames > 0)
        require_size("frame section", field_name(&DkmHeader::num_frames), h.num_frames, h.framesize,
                     named(&DkmHeader::framesize, h));

    // The output: its frame size, and every offset with the shortest GL list there is (its
    // closing 0 alone). The real length of the list is known once it is converted, and the
    // header is checked again then.
    const std::int64_t md2_frame = md2_framesize(h);
    if (md2_frame > INT32_LIMIT)
        refuse("output framesize 40 + 4 * " + named(&DkmHeader::num_xyz, h) + " = " + std::to_string(md2_frame) +
               " is beyond " + std::to_string(INT32_LIMIT));
    const std::int64_t end = md2_layout(1, h.num_tris, h.num_frames, md2_frame, h.num_st).ofs_end;
    if (end > INT32_LIMIT)
        refuse("output file of at least " + std::to_string(end) + " bytes is beyond " + std::to_string(INT32_LIMIT));
}

}  // namespace models
