#include <algorithm>
#include <cstring>
#include <iterator>
#include <memory>
#include <new>
#include <string>

#include "byte_order.h"
#include "model_pieces.h"
#include "models.h"

namespace models {

namespace {

constexpr std::size_t OUTPUT_PAGE = 4096;

// A buffer that starts on a page, as the pieces of the output it holds do, so that the
// system's copy of a piece into the file's pages moves whole aligned lines: from the heap
// they started 16 bytes into a page, and 256 MiB of version-1 frames took 1.23 times the
// floor's processor time, against 1.12 from a page. One allocation a page longer, with the plain
// operator new, whose code the program has loaded anyway (the aligned one brought 250 KiB
// more of the C++ runtime's pages into the resident set).
class Buffer {
public:
    explicit Buffer(std::size_t size) : raw_(new (std::nothrow) std::uint8_t[size + OUTPUT_PAGE]) {
        if (!raw_) throw EOutOfMemory("Out of memory");
        const auto address = reinterpret_cast<std::uintptr_t>(raw_.get());
        start_ = raw_.get() + (OUTPUT_PAGE - address % OUTPUT_PAGE) % OUTPUT_PAGE;
    }
    std::uint8_t* get() const { return start_; }

private:
    std::unique_ptr<std::uint8_t[]> raw_;
    std::uint8_t* start_ = nullptr;
};

// The run's two buffers: each section passes through them piece by piece, input first, its
// conversion second. The input one has room for the zero word behind the GL section.
struct RunBuffers {
    static constexpr std::size_t SIZE = RUN_BUFFER_SIZE;
    static constexpr std::size_t SMALLEST_PIECE = std::size_t{64} << 10;
    Buffer in{SIZE + GL_COMMAND_WORD_SIZE};
    Buffer out{SIZE};
    std::size_t piece = SIZE;  // the most this run reads into them at once
};

static_assert(RunBuffers::SMALLEST_PIECE / GL_COMMAND_WORD_SIZE >= GL_PIECE_MIN_WORDS, "a GL command must fit a piece");

// A page of the buffers costs, the first time the process writes it, about what a read and a
// write of a piece cost (on the development machine, under its hypervisor, 10 to 15 us
// against 9), and a small model would write every page of both buffers for a handful of
// pieces. So a run reads pieces of about a 32nd of its input (a power of two, so that the
// output's aligned stretches of that size are too), from 64 KiB up to the buffers' size:
// at 2 MiB that took the processor time from 1.24 to 1.05 times the floor's; from 8 MiB on
// the pieces are whole buffers, where their count is what costs (at 16 MiB, 64 KiB pieces
// took 1.10 times the processor time of 256 KiB ones).
std::size_t piece_for(std::int64_t input_size) {
    std::size_t piece = RunBuffers::SMALLEST_PIECE;  // a power of two, as the buffers' size is
    while (piece < RunBuffers::SIZE && static_cast<std::int64_t>(2 * piece) <= input_size / 32) piece *= 2;
    return piece;
}

// Made by the first run and kept for the process, as the GL scratch table is: runs that
// follow each other in one process (the tests, the fuzzer) pay for them once, and none holds
// more than these two. (Left to the process's end instead of freed on the way out, they
// saved 0.1 to 0.7 ms of processor time a run on the development machine, but raised the
// peak resident set by 0.25 MiB: the C++ runtime's exit code came in while they were still
// there.)
RunBuffers& run_buffers() {
    static std::unique_ptr<RunBuffers> buffers;
    if (!buffers) buffers = std::make_unique<RunBuffers>();
    return *buffers;
}

// Takes the writes of a run that is bound to fail, and keeps nothing.
class DiscardingSink final : public ModelSink {
public:
    void write_at(std::int64_t, const std::uint8_t*, std::size_t) override {}
};

// Whether size bytes from offset are all in the input; an empty section always is.
bool section_in_input(const ModelSource& input, std::int64_t offset, std::int64_t size) {
    return size <= 0 || (offset >= 0 && offset <= input.size() && size <= input.size() - offset);
}

// A section that runs past the end of the input fails as its read would, before any of it
// is converted. The offset is tried even for an empty section: a negative one fails.
void require_section(ModelSource& input, std::int64_t offset, std::int64_t size) {
    input.read_at(offset, nullptr, 0);
    if (!section_in_input(input, offset, size)) throw EInOutError(EInOutError::READ_BEYOND_END);
}

// Bytes that pass unchanged: moved by the system where it can, else through the buffer.
void copy_section(ModelSource& input, ModelSink& output, std::int64_t from, std::int64_t to, std::int64_t size,
                  RunBuffers& buffers) {
    std::int64_t done = size > 0 ? output.copy_from(input, from, to, size) : 0;
    while (done < size) {
        // Every piece ends on a multiple of the piece size in the output, so that each write
        // after the first fills an aligned stretch of the file, which the page cache then
        // takes in one large folio instead of a run of small ones: 256 MiB of version-1 frames
        // went from 1.03 to 0.98 times the floor's time, and from 1.10 to 1.02 times its
        // processor time.
        const auto whole = static_cast<std::int64_t>(buffers.piece);
        const std::int64_t to_piece_end = whole - (to + done) % whole;
        const auto piece = static_cast<std::size_t>(std::min<std::int64_t>(size - done, to_piece_end));
        input.read_at(from + done, buffers.in.get(), piece);
        output.write_at(to + done, buffers.in.get(), piece);
        done += static_cast<std::int64_t>(piece);
    }
}

// GL command vertex indices outside 0 to vertices - 1, in words of a converted list that
// holds whole commands.
std::int64_t gl_vertices_outside(const std::uint8_t* words, std::size_t count, std::int32_t vertices) {
    std::int64_t outside = 0;
    for (std::size_t at = 0; at < count;) {
        const std::int32_t command = load_i32_le(words + GL_COMMAND_WORD_SIZE * at++);
        const std::int64_t n = command < 0 ? -std::int64_t{command} : std::int64_t{command};
        for (std::int64_t k = 0; k < n && at + 3 <= count; ++k, at += 3) {
            const std::int32_t index = load_i32_le(words + GL_COMMAND_WORD_SIZE * (at + 2));
            outside += index < 0 || index >= vertices;
        }
    }
    return outside;
}

// Streams the GL command list into place behind the MD2 header and returns its length in
// words. A piece ends where the run's piece does; the commands not yet whole in it move to its
// start and the next read fills in behind them. The zero word that the run puts behind the
// section goes in once the last of it is in the buffer.
std::int32_t convert_gl_section(ModelSource& input, ModelSink& output, const DkmHeader& dkm, RunBuffers& buffers,
                                Console& console, Md2Facts& facts) {
    constexpr std::size_t WORD = GL_COMMAND_WORD_SIZE;
    const std::size_t capacity = buffers.piece / WORD;
    const auto section_words = static_cast<std::size_t>(dkm.num_glcmds);
    require_section(input, dkm.ofs_glcmds, std::int64_t{GL_COMMAND_WORD_SIZE} * dkm.num_glcmds);
    std::size_t read = 0;     // words of the section read so far
    std::size_t held = 0;     // words in the buffer, not yet converted
    std::size_t written = 0;  // words of the MD2 list written so far
    for (;;) {
        const std::size_t more = std::min(capacity - held, section_words - read);
        input.read_at(dkm.ofs_glcmds + static_cast<std::int64_t>(WORD * read), buffers.in.get() + WORD * held,
                      WORD * more);
        read += more;
        held += more;
        const bool last = read == section_words;
        if (last) store_u32_le(buffers.in.get() + WORD * held, 0);
        const GlCommandPiece piece =
            convert_gl_command_piece(buffers.in.get(), last ? held + 1 : held, last, buffers.out.get(), console);
        output.write_at(MD2_HEADER_SIZE + static_cast<std::int64_t>(WORD * written), buffers.out.get(),
                        WORD * piece.words_written);
        facts.gl_vertices_outside += gl_vertices_outside(buffers.out.get(), piece.words_written, dkm.num_xyz);
        written += piece.words_written;
        if (piece.closed) return static_cast<std::int32_t>(written);
        held -= piece.words_read;
        std::memmove(buffers.in.get(), buffers.in.get() + WORD * piece.words_read, WORD * held);
    }
}

// Version-2 frames, requantised into MD2 frames of 40 + 4 num_xyz bytes. As many whole frames
// as the buffer holds go in one read; a frame larger than the buffer comes as its header and
// then its vertices in pieces. Scale failures are raised in frame order either way.
void convert_packed_frames(ModelSource& input, ModelSink& output, const DkmHeader& dkm, const Md2Header& md2,
                           RunBuffers& buffers) {
    const std::int64_t in_size = dkm.framesize;  // at least 40 when there are frames
    const std::int64_t out_size = md2.framesize;
    if (dkm.num_frames <= 0) return;
    if (in_size <= static_cast<std::int64_t>(buffers.piece)) {
        const std::int64_t per_piece = static_cast<std::int64_t>(buffers.piece) / in_size;
        for (std::int64_t first = 0; first < dkm.num_frames; first += per_piece) {
            const std::int64_t count = std::min<std::int64_t>(per_piece, dkm.num_frames - first);
            input.read_at(dkm.ofs_frames + first * in_size, buffers.in.get(), static_cast<std::size_t>(count * in_size));
            for (std::int64_t i = 0; i < count; ++i)
                convert_frame(buffers.in.get() + i * in_size, buffers.out.get() + i * out_size, dkm.num_xyz);
            output.write_at(md2.ofs_frames + first * out_size, buffers.out.get(), static_cast<std::size_t>(count * out_size));
        }
        return;
    }
    static const VertexKernel kernel = best_vertex_kernel();
    const auto vertices_per_piece = static_cast<std::int64_t>(buffers.piece / PACKED_VERTEX_SIZE);
    for (std::int64_t frame = 0; frame < dkm.num_frames; ++frame) {
        const std::int64_t from = dkm.ofs_frames + frame * in_size;
        const std::int64_t to = md2.ofs_frames + frame * out_size;
        input.read_at(from, buffers.in.get(), FRAME_HEADER_SIZE);
        convert_frame_header(buffers.in.get(), buffers.out.get());
        output.write_at(to, buffers.out.get(), FRAME_HEADER_SIZE);
        for (std::int64_t done = 0; done < dkm.num_xyz; done += vertices_per_piece) {
            const auto count = static_cast<std::int32_t>(std::min<std::int64_t>(vertices_per_piece, dkm.num_xyz - done));
            input.read_at(from + FRAME_HEADER_SIZE + PACKED_VERTEX_SIZE * done, buffers.in.get(),
                          static_cast<std::size_t>(PACKED_VERTEX_SIZE) * static_cast<std::size_t>(count));
            convert_packed_vertices(buffers.in.get(), buffers.out.get(), count, kernel);
            output.write_at(to + FRAME_HEADER_SIZE + MD2_VERTEX_SIZE * done, buffers.out.get(),
                            static_cast<std::size_t>(MD2_VERTEX_SIZE) * static_cast<std::size_t>(count));
        }
    }
}

// Distinct (vertex, texture coordinate) index pairs, counted up to Md2Facts::INDEX_PAIRS_COUNTED
// in a table of fixed size, so that the run's memory stays what it is for any model. Open
// addressing over more than twice the most keys it takes keeps nearly every probe at its
// first or second slot.
class IndexPairCount {
public:
    // Made by the first run and kept for the process, as the run buffers are; every run
    // starts from an empty table, of as many slots as its triangles can fill twice over, so
    // that a small model touches a page of it, not sixteen.
    static IndexPairCount& emptied(std::int64_t triangles) {
        static IndexPairCount table;
        const std::int64_t most_keys = std::min<std::int64_t>(3 * triangles, Md2Facts::INDEX_PAIRS_COUNTED);
        table.bits_ = MIN_SLOT_BITS;
        while (table.bits_ < SLOT_BITS && (std::int64_t{1} << table.bits_) <= 2 * most_keys) ++table.bits_;
        std::fill(table.slots_, table.slots_ + (std::size_t{1} << table.bits_), 0u);
        table.count_ = 0;
        return table;
    }
    // Indices inside their sections, so each below 32768: the pair fits a key of 30 bits.
    void add(std::int16_t vertex, std::int16_t texcoord) {
        if (count_ == Md2Facts::INDEX_PAIRS_COUNTED) return;
        const std::uint32_t key =
            ((static_cast<std::uint32_t>(vertex) << 15) | static_cast<std::uint32_t>(texcoord)) + 1;
        const std::uint32_t mask = (std::uint32_t{1} << bits_) - 1;
        std::uint32_t at = (key * 0x9E3779B1u) >> (32 - bits_);  // Fibonacci hashing mixes both halves in
        while (slots_[at] != 0) {
            if (slots_[at] == key) return;
            at = (at + 1) & mask;
        }
        slots_[at] = key;
        ++count_;
    }
    std::int32_t count() const { return count_; }

private:
    static constexpr int MIN_SLOT_BITS = 4;
    static constexpr int SLOT_BITS = 14;
    static constexpr std::uint32_t SLOTS = std::uint32_t{1} << SLOT_BITS;
    static_assert(SLOTS > 2 * Md2Facts::INDEX_PAIRS_COUNTED, "the table stays under half full");
    IndexPairCount() = default;
    std::uint32_t slots_[SLOTS] = {};  // 0 is a free slot: keys start at 1
    int bits_ = SLOT_BITS;
    std::int32_t count_ = 0;
};

void convert_triangles(ModelSource& input, ModelSink& output, const DkmHeader& dkm, const Md2Header& md2,
                       RunBuffers& buffers, Md2Facts& facts) {
    const auto per_piece = static_cast<std::int64_t>(buffers.piece / DKM_TRIANGLE_SIZE);
    IndexPairCount& pairs = IndexPairCount::emptied(dkm.num_tris);
    for (std::int64_t first = 0; first < dkm.num_tris; first += per_piece) {
        const std::int64_t count = std::min<std::int64_t>(per_piece, dkm.num_tris - first);
        input.read_at(dkm.ofs_tris + first * DKM_TRIANGLE_SIZE, buffers.in.get(),
                      static_cast<std::size_t>(count * DKM_TRIANGLE_SIZE));
        for (std::int64_t i = 0; i < count; ++i) {
            std::uint8_t* triangle = buffers.out.get() + i * MD2_TRIANGLE_SIZE;
            convert_triangle(buffers.in.get() + i * DKM_TRIANGLE_SIZE, triangle);
            const Md2Triangle t = load_md2_triangle(triangle);
            bool inside = true;
            for (int k = 0; k < 3; ++k) {
                const bool vertex_outside = t.index_xyz[k] < 0 || t.index_xyz[k] >= dkm.num_xyz;
                const bool texcoord_outside = t.index_st[k] < 0 || t.index_st[k] >= dkm.num_st;
                facts.triangle_vertices_outside += vertex_outside;
                facts.triangle_texcoords_outside += texcoord_outside;
                inside = inside && !vertex_outside && !texcoord_outside;
            }
            if (!inside) continue;  // Q2PRO drops the triangle, and its pairs with it
            ++facts.triangles_inside;
            for (int k = 0; k < 3; ++k) pairs.add(t.index_xyz[k], t.index_st[k]);
        }
        output.write_at(md2.ofs_tris + first * MD2_TRIANGLE_SIZE, buffers.out.get(),
                        static_cast<std::size_t>(count * MD2_TRIANGLE_SIZE));
    }
    facts.index_pairs = pairs.count();
}

}  // namespace

bool convert_model(ModelSource& input, ModelSink& output, std::int32_t expected_version,
                   const SkinSettings& skin, Console& console, Md2Facts* facts_out) {
    std::uint8_t raw_header[DKM_HEADER_SIZE];
    input.read_at(0, raw_header, DKM_HEADER_SIZE);
    const DkmHeader dkm = load_dkm_header(raw_header);
    if (dkm.version != expected_version) {
        console.write_line("Wrong model version: " + std::to_string(dkm.version));
        console.wait_for_line();
        return false;
    }
    check_dkm_header(dkm);  // from here on every size below fits its type

    Md2Header md2{};
    make_md2_header(dkm, skin, md2);
    if (expected_version == 2) console.write_line("Version 2: Possible loss of precision");

    RunBuffers& buffers = run_buffers();
    buffers.piece = piece_for(input.size());
    Md2Facts facts;
    // The GL list is the one section whose output length only its conversion tells, and it
    // stands first behind the header, so it is converted and written first. Every later
    // offset is known from then on and each section goes straight to its place. The header
    // is written last: until the run has succeeded the new file has no header a reader
    // could take for a model.
    md2.num_glcmds = convert_gl_section(input, output, dkm, buffers, console, facts);
    if (expected_version == 2) md2.framesize = FRAME_HEADER_SIZE + MD2_VERTEX_SIZE * dkm.num_xyz;
    check_md2_size(md2);
    layout_md2(md2);
    // A section that is not there will end the run when its turn comes, and the file with it;
    // the sections before it are still read and converted, so that their failures come first
    // as ever, but nothing more is written: a header that lies must not make the run claim
    // its length of memory or disk.
    const std::int64_t frame_bytes = std::int64_t{dkm.num_frames} * dkm.framesize;
    const std::int64_t triangle_bytes = std::int64_t{DKM_TRIANGLE_SIZE} * dkm.num_tris;
    const std::int64_t texcoord_bytes = std::int64_t{TEXCOORD_SIZE} * dkm.num_st;
    DiscardingSink discarded;
    const bool all_there = section_in_input(input, dkm.ofs_frames, frame_bytes) && section_in_input(input, dkm.ofs_tris, triangle_bytes) &&
                           section_in_input(input, dkm.ofs_st, texcoord_bytes);
    ModelSink& sink = all_there ? output : discarded;
    // No more room than the input itself takes: a sparse input says it is long, but its holes
    // must not claim disk that the run, bound to fail or not, would never fill from it.
    sink.reserve(std::min<std::int64_t>(md2.ofs_end, input.occupied()));

    require_section(input, dkm.ofs_frames, frame_bytes);
    if (expected_version == 1)
        copy_section(input, sink, dkm.ofs_frames, md2.ofs_frames, frame_bytes, buffers);  // already MD2 frames
    else
        convert_packed_frames(input, sink, dkm, md2, buffers);

    require_section(input, dkm.ofs_tris, triangle_bytes);
    convert_triangles(input, sink, dkm, md2, buffers, facts);

    require_section(input, dkm.ofs_st, texcoord_bytes);
    copy_section(input, sink, dkm.ofs_st, md2.ofs_st, texcoord_bytes, buffers);

    sink.write_at(md2.ofs_skins, skin.skinName, SKIN_NAME_SIZE);
    std::uint8_t raw_md2[MD2_HEADER_SIZE];
    store_md2_header(raw_md2, md2);
    sink.write_at(0, raw_md2, MD2_HEADER_SIZE);
    facts.header = md2;
    if (facts_out != nullptr) *facts_out = facts;
    return true;
}

}  // namespace models
