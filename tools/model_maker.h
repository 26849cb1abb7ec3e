// Makes DKM models of the project's own: deterministic from a seed, with frames that move,
// GL strips and fans, and sections in a chosen order. Used by the example, the tests and
// the benchmarks.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "port.h"

namespace model_maker {

// A surface of a model: its record as the game's models have it. Triangles and GL commands
// are dealt to the surfaces in turn, each surface taking share of them at its turn: with every
// share 1, triangle i belongs to surface i % surfaces and GL command c to c % surfaces.
struct SurfaceShape {
    std::string name;
    std::int32_t flags = 0;
    std::int32_t skinindex = 0;
    std::int32_t skinwidth = 256;
    std::int32_t skinheight = 256;
    std::int32_t num_uvframes = 1;  // each triangle and GL vertex of it carries as many
    std::int32_t share = 1;         // triangles and GL commands at each turn, at least 1
};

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
    // The parts of a game's model beyond the single-file conversion's sections, behind them:
    // its skin list and its surfaces. With none, the four bytes before a triangle's indices and
    // the two words behind a GL command's count are anything, as the single-file conversion
    // never reads them.
    std::vector<std::string> skins;
    std::vector<SurfaceShape> surfaces;
    // When above 0, every vertex's lightnormalindex names a normal of the table but that of
    // every high_normal_every-th vertex, which is 162 or more (version 2 otherwise has any byte).
    std::int32_t high_normal_every = 0;
};

std::vector<std::uint8_t> make_model(const ModelShape& shape);

// A model of real proportions, as the benchmarks and the large-model tests take it: 3000
// vertices a frame, 5000 triangles, 2000 texture coordinates, 400 GL commands of up to 40
// vertices, and as many frames as make it about mib MiB.
ModelShape real_proportions(std::int32_t version, std::int64_t mib);

// The size make_model would give, without making it.
std::uint64_t model_size(const ModelShape& shape);

// A game's model, as make_game spreads them: of the game's sizes (a few hundred to 1500
// vertices, twice as many triangles, 20 to 200 frames), a skin list of one WAL, two surfaces
// (the body, and a hidden hardpoint of about 3 % of the triangles, as the game's markers are
// few), some normals of 162 or more.
ModelShape game_model(std::uint64_t seed);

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

// A game in PAK archives: models models/e<1-4>/m_<i>.dkm of game_model, each with its WAL skin
// skins/m_<i>.wal (named by the model, every third as .bmp as the game's models often do),
// spread over archives Daikatana archives pak0.pak to pak<archives - 1>.pak, every second
// entry compressed.
struct GameArchive {
    std::string name;  // pak0.pak ...
    std::vector<std::uint8_t> bytes;
};
std::vector<GameArchive> make_game(std::int32_t models, std::int32_t archives, std::uint64_t seed);

}  // namespace model_maker
