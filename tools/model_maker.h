// Makes DKM models of the project's own: deterministic from a seed, with frames that move,
// GL strips and fans, and sections in a chosen order. Used by the example, the tests and
// the benchmarks.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "port.h"

namespace model_maker {

struct ModelShape {
    std::int32_t version = 2;
    std::int32_t frames = 4;
    std::int32_t vertices = 12;
    std::int32_t triangles = 8;
    std::int32_t texcoords = 12;
    std::int32_t commands = 2;          // GL commands, strips and fans by turns
    std::int32_t command_vertices = 6;  // the most vertices of one command (at least 3)
    std::int32_t frame_padding = 0;     // bytes behind each frame's vertices
    bool shuffled = false;              // sections out of order, with gaps between them
    // Frames and texture coordinates at the places in their pages that the MD2 file has them
    // at, behind gaps: the only layout whose unchanged sections the run hands to the kernel's
    // copy. In the usual order, not shuffled.
    bool copy_aligned = false;
    std::uint64_t seed = 1;
};

std::vector<std::uint8_t> make_model(const ModelShape& shape);

// A model of real proportions, as the benchmarks and the large-model tests take it: 3000
// vertices a frame, 5000 triangles, 2000 texture coordinates, 400 GL commands of up to 40
// vertices, and as many frames as make it about mib MiB.
ModelShape real_proportions(std::int32_t version, std::int64_t mib);

// The size make_model would give, without making it.
std::uint64_t model_size(const ModelShape& shape);

// A file of a PAK archive: its name as the directory stores it (up to 56 bytes: a name of 56
// has no NUL) and its bytes, compressed with the game's codes when asked (Daikatana's only).
struct ArchiveFile {
    std::string name;
    std::vector<std::uint8_t> data;
    bool compressed = false;
};

// A PAK archive of the kind: the header, each file's stored bytes in order, the directory last
// (as the game's own archives stand).
std::vector<std::uint8_t> make_archive(models::ArchiveKind kind, const std::vector<ArchiveFile>& files);

// Where the directory entry of file i of an archive that make_archive made starts.
std::size_t archive_entry_at(const std::vector<std::uint8_t>& archive, models::ArchiveKind kind, std::size_t i);

// A skin picture: a paletted image of width by height, deterministic from seed, with bands,
// a checker and a few pixels of index 255 (the WAL's transparent one). Its rgba has alpha 255
// throughout; a WAL of it shows index 255 with alpha 0.
models::Image make_picture(std::int32_t width, std::int32_t height, std::uint64_t seed);

// The picture in the files of the game: Daikatana's WAL (version 3, its palette, 9 mip
// levels); a BMP of 8 bits (its palette) or 24, rows bottom-up or top-down; a TGA of 24 or 32
// bits (alpha as the picture's rgba has it), plain or run-length, its first row at the bottom
// or at the top. The writers are the maker's own, not the library's.
std::vector<std::uint8_t> make_wal(const models::Image& picture);
std::vector<std::uint8_t> make_bmp(const models::Image& picture, int bits, bool top_down);
std::vector<std::uint8_t> make_tga(const models::Image& picture, int bits, bool run_length, bool top_origin);

}  // namespace model_maker
