// models: Daikatana (DKM, versions 1 and 2) and Quake 2 (MD2) model records, and the
// conversion from the first to the second.
//
// Records mirror the file formats field by field, with the formats' own names; their bytes
// are always read and written through the load_/store_ routines below, never by casting a
// buffer. Float words that are only moved are kept as their 32-bit patterns.
//
// Every routine that reads a model is safe for untrusted input: a header outside what the
// conversion can hold raises EInvalidModel before any buffer is made from it, and nothing is
// read or written outside a buffer.
#pragma once

#include <cstddef>
#include <cstdint>
#include <iosfwd>
#include <memory>
#include <string>
#include <vector>

#include "errors.h"
#include "front_ends.h"

namespace models {

class Console;

// ---------------------------------------------------------------------------------------
// Sizes of the records, in bytes as they stand in the files.

constexpr std::int32_t DKM_HEADER_SIZE = 80;
constexpr std::int32_t MD2_HEADER_SIZE = 68;
constexpr std::int32_t FRAME_HEADER_SIZE = 40;
constexpr std::int32_t PACKED_VERTEX_SIZE = 5;
constexpr std::int32_t MD2_VERTEX_SIZE = 4;
constexpr std::int32_t DKM_TRIANGLE_SIZE = 16;
constexpr std::int32_t MD2_TRIANGLE_SIZE = 12;
constexpr std::int32_t TEXCOORD_SIZE = 4;
constexpr std::int32_t GL_COMMAND_WORD_SIZE = 4;
constexpr std::int32_t SKIN_NAME_SIZE = 64;  // the skin record of the MD2 file

constexpr std::int32_t MD2_IDENT = 0x32504449;  // "IDP2"
constexpr std::int32_t MD2_VERSION = 8;

// The most vertices that one GL command may carry through the conversion.
constexpr std::int32_t MAX_COMMAND_VERTICES = 1024;

// ---------------------------------------------------------------------------------------
// Skin settings: what the command line says about the single skin of the MD2 file.

struct SkinSettings {
    // The MD2 skin record, written whole: bytes behind the terminating zero reach the file.
    std::uint8_t skinName[SKIN_NAME_SIZE] = {'n', 'o', 't', ' ', 'y', 'e', 't', '.', 't', 'g', 'a'};
    std::int32_t skinWidth = 256;
    std::int32_t skinHeight = 256;
    // Not in the file: the whole name that was given, of which the record keeps 63 bytes at
    // most, so that a warning can tell what the cut lost.
    std::string givenName = "not yet.tga";
};

// Stores the first 63 characters of name with a zero behind them, and for names of up to
// 62 characters a second zero; every other byte of the field keeps what it held.
void set_skin_name(SkinSettings& skin, const std::string& name);

// ---------------------------------------------------------------------------------------
// Headers: twenty (DKM) and seventeen (MD2) 32-bit words, each named in a field table.

// One 32-bit word of a header: where it stands and its name in the format. Each header has
// one table, in file order, and its load and store, the header checks' messages, the tests
// and the fuzzer's mutations all go by it.
template <typename Header>
struct HeaderField {
    std::int32_t offset;
    const char* name;
    std::int32_t Header::*member;  // none for a word the converter never reads
};

// The DKM header as the converter reads it. Words that are never read have no member.
struct DkmHeader {
    std::int32_t version;
    std::int32_t framesize;
    std::int32_t num_skins;
    std::int32_t num_xyz;
    std::int32_t num_st;
    std::int32_t num_tris;
    std::int32_t num_glcmds;
    std::int32_t num_frames;
    std::int32_t ofs_skins;
    std::int32_t ofs_st;
    std::int32_t ofs_tris;
    std::int32_t ofs_frames;
    std::int32_t ofs_glcmds;
    std::int32_t ofs_end;
};
constexpr int DKM_HEADER_WORDS = DKM_HEADER_SIZE / 4;
extern const HeaderField<DkmHeader> DKM_HEADER_FIELDS[DKM_HEADER_WORDS];

// The MD2 header as the converter writes it.
struct Md2Header {
    std::int32_t ident;
    std::int32_t version;
    std::int32_t skinwidth;
    std::int32_t skinheight;
    std::int32_t framesize;
    std::int32_t num_skins;
    std::int32_t num_xyz;
    std::int32_t num_st;
    std::int32_t num_tris;
    std::int32_t num_glcmds;
    std::int32_t num_frames;
    std::int32_t ofs_skins;
    std::int32_t ofs_st;
    std::int32_t ofs_tris;
    std::int32_t ofs_frames;
    std::int32_t ofs_glcmds;
    std::int32_t ofs_end;
};
constexpr int MD2_HEADER_WORDS = MD2_HEADER_SIZE / 4;
extern const HeaderField<Md2Header> MD2_HEADER_FIELDS[MD2_HEADER_WORDS];

// The field of a table that stands for member, by which the messages name it.
const char* field_name(std::int32_t DkmHeader::*member);
const char* field_name(std::int32_t Md2Header::*member);

// p holds DKM_HEADER_SIZE bytes.
DkmHeader load_dkm_header(const std::uint8_t* p);
// Raises EInvalidModel, naming the field and its value, for a header whose sections the
// conversion could not hold: a negative count, a negative framesize with frames, a section
// size beyond the signed 32-bit range, a version-2 framesize too small for its packed
// vertices, or an output that would pass the signed 32-bit range even with the shortest GL
// list. A header that passes keeps every later step inside its buffers.
void check_dkm_header(const DkmHeader& h);

// The DKM header's words beyond DkmHeader, which the single-file conversion never reads: the
// origin (three float32), and the count and offset of the skin list and of the surfaces.
constexpr std::int32_t DKM_ORIGIN = 8;
constexpr std::int32_t DKM_NUM_SKINS = 24;
constexpr std::int32_t DKM_NUM_SURFACES = 48;
constexpr std::int32_t DKM_OFS_SKINS = 52;
constexpr std::int32_t DKM_OFS_SURFACES = 72;

// Where the fields of the section records stand, in bytes from a record's start. A DKM
// triangle starts with its surface and its count of uv frames (int16 each), which the
// single-file conversion never reads; its index_xyz and index_st follow, as in MD2's, and a
// further three texture coordinate indices for each further uv frame.
constexpr std::int32_t MD2_TRIANGLE_INDEX_XYZ = 0;
constexpr std::int32_t MD2_TRIANGLE_INDEX_ST = 6;
constexpr std::int32_t TRIANGLE_INDICES_SIZE = 6;  // three int16, of corners or of texture coordinates
constexpr std::int32_t DKM_TRIANGLE_SURFACE = 0;
constexpr std::int32_t DKM_TRIANGLE_UVFRAMES = 2;
constexpr std::int32_t DKM_TRIANGLE_INDEX_XYZ = 4;
constexpr std::int32_t DKM_TRIANGLE_INDEX_ST = DKM_TRIANGLE_INDEX_XYZ + MD2_TRIANGLE_INDEX_ST;
// Every frame of both formats starts with its scale, translate (three float32 each) and name;
// its vertices follow, at FRAME_HEADER_SIZE.
constexpr std::int32_t FRAME_SCALE = 0;
constexpr std::int32_t FRAME_TRANSLATE = 12;
constexpr std::int32_t FRAME_NAME = 24;
constexpr std::int32_t FRAME_NAME_SIZE = 16;
// A vertex of MD2 (and of version 1): x, y, z bytes, then its normal's index; a packed one of
// version 2: its position word, then its normal's index, which the conversion never reads.
constexpr std::int32_t MD2_VERTEX_NORMAL = 3;
constexpr std::int32_t PACKED_VERTEX_POSITION = 0;
constexpr std::int32_t PACKED_VERTEX_NORMAL = 4;
// A texture coordinate: s and t, int16 each.
constexpr std::int32_t TEXCOORD_S = 0;
constexpr std::int32_t TEXCOORD_T = 2;
// A DKM GL command: its count, then its skin index and surface index, words that MD2's has no
// room for; then per vertex its index and an (s, t) pair of float32, and one more pair per
// further uv frame. An MD2 command is its count, then per vertex s, t and the index.
constexpr std::int32_t DKM_GL_COMMAND_SKIN = 4;
constexpr std::int32_t DKM_GL_COMMAND_SURFACE = 8;
constexpr std::int32_t DKM_GL_COMMAND_HEADER_SIZE = 12;
constexpr std::int32_t DKM_GL_VERTEX_INDEX = 0;
constexpr std::int32_t DKM_GL_VERTEX_S = 4;
constexpr std::int32_t DKM_GL_VERTEX_T = 8;
constexpr std::int32_t DKM_GL_VERTEX_SIZE = 12;
constexpr std::int32_t GL_UV_PAIR_SIZE = 8;
constexpr std::int32_t MD2_GL_VERTEX_S = 0;
constexpr std::int32_t MD2_GL_VERTEX_T = 4;
constexpr std::int32_t MD2_GL_VERTEX_INDEX = 8;

struct PackedVertex {
    std::uint32_t position;  // x in bits 21-31, y in bits 11-20, z in bits 0-10
};

// ---------------------------------------------------------------------------------------
// MD2 records, as the converter writes them.

void store_md2_header(std::uint8_t* p, const Md2Header& h);  // MD2_HEADER_SIZE bytes
Md2Header load_md2_header(const std::uint8_t* p);

struct Md2Triangle {
    std::int16_t index_xyz[3];
    std::int16_t index_st[3];
};
Md2Triangle load_md2_triangle(const std::uint8_t* p);  // MD2_TRIANGLE_SIZE bytes

struct Md2Vertex {
    std::uint8_t v[3];  // x, y, z
    std::uint8_t lightnormalindex;
};

// The framesize of the MD2 file, the one place of its rule: version-2 frames become
// FRAME_HEADER_SIZE + 4 num_xyz bytes; version-1 frames pass unchanged and keep the DKM one.
std::int64_t md2_framesize(const DkmHeader& dkm);

// Where the sections of an MD2 file of these counts stand: back to back behind the header, GL
// commands, triangles, frames, texture coordinates, the skin record. In 64 bits, so that no
// sum can wrap; frames take no room when there are none, whatever their size says.
struct Md2Layout {
    std::int64_t ofs_glcmds, ofs_tris, ofs_frames, ofs_st, ofs_skins, ofs_end;
};
Md2Layout md2_layout(std::int64_t num_glcmds, std::int64_t num_tris, std::int64_t num_frames, std::int64_t framesize,
                     std::int64_t num_st);

// The whole MD2 header of the model of dkm once its GL list has converted to num_glcmds words:
// ident and version, the skin size from skin, the counts of dkm, md2_framesize, one skin, and
// every offset by md2_layout. Raises EInvalidModel when the file would pass the signed 32-bit
// range; once check_dkm_header has passed, only the length of the GL list can still cause it.
Md2Header make_md2_header(const DkmHeader& dkm, const SkinSettings& skin, std::int32_t num_glcmds);

// ---------------------------------------------------------------------------------------
// Record conversions. They write into memory that the caller provides.

// Converts the DKM GL command list in source (source_words words, the last of them 0) into
// an MD2 list in destination, which has room for source_words words. Returns the number of
// words written, the closing 0 included.
//
// A command of more than MAX_COMMAND_VERTICES vertices prints "To many vertices" on console
// and ends the list there with a closing 0 in place of its count. A command whose vertices
// or following count word lie behind the end of source raises EInvalidModel. The vertices of
// the command being converted pass through a scratch table on the stack of this call.
std::int32_t convert_gl_commands(const std::uint8_t* source, std::int32_t source_words, std::uint8_t* destination,
                                 Console& console);

// The three fields of a position word: x (bits 21-31), y (bits 11-20), z (bits 0-10).
struct UnpackedVertex {
    std::int32_t x, y, z;
};

inline UnpackedVertex unpack_vertex(std::uint32_t word) {
    return {static_cast<std::int32_t>(word >> 21), static_cast<std::int32_t>((word >> 11) & 1023),
            static_cast<std::int32_t>(word & 2047)};
}

// Requantises one packed vertex to MD2's byte per axis: the field times 255/2048 (x, z) or
// 255/1024 (y), to the nearest integer, ties to even. The products are exact and their only
// ties (127.5) round up, so integer arithmetic gives the same bytes.
inline Md2Vertex convert_vertex(const PackedVertex& packed) {
    const UnpackedVertex f = unpack_vertex(packed.position);
    return {{static_cast<std::uint8_t>((f.x * 255 + 1024) >> 11), static_cast<std::uint8_t>((f.y * 255 + 512) >> 10),
             static_cast<std::uint8_t>((f.z * 255 + 1024) >> 11)},
            1};
}

// Converts one version-2 frame. source holds FRAME_HEADER_SIZE + 5 n bytes, destination
// has room for FRAME_HEADER_SIZE + 4 n. scale is multiplied by 2048/255, 1024/255 and
// 2048/255 and rounded once to float32; translate and name are copied bit for bit. Raises
// EOverflow when a scale product lies beyond the float32 range and EInvalidOp for a
// signalling NaN component, x first. An n of 0 or less converts the header alone.
void convert_frame(const std::uint8_t* source, std::uint8_t* destination, std::int32_t n);

// The float32 bit pattern of component times the scale factor of an axis (0 x, 1 y, 2 z),
// raising EOverflow or EInvalidOp as convert_frame does.
std::uint32_t convert_scale(std::uint32_t component, int axis);

// Bytes 4 to 15 of a DKM triangle become the 12 bytes of the MD2 triangle.
void convert_triangle(const std::uint8_t* source, std::uint8_t* destination);

// ---------------------------------------------------------------------------------------
// Conversion runs.

// Where a run prints its lines and waits for one.
class Console {
public:
    virtual ~Console() = default;
    // Writes one whole line to standard output before the program goes on; raises
    // EInOutError when it cannot.
    virtual void write_line(const std::string& line) = 0;
    // Reads and discards one line of standard input; returns at once at the end of input.
    virtual void wait_for_line() = 0;
    // A line for people on standard error, never read by scripts. A warning that cannot be
    // written is dropped: it must not change how the run ends.
    virtual void write_warning(const std::string& line) = 0;
    // One line of a table on standard output, its fields separated by tabs. A console that
    // escapes a terminal's lines escapes each field and keeps the tabs between them, so that an
    // escaped name never breaks the columns.
    virtual void write_fields(const std::vector<std::string>& fields);
};

// A console on C++ streams, for tests and in-memory runs. Warnings go to warnings, when given.
class StreamConsole final : public Console {
public:
    StreamConsole(std::ostream& out, std::istream& in, std::ostream* warnings = nullptr)
        : out_(out), in_(in), warnings_(warnings) {}
    void write_line(const std::string& line) override;
    void wait_for_line() override;
    void write_warning(const std::string& line) override;

private:
    std::ostream& out_;
    std::istream& in_;
    std::ostream* warnings_;
};

// The reads a conversion makes of its input, at absolute offsets.
class ModelSource {
public:
    virtual ~ModelSource() = default;
    // Reads exactly size bytes at offset; fewer raises EInOutError 100. A negative offset
    // fails as the system's positioning does, even for a size of 0.
    virtual void read_at(std::int64_t offset, std::uint8_t* destination, std::size_t size) = 0;
    // The length of the input, so that a section that cannot be there fails before it is read.
    virtual std::int64_t size() const = 0;
    // The bytes the input takes on disk: fewer than its length where it has holes.
    virtual std::int64_t occupied() const { return size(); }
    // The size bytes at offset in place, where the input is memory that holds them all, so
    // that the run converts them where they are instead of copying them in first; nullptr
    // otherwise (and for a range outside the input, whose read_at then fails as ever).
    virtual const std::uint8_t* view(std::int64_t offset, std::size_t size) {
        (void)offset, (void)size;
        return nullptr;
    }
};

// The writes of the output file, each at its final place.
class ModelSink {
public:
    virtual ~ModelSink() = default;
    virtual void write_at(std::int64_t offset, const std::uint8_t* data, std::size_t size) = 0;
    // Room for the first size bytes of the output, which the run asks for once it knows them.
    virtual void reserve(std::int64_t size) { (void)size; }
    // Where the size bytes at offset of the output go, where it is memory that has room for
    // them, so that the run writes them there itself (in place of a write_at of the same bytes);
    // nullptr otherwise, and the run calls write_at, which fails as ever.
    virtual std::uint8_t* place(std::int64_t offset, std::size_t size) {
        (void)offset, (void)size;
        return nullptr;
    }
    // Moves size bytes of source, from from_offset on, to to_offset of the output without
    // passing them through the program, where source and sink allow it. Returns how many
    // bytes it moved from the start of the range; the caller copies the rest.
    virtual std::int64_t copy_from(ModelSource& source, std::int64_t from_offset, std::int64_t to_offset,
                                   std::int64_t size) {
        (void)source, (void)from_offset, (void)to_offset, (void)size;
        return 0;
    }
};

// The bytes a run reads or writes in one piece at most: its two buffers, made once and
// reused for the whole run, so that its memory does not grow with the model and each piece
// is still in the processor's cache when it is converted and written: smaller pieces cost
// processor time in their count, larger ones fall out of the cache (the sizes tried:
// docs/performance.md, "The figures behind the code").
constexpr std::size_t RUN_BUFFER_SIZE = std::size_t{256} << 10;

// What a run learns, as it writes an MD2 file, that the rules of Quake 2 loaders ask about.
// The header's ofs_end is the length of the file.
struct Md2Facts {
    Md2Header header{};
    std::int64_t triangle_vertices_outside = 0;   // triangle vertex indices outside 0 to num_xyz - 1
    std::int64_t triangle_texcoords_outside = 0;  // triangle texture coordinate indices outside 0 to num_st - 1
    std::int64_t gl_vertices_outside = 0;         // GL command vertex indices outside 0 to num_xyz - 1
    std::int64_t triangles_inside = 0;            // triangles whose six indices are all inside: those Q2PRO keeps
    std::int64_t index_pairs = 0;       // distinct (vertex, texture coordinate) index pairs of those triangles
    bool index_pairs_at_least = false;  // the count stopped there, with both rules on pairs broken: maybe more
    bool gl_command_refused = false;    // a command of more than MAX_COMMAND_VERTICES ended the GL list
};

class IndexPairSet;

// Counts what the loaders' rules ask of the sections a run writes, as the run hands each
// converted piece over. Its memory is a table of the distinct index pairs, which grows with
// them until both rules on pairs (Q2PRO's 6144 and its model memory) are broken whatever
// follows, and stops there: at most 12 MiB with the table before it, 6 MiB for a model with
// frames. Its work is a few probes of the table for each index pair, whatever pairs the model
// holds. A counter is reused from one run to the next.
class RuleCounter {
public:
    RuleCounter();
    ~RuleCounter();
    RuleCounter(const RuleCounter&) = delete;
    RuleCounter& operator=(const RuleCounter&) = delete;

