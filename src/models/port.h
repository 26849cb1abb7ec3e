// The port of a whole game: Daikatana's PAK archives, the parts of a DKM model beyond the
// sections the single-file conversion reads (skin list, surfaces, normals), the skin images,
// and the conversion of one model as the port makes it. In memory alone and reentrant, like
// the rest of the library: the file layer finds and reads the files, and writes what comes
// back.
//
// Every routine here is safe for untrusted input: counts, offsets and sizes are checked
// against the bytes given before any buffer is made from them, and nothing is read or written
// outside a buffer. A damaged archive, model or image raises EInvalidArchive, EInvalidModel or
// EInvalidImage with a message that says what is wrong; the caller names the file.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "errors.h"
#include "models.h"

namespace models {

// ---------------------------------------------------------------------------------------
// PAK archives: Daikatana's (72-byte entries, stored or compressed) and Quake's (64-byte).

constexpr std::int32_t PAK_HEADER_SIZE = 12;
constexpr std::int32_t DAIKATANA_ENTRY_SIZE = 72;
constexpr std::int32_t QUAKE_ENTRY_SIZE = 64;
constexpr std::int32_t PAK_NAME_SIZE = 56;
// A directory entry's fields, in bytes from its start, behind its name; Quake's ends at the
// length, Daikatana's has the stored length and the kind of storing too.
constexpr std::int32_t ENTRY_FILEPOS = 56;
constexpr std::int32_t ENTRY_FILELEN = 60;
constexpr std::int32_t ENTRY_COMPRESSLEN = 64;
constexpr std::int32_t ENTRY_COMPRESSTYPE = 68;

// The largest entry that is decoded in memory: far above any model or skin of the game
// (the largest are a few MiB), so that a hostile size cannot make a buffer of gigabytes.
// A larger entry is refused with a message; it is the bound of the port's memory per thread.
constexpr std::int64_t MAX_ENTRY_SIZE = std::int64_t{32} << 20;

// Growing a vector of this allocator leaves the new elements as they are (default-initialised:
// for bytes, no zero fill). For buffers that a routine overwrites whole before anything reads
// them, kept by a thread from one model to the next: the memory is filled once, by what goes in.
template <typename T>
struct OverwriteAllocator : std::allocator<T> {
    template <typename U>
    struct rebind {
        using other = OverwriteAllocator<U>;
    };
    OverwriteAllocator() = default;
    template <typename U>
    OverwriteAllocator(const OverwriteAllocator<U>&) noexcept {}
    template <typename U>
    void construct(U* p) noexcept {
        ::new (static_cast<void*>(p)) U;
    }
    template <typename U, typename... Arguments>
    void construct(U* p, Arguments&&... arguments) {
        ::new (static_cast<void*>(p)) U(std::forward<Arguments>(arguments)...);
    }
};
using ScratchBytes = std::vector<std::uint8_t, OverwriteAllocator<std::uint8_t>>;

// Makes bytes of size n, to be overwritten: the memory kept when it is large enough, and none
// of what it held copied when it is not (a vector that grows moves its old bytes along).
inline void make_room(ScratchBytes& bytes, std::size_t n) {
    if (n > bytes.capacity()) {
        const std::size_t grown = bytes.capacity() + bytes.capacity() / 2;
        ScratchBytes().swap(bytes);
        bytes.reserve(n > grown ? n : grown);
    }
    bytes.resize(n);
}
inline void make_room(std::vector<std::uint8_t>& bytes, std::size_t n) { bytes.resize(n); }

enum class ArchiveKind { Daikatana, Quake };

struct ArchiveHeader {
    std::int32_t dirofs;
    std::int32_t dirlen;
};

struct ArchiveEntry {
    std::string name;  // the bytes of the name field up to its first NUL, as stored
    std::int32_t filepos = 0;
    std::int32_t filelen = 0;       // the size once decoded
    std::int32_t compresslen = 0;   // Daikatana's: the bytes stored when compressed
    std::int32_t compresstype = 0;  // 0 stored; anything else compressed (Quake's: always 0)
    bool compressed() const { return compresstype != 0; }
    std::int64_t stored_size() const { return compressed() ? compresslen : filelen; }
};

// An entry of the directory that is not taken, and why (for a line that names the archive and
// the entry). name is as stored, for the front end to show escaped.
struct RefusedEntry {
    std::string name;
    std::string reason;
};

struct ArchiveDirectory {
    ArchiveKind kind = ArchiveKind::Daikatana;
    std::vector<ArchiveEntry> entries;  // the sound ones, in directory order
    std::vector<RefusedEntry> refused;
};

// The 12 bytes at the start of an archive of file_size bytes. EInvalidArchive for a file that
// is no PAK (its ident), or whose directory lies outside the file or is of a length that no
// entry size divides.
ArchiveHeader load_archive_header(const std::uint8_t* p, std::int64_t file_size);

// The directory's dirlen bytes, read at dirofs. Tells Daikatana's entries from Quake's as the
// formats note says (the size that divides the directory with every entry inside the file;
// Daikatana's when both do), and checks each entry: its stored bytes inside the file, sizes
// neither negative nor beyond MAX_ENTRY_SIZE, its name a sound game path (game_path_problem),
// and of two entries whose names differ only in case, the earlier refused ("a later entry
// has the same name"). A refused entry is listed with its reason; the rest stand.
ArchiveDirectory read_archive_directory(const ArchiveHeader& header, const std::uint8_t* directory,
                                        std::int64_t file_size);

// Why a name from an archive may not become a file under the output folder, or empty when it
// may: empty, `..` or `.` parts, a leading `/` or `\`, a drive letter,
// a `\`, control bytes, an empty part, a part that Windows reserves (con, nul, aux, prn, com1 to
// com9, lpt1 to lpt9, with any extension), a part that ends in a dot or a blank, a character that
// Windows refuses in a name (':' among them, which names a second stream of a file). A name
// with no NUL in its 56 bytes is read_archive_directory's to refuse: loose files' paths may be
// longer.
std::string game_path_problem(const std::string& name);

// The name by which the game looks a file up: ASCII letters lowered, '\' as '/'.
std::string game_path_key(const std::string& name);

// Decodes stored, the entry's stored_size() bytes, into its filelen bytes: a stored entry as it
// is; a compressed one by the game's codes, which must not read past the stored bytes, write
// past filelen or copy from before the start, and must give filelen bytes (EInvalidArchive).
std::vector<std::uint8_t> decode_entry(const ArchiveEntry& entry, const std::uint8_t* stored, std::size_t stored_size);
// The same into out, whose memory is kept (a thread's buffer from entry to entry).
void decode_entry(const ArchiveEntry& entry, const std::uint8_t* stored, std::size_t stored_size, ScratchBytes& out);

// The game's codes for data, as the model maker and the tests write compressed entries: a
// stream that decode_entry gives back as data.
std::vector<std::uint8_t> compress_entry(const std::uint8_t* data, std::size_t size);

// ---------------------------------------------------------------------------------------
// What a DKM model holds beyond the sections of the single-file conversion.

constexpr std::int32_t DKM_SURFACE_SIZE = 52;
constexpr std::int32_t DKM_SURFACE_NAME_SIZE = 32;
// A surface record's fields, in bytes from its start; its name comes first.
constexpr std::int32_t DKM_SURFACE_FLAGS = 32;
constexpr std::int32_t DKM_SURFACE_SKININDEX = 36;
constexpr std::int32_t DKM_SURFACE_SKINWIDTH = 40;
constexpr std::int32_t DKM_SURFACE_SKINHEIGHT = 44;
constexpr std::int32_t DKM_SURFACE_NUM_UVFRAMES = 48;
constexpr std::int32_t MD2_MAX_SKINS = 32;
constexpr std::int32_t NUM_VERTEX_NORMALS = 162;

struct DkmSurface {
    std::string name;
    std::int32_t flags = 0;
    std::int32_t skinindex = 0;
    std::int32_t skinwidth = 0;
    std::int32_t skinheight = 0;
    std::int32_t num_uvframes = 0;
};

// The engine's rule for a surface it never draws: a name with "nd_", "hp_", or "remove"
// unless it also holds "chrome" or "shiny".
bool surface_hidden(const std::string& name);

struct ModelContents {
    std::int32_t version = 0;
    std::vector<std::string> skins;  // num_skins names, each up to its NUL
    std::vector<DkmSurface> surfaces;
};

// The skin list and the surfaces of a whole model in memory. EInvalidModel for a section
// outside the data or a count that cannot be.
ModelContents read_model_contents(const std::uint8_t* data, std::size_t size);
// Its two lists each on its own, with the same checks, and whether the surfaces' records lie
// in the data (the single-file conversion never reads the words that place them, so a model of
// another tool may hold anything there).
std::vector<std::string> read_model_skins(const std::uint8_t* data, std::size_t size);
std::vector<DkmSurface> read_model_surfaces(const std::uint8_t* data, std::size_t size);
bool model_surfaces_inside(const std::uint8_t* data, std::size_t size);

// The 162 normals of Quake 2's table (anorms.h), x, y, z.
extern const float VERTEX_NORMALS[NUM_VERTEX_NORMALS][3];

// ---------------------------------------------------------------------------------------
// Skin images.

enum class ImageFormat { Wal, Bmp, Tga, Pcx };

// The largest image decoded: its pixels are checked against the file's length first, and
// against this, before any buffer is made.
constexpr std::int64_t MAX_IMAGE_PIXELS = std::int64_t{8192} * 8192;

// A decoded image, top row first: rgba holds width * height * 4 bytes. A paletted image
// (WAL, 8-bit BMP and PCX) also keeps its indices and palette, for a PCX of its own palette.
struct Image {
    std::int32_t width = 0;
    std::int32_t height = 0;
    std::vector<std::uint8_t> rgba;
    bool paletted = false;
    std::vector<std::uint8_t> indices;        // width * height, when paletted
    std::array<std::uint8_t, 768> palette{};  // when paletted
};

// EInvalidImage for any image that is not of that format as the formats note and the format
// itself say, or is damaged (sizes that overflow, mip offsets outside the file, short pixel
// data, runs past the image). WAL: Daikatana's version 3, with its palette, index 255 fully
// transparent. BMP: 8 bits with a palette, or 24. TGA: uncompressed and run-length, 24 and 32
// bits (and 8-bit colour-mapped where simple). PCX: 8 bits with its palette.
Image decode_image(ImageFormat format, const std::uint8_t* data, std::size_t size);

// A 32-bit uncompressed TGA of the image, which every Quake 2 engine draws.
std::vector<std::uint8_t> encode_tga(const Image& image);
// An 8-bit PCX with the image's own palette; EInvalidImage for an image with none.
std::vector<std::uint8_t> encode_pcx(const Image& image);

// ---------------------------------------------------------------------------------------
// One model as the port converts it.

// A skin of the model as the front end found it: the name the MD2 records (the converted
// file's path in the output folder), and the size of its image, 0 by 0 when it could not be
// found or read.
struct PortSkin {
    std::string md2_name;
    std::int32_t width = 0;
    std::int32_t height = 0;
};

struct PortedModel {
    std::vector<std::uint8_t> md2;
    std::int32_t version = 0;
    std::int32_t vertices = 0;
    std::int32_t triangles = 0;           // written
    std::int32_t hidden_triangles = 0;    // of surfaces the game never draws, left out
    std::int64_t hidden_gl_commands = 0;  // of those surfaces too, left out
    std::int32_t frames = 0;
    std::int64_t normals_replaced = 0;  // indices of 162 or more, replaced by the nearest normal
    std::int32_t skinwidth = 0;
    std::int32_t skinheight = 0;
    std::int32_t drawn_skin = -1;            // the skin list's index the drawn surfaces use first
    std::vector<Warning> warnings;           // the Quake 2 loaders' rules, as the single-file command's
    std::vector<std::string> differences;    // what Quake 2 will draw differently, in words
    std::vector<std::string> console_lines;  // lines the conversion printed ("To many vertices")
};

// The single-file conversion of the model in data, with the port's differences (the model's
// skin list itself is never read here: skins stands for it; a surface list outside the data
// is taken as none, and said among the differences): skin records
// from skins (at most MD2_MAX_SKINS, in the model's order) and the size of the image the drawn
// surfaces use; every vertex's own lightnormalindex, an index of 162 or more replaced by the
// nearest normal of the frame's triangles; triangles and GL commands of hidden surfaces left
// out; the first skin and uv frame where the model draws more than one at once; and the GL
// commands as the file's last section. Raises what the single-file conversion raises.
PortedModel port_model(const std::uint8_t* data, std::size_t size, const std::vector<PortSkin>& skins);

// What one thread's conversions keep from model to model: grown to the largest model seen and
// never zero-filled, so that a port of many models pays neither for filling nor for fresh pages.
// One for each thread; its contents between two calls mean nothing.
struct PortBuffers {
    ScratchBytes gl_in, gl_out, triangles;
    std::vector<std::int32_t> corner_start, corner_triangles;  // each vertex's triangles, in order
};

// port_model with the MD2 file written into md2 (its memory kept, as the caller hands it from
// model to model) instead of the result's md2, which stays empty; the same bytes.
PortedModel port_model(const std::uint8_t* data, std::size_t size, const std::vector<PortSkin>& skins,
                       PortBuffers& buffers, ScratchBytes& md2);

}  // namespace models
