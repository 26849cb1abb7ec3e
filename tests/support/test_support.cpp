/*
 * Builds and reads the byte images the converter tests work on: little-endian words at byte
 * offsets, header words found by name through the models' header-field tables, and section copies
 * at the offsets those words hold. three_vertex_model makes a small model in the version 1 or
 * version 2 frame layout, and aligned_three_vertex_model moves two of its sections.
 * whole_section_md2 puts together the expected output from the models' own conversion pieces in
 * output order. The texts the program prints, a parser for exception report lines, an in-memory
 * conversion and whole-file reading and writing are also here. Each section helper takes the
 * header's offsets as they stand in the bytes it is given.
 */
#include "test_support.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <sstream>
#include <stdexcept>

#include "byte_order.h"
#include "model_pieces.h"

namespace test_support {

// Each accessor is little-endian whatever the host's byte order; the four bytes from at on must
// lie inside bytes.
void put_u32(Bytes& bytes, std::size_t at, std::uint32_t value) { models::store_u32_le(bytes.data() + at, value); }
void put_i32(Bytes& bytes, std::size_t at, std::int32_t value) { models::store_i32_le(bytes.data() + at, value); }
std::uint32_t get_u32(const Bytes& bytes, std::size_t at) { return models::load_u32_le(bytes.data() + at); }
std::int32_t get_i32(const Bytes& bytes, std::size_t at) { return models::load_i32_le(bytes.data() + at); }

// The four usage lines as the program prints them, for comparing word for word.
std::vector<std::string> usage() {
    return {"Usage: \"Velmora filename.dkm [skinWidth skinHeight] [skinName]\"",
            "The converted file will be saved as filename.md2", "If no skin size is specified 256*256 is assumed",
            "If no skin file name is specified filename.pcx is used"};
}

std::vector<std::string> where_to_read() {
    return {"The manual: man Velmora, or Velmora.txt beside Velmora.exe on Windows.",
            "The documents: README.md and docs/ in the sources, README.md in each release archive, "
            "/usr/share/doc/velmora from the Debian package, share/doc/velmora under the prefix of make install."};
}

std::vector<std::string> banner_and_usage() {
    std::vector<std::string> lines = usage();
    lines.insert(lines.begin(), BANNER);
    return lines;
}

// Takes a line of the form "Exception <kind> in module <module> at 0x<address>." and drops one
// trailing carriage return. It returns the kind, or an empty string when any part differs. The
// kind must be two or more letters starting with 'E'. The address must be lowercase hex digits
// followed by a final period.
std::string report_kind(const std::string& line, const std::string& module) {
    const std::string start = "Exception ", middle = " in module " + module + " at 0x";
    std::string text = line;
    if (!text.empty() && text.back() == '\r') text.pop_back();
    if (text.compare(0, start.size(), start) != 0) return std::string();
    const std::size_t kind_end = text.find(' ', start.size());
    if (kind_end == std::string::npos || text.compare(kind_end, middle.size(), middle) != 0) return std::string();
    const std::string kind = text.substr(start.size(), kind_end - start.size());
    const std::string address = text.substr(kind_end + middle.size());
    // The address needs at least one digit. The first character that is not a lowercase hex digit
    // must be the last one, and that one must be '.'.
    const bool hex = address.size() >= 2 && address.back() == '.' &&
                     address.find_first_not_of("0123456789abcdef") == address.size() - 1;
    const bool named = kind.size() > 1 && kind[0] == 'E' && std::all_of(kind.begin(), kind.end(), [](char c) {
                           return std::isalpha(static_cast<unsigned char>(c));
                       });
    return hex && named ? kind : std::string();
}

namespace {
// Searches the table by name and throws for a name it lacks, so a misspelt field fails the test
// instead of reading some other word.
template <typename Header, std::size_t N>
std::size_t offset_of(const models::HeaderField<Header> (&table)[N], const std::string& name) {
    for (const auto& field : table)
        if (name == field.name) return static_cast<std::size_t>(field.offset);
    throw std::invalid_argument("no header word is named " + name);
}
}  // namespace

std::size_t dkm_offset(const std::string& name) { return offset_of(models::DKM_HEADER_FIELDS, name); }
std::size_t md2_offset(const std::string& name) { return offset_of(models::MD2_HEADER_FIELDS, name); }
std::int32_t dkm_word(const Bytes& dkm, const std::string& name) { return get_i32(dkm, dkm_offset(name)); }
void set_dkm_word(Bytes& dkm, const std::string& name, std::int32_t value) { put_i32(dkm, dkm_offset(name), value); }
std::int32_t md2_word(const Bytes& md2, const std::string& name) { return get_i32(md2, md2_offset(name)); }

// Every MD2 header word, in table order.
std::vector<std::int32_t> md2_header_words(const Bytes& md2) {
    std::vector<std::int32_t> words;
    for (const auto& field : models::MD2_HEADER_FIELDS) words.push_back(md2_word(md2, field.name));
    return words;
}

// Copies size bytes from the offset held in the named header word; that range must lie inside the
// image.
Bytes dkm_section(const Bytes& dkm, const std::string& offset_word, std::size_t size) {
    const auto at = dkm.begin() + dkm_word(dkm, offset_word);
    return Bytes(at, at + static_cast<std::ptrdiff_t>(size));
}
Bytes md2_section(const Bytes& md2, const std::string& offset_word, std::size_t size) {
    const auto at = md2.begin() + md2_word(md2, offset_word);
    return Bytes(at, at + static_cast<std::ptrdiff_t>(size));
}

// The byte offset of one scale component (axis 0 to 2, 4 bytes each): ofs_frames + frame *
// framesize + FRAME_SCALE + 4 * axis.
std::size_t frame_scale_at(const Bytes& dkm, std::size_t frame, std::size_t axis) {
    return static_cast<std::size_t>(dkm_word(dkm, "ofs_frames")) +
           frame * static_cast<std::size_t>(dkm_word(dkm, "framesize")) + models::FRAME_SCALE + 4 * axis;
}
std::size_t triangle_index_xyz_at(const Bytes& dkm, std::size_t triangle) {
    return static_cast<std::size_t>(dkm_word(dkm, "ofs_tris")) + models::DKM_TRIANGLE_SIZE * triangle +
           models::DKM_TRIANGLE_INDEX_XYZ;
}
// The second index set is found by adding MD2_TRIANGLE_INDEX_ST to the offset of the triangle's
// first index set.
std::size_t triangle_index_st_at(const Bytes& dkm, std::size_t triangle) {
    return triangle_index_xyz_at(dkm, triangle) + models::MD2_TRIANGLE_INDEX_ST;
}

// memcpy keeps the exact bit pattern, so NaN payloads and the sign of zero come through as they
// are.
std::uint32_t float_bits(float value) {
    std::uint32_t bits;
    std::memcpy(&bits, &value, sizeof bits);
    return bits;
}

// One strip of three vertices and then a closing 0: thirteen words in all, which becomes the
// model's num_glcmds.
std::vector<std::uint32_t> three_vertex_gl_words() {
    return {3, 0xAAAAAAAA,        0xBBBBBBBB,                                     // count, two unread words
            7, float_bits(0.25f), float_bits(0.5f),                               // vertex index, s, t
            8, float_bits(0.75f), float_bits(1.0f), 9, 0x7FC00001u, 0xFF800000u,  // a NaN and -inf move as bits
            0};
}

// Version 2 frames hold PACKED_VERTEX_SIZE bytes per vertex; every other version holds
// MD2_VERTEX_SIZE bytes. The model has 3 vertices, 3 texture coordinates, 1 triangle and 2 frames.
Bytes three_vertex_model(std::int32_t version) {
    const bool v2 = version == 2;
    const std::vector<std::uint32_t> gl = three_vertex_gl_words();
    models::DkmHeader h{};
    h.version = version;
    h.framesize = models::FRAME_HEADER_SIZE + 3 * (v2 ? models::PACKED_VERTEX_SIZE : models::MD2_VERTEX_SIZE);
    h.num_skins = 5;  // never reaches the output
    h.num_xyz = 3;
    h.num_st = 3;
    h.num_tris = 1;
    h.num_glcmds = static_cast<std::int32_t>(gl.size());
    h.num_frames = 2;
    h.ofs_skins = 9999;  // nor this
    // The sections back to back behind the header: texture coordinates, the triangle, the
    // frames, the GL commands.
    h.ofs_st = models::DKM_HEADER_SIZE;
    h.ofs_tris = h.ofs_st + h.num_st * models::TEXCOORD_SIZE;
    h.ofs_frames = h.ofs_tris + h.num_tris * models::DKM_TRIANGLE_SIZE;
    h.ofs_glcmds = h.ofs_frames + h.num_frames * h.framesize;
    h.ofs_end = -7;  // nor this
    // The image ends exactly after the last GL command word.
    Bytes b(static_cast<std::size_t>(h.ofs_glcmds + h.num_glcmds * models::GL_COMMAND_WORD_SIZE), 0);
    models::store_dkm_header(b.data(), h);
    // The header's first four bytes are overwritten after it is stored, so they read "JUNK".
    std::memcpy(b.data(), "JUNK", 4);

    // Counting byte values in the texture coordinates and the triangle let a moved or swapped byte
    // show up in the output.
    for (std::size_t i = 0; i < 12; ++i)
        b[static_cast<std::size_t>(h.ofs_st) + i] = static_cast<std::uint8_t>(0x10 + i);
    for (std::size_t i = 0; i < 16; ++i) b[static_cast<std::size_t>(h.ofs_tris) + i] = static_cast<std::uint8_t>(i);
    // Frame f gets scale x 1 + f, so the two frames differ. Each vertex byte is 0x40 + 16 * f + k,
    // so no byte repeats between frames.
    for (int f = 0; f < h.num_frames; ++f) {
        const std::size_t frame = static_cast<std::size_t>(h.ofs_frames + f * h.framesize);
        put_u32(b, frame + models::FRAME_SCALE + 0, float_bits(1.0f + f));
        put_u32(b, frame + models::FRAME_SCALE + 4, float_bits(0.5f));
        put_u32(b, frame + models::FRAME_SCALE + 8, float_bits(2.0f));
        put_u32(b, frame + models::FRAME_TRANSLATE + 0, float_bits(-10.0f));
        put_u32(b, frame + models::FRAME_TRANSLATE + 4, 0x7FA00000u);  // a signalling NaN in translate is only moved
        put_u32(b, frame + models::FRAME_TRANSLATE + 8, float_bits(3.5f));
        // Frame 0's name has bytes after its ending zero, so a test can see whether those bytes
        // are copied.
        std::memcpy(&b[frame + models::FRAME_NAME], f == 0 ? "stand1\0leftover" : "stand2\0\0\0\0\0\0\0\0\0", 16);
        for (std::size_t k = 0; k < static_cast<std::size_t>(h.framesize - models::FRAME_HEADER_SIZE); ++k)
            b[frame + models::FRAME_HEADER_SIZE + k] = static_cast<std::uint8_t>(0x40 + 16 * f + k);
    }
    for (std::size_t i = 0; i < gl.size(); ++i)
        put_u32(b, static_cast<std::size_t>(h.ofs_glcmds) + models::GL_COMMAND_WORD_SIZE * i, gl[i]);
    return b;
}

// The frames are moved to ALIGNED_FRAMES and the texture coordinates to ALIGNED_TEXCOORDS, with
// the buffer resized to end right after the coordinates. The two header offset words are then
// pointed at the new places.
Bytes aligned_three_vertex_model(std::int32_t version) {
    const Bytes model = three_vertex_model(version);
    const models::DkmHeader h = models::load_dkm_header(model.data());
    const auto frames = static_cast<std::size_t>(h.num_frames * h.framesize);
    const auto texcoords = static_cast<std::size_t>(models::TEXCOORD_SIZE * h.num_st);
    Bytes b = model;
    b.resize(static_cast<std::size_t>(ALIGNED_TEXCOORDS) + texcoords, 0);
    std::copy_n(model.begin() + h.ofs_frames, frames, b.begin() + ALIGNED_FRAMES);
    std::copy_n(model.begin() + h.ofs_st, texcoords, b.begin() + ALIGNED_TEXCOORDS);
    std::fill_n(b.begin() + h.ofs_frames, frames, 0xEE);  // the old places hold nothing the run may read
    std::fill_n(b.begin() + h.ofs_st, texcoords, 0xEE);
    set_dkm_word(b, "ofs_st", static_cast<std::int32_t>(ALIGNED_TEXCOORDS));
    set_dkm_word(b, "ofs_frames", static_cast<std::int32_t>(ALIGNED_FRAMES));
    return b;
}

// A leading word of 2, then five 8-byte entries, 44 bytes in all. In each entry, one word holds
// the first value in its low 16 bits and the rights in its high 16 bits, and the next word holds
// an id. Only the second entry carries the given user and rights; the others carry 0xFFFFFFFF as
// their id.
Bytes posix_access_list(std::uint32_t user, std::uint32_t rights) {
    constexpr std::uint32_t ANY = 0xFFFFFFFFu;
    const std::uint32_t entries[][3] = {
        {0x01, 6, ANY}, {0x02, rights, user}, {0x04, 4, ANY}, {0x10, 6, ANY}, {0x20, 0, ANY}};
    Bytes list(4 + 8 * 5);
    put_u32(list, 0, 2);
    for (std::size_t i = 0; i < 5; ++i) {
        put_u32(list, 4 + 8 * i, entries[i][0] | entries[i][1] << 16);
        put_u32(list, 8 + 8 * i, entries[i][2]);
    }
    return list;
}

// getline drops each '\n' but keeps any '\r'. A last line without a newline still counts, and a
// trailing newline adds no empty line.
std::vector<std::string> split_lines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

models::SkinSettings named(const std::string& name) {
    models::SkinSettings skin;
    models::set_skin_name(skin, name);
    return skin;
}

// The console writes into a string stream and reads from an empty one. The lines it printed are
// returned with the output bytes.
Converted convert(const Bytes& dkm, const models::SkinSettings& skin) {
    std::ostringstream out;
    std::istringstream in;
    models::StreamConsole console(out, in);
    Converted result;
    result.md2 = models::convert_model_in_memory(dkm.data(), dkm.size(), skin, console);
    result.lines = split_lines(out.str());
    return result;
}

// Puts together the expected output: a 68-byte header, then the GL commands, triangles, frames,
// texture coordinates and the 64-byte skin name. Version 2 frames go through convert_frame; other
// versions' frames are copied as they are. Each 16-byte triangle becomes 12 bytes.
Bytes whole_section_md2(const Bytes& dkm, const models::SkinSettings& skin) {
    const models::DkmHeader h = models::load_dkm_header(dkm.data());
    const auto at = [&](std::int32_t offset) { return dkm.data() + offset; };
    std::ostringstream out;
    std::istringstream in;
    models::StreamConsole console(out, in);

    // One zero word more than num_glcmds is given, and convert_gl_commands is told num_glcmds + 1
    // words, so the list has a closing zero even when the model's does not.
    Bytes gl_in(4 * (std::size_t(h.num_glcmds) + 1), 0);
    std::copy(at(h.ofs_glcmds), at(h.ofs_glcmds) + 4 * std::size_t(h.num_glcmds), gl_in.begin());
    Bytes gl_out(gl_in.size());
    const models::Md2Header md2 = models::make_md2_header(
        h, skin, models::convert_gl_commands(gl_in.data(), h.num_glcmds + 1, gl_out.data(), console));

    Bytes frames(at(h.ofs_frames), at(h.ofs_frames) + std::size_t(h.num_frames) * std::size_t(h.framesize));
    if (h.version == 2) {
        Bytes converted(std::size_t(h.num_frames) * std::size_t(md2.framesize));
        for (std::size_t f = 0; f < std::size_t(h.num_frames); ++f)
            models::convert_frame(at(h.ofs_frames) + f * std::size_t(h.framesize),
                                  converted.data() + f * std::size_t(md2.framesize), h.num_xyz);
        frames = converted;
    }
    Bytes tris(12 * std::size_t(h.num_tris));
    for (std::size_t i = 0; i < std::size_t(h.num_tris); ++i)
        models::convert_triangle(at(h.ofs_tris) + 16 * i, tris.data() + 12 * i);

    Bytes file(68);
    models::store_md2_header(file.data(), md2);
    // Only md2.num_glcmds words of the converted commands are taken: the count the header was made
    // with.
    file.insert(file.end(), gl_out.begin(), gl_out.begin() + 4 * md2.num_glcmds);
    file.insert(file.end(), tris.begin(), tris.end());
    file.insert(file.end(), frames.begin(), frames.end());
    file.insert(file.end(), at(h.ofs_st), at(h.ofs_st) + 4 * std::size_t(h.num_st));
    // All 64 bytes of skinName are copied, including any after its ending zero.
    file.insert(file.end(), skin.skinName, skin.skinName + 64);
    return file;
}

// Creates or truncates the file, and throws when the write did not go through.
void write_file(const std::string& path, const Bytes& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    if (!out) throw std::runtime_error("cannot write " + path);
}

// Throws only when the file cannot be opened; otherwise returns all of its bytes.
Bytes read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error("cannot read " + path);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

}  // namespace test_support