    // Starts counting for a model of these counts, which check_dkm_header has passed.
    void start(const DkmHeader& dkm);
    // Whole commands of the converted GL list, count words of them.
    void count_gl_commands(const std::uint8_t* words, std::size_t count);
    void count_refused_gl_command();
    // count converted MD2 triangles.
    void count_triangles(const std::uint8_t* triangles, std::size_t count);
    // What was counted, for the file of header.
    Md2Facts facts(const Md2Header& header) const;
    // Gives back the memory a model of many index pairs took, once its run is over.
    void trim();
    // The slots of the pair table looked at since start: the counting's work, for tests.
    std::int64_t pair_probes() const;

private:
    std::int32_t num_xyz_ = 0;
    std::int32_t num_st_ = 0;
    Md2Facts counted_;
    std::unique_ptr<IndexPairSet> pairs_;
};

// A rule of the common Quake 2 loaders (id Quake 2 3.21, yquake2, Q2PRO) that the MD2 file
// breaks, as data: which rule, and a message with the value, the rule, and what each loader
// that enforces it does (refuses the model, loads it empty, quits, or reads outside its
// arrays). The same record the public interface gives.
using velmora::Warning;

// One for each rule the file of facts breaks; none for a file within every rule. A file too
// large for id Quake 2 3.21 is told first, since that loader then quits the whole engine.
std::vector<Warning> quake2_rule_warnings(const Md2Facts& facts);
// One for each way the skin name fails Quake 2, which looks skins up by name inside its game
// folder and its PAK files: a name longer than the record's 63 bytes, which it cuts; an
// absolute name (a drive letter, or a leading slash or backslash); and a relative name with a
// backslash, which no PAK file's names hold.
std::vector<Warning> skin_name_rule_warnings(const SkinSettings& skin);

std::vector<std::string> quake2_warnings(const std::string& file_name, const Md2Facts& facts);
std::vector<std::string> skin_name_warnings(const std::string& file_name, const SkinSettings& skin);

// Which loop converts version-2 vertices: the fastest the processor has, chosen once for the
// process on first use and never changed (safe from any thread).
enum class VertexKernel { Scalar, Sse2, Avx2, Neon, Avx512, WasmSimd };
VertexKernel fastest_vertex_kernel();

// One conversion after another, on one thread at a time: the run's two buffers (made at its
// first conversion and kept), its GL command scratch table, its rule counter and the facts of
// its last file. Contexts share nothing, so conversions on different threads run at once, each
// in a context of its own.
class ConversionContext {
public:
    ConversionContext();
    ~ConversionContext();
    ConversionContext(const ConversionContext&) = delete;
    ConversionContext& operator=(const ConversionContext&) = delete;

    // Reads a DKM model from input, section by section through the buffers, converts it and
    // writes the MD2 file to output. expected_version is 1 or 2, or ANY_VERSION for either.
    // Returns false when the header's version is not one expected; for an expected 1 or 2 it
    // has then printed "Wrong model version: " and waited for a line. output is then untouched.
    static constexpr std::int32_t ANY_VERSION = 0;
    bool convert(ModelSource& input, ModelSink& output, std::int32_t expected_version, const SkinSettings& skin,
                 Console& console);
    // What the loaders' rules ask about the file of the last conversion that returned true.
    const Md2Facts& facts() const { return facts_; }

private:
    struct Buffers;
    std::unique_ptr<Buffers> buffers_;
    RuleCounter rules_;
    Md2Facts facts_;
};

// One conversion in a context of its own: ConversionContext::convert. facts, when given,
// receives what the loaders' rules ask about the file written.
bool convert_model(ModelSource& input, ModelSink& output, std::int32_t expected_version, const SkinSettings& skin,
                   Console& console, Md2Facts* facts = nullptr);

// The whole conversion in memory, for tests, the fuzzer and the page: converts a model of
// version 1 or 2 and returns the MD2 file; an empty result for any other version. facts, when
// given, receives what the loaders' rules ask about the file.
std::vector<std::uint8_t> convert_model_in_memory(const std::uint8_t* data, std::size_t size, const SkinSettings& skin,
                                                  Console& console, Md2Facts* facts = nullptr);

}  // namespace models
