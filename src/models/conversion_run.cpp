#include <algorithm>
#include <cstring>
#include <iterator>
#include <memory>
#include <new>
#include <string>

#include "byte_order.h"
#include "library_internals.h"
#include "models.h"

namespace models {

namespace {

constexpr std::size_t OUTPUT_PAGE = 4096;

// A buffer that starts on a page, as the pieces of the output it holds do, so that the
// system's copy of a piece into the file's pages moves whole aligned lines (from the heap they
// started 16 bytes into a page, which cost processor time: docs/performance.md, "The figures
// behind the code"). One allocation a page longer, with the plain operator new, whose code the
// program has loaded anyway (the aligned one brings more of the C++ runtime's pages into the
// resident set).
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
// conversion second. The input one has room for the zero word behind the GL section. They are
// as large as the largest piece their context has needed, so that a context that converts
// small models only never makes (and a sanitizer never maps) the full size.
struct RunBuffers {
    static constexpr std::size_t SIZE = RUN_BUFFER_SIZE;
    static constexpr std::size_t SMALLEST_PIECE = std::size_t{64} << 10;
    explicit RunBuffers(std::size_t size) : in(size + GL_COMMAND_WORD_SIZE), out(size), capacity(size) {}
    Buffer in;
    Buffer out;
    std::size_t capacity;      // what they hold
    std::size_t piece = SIZE;  // the most this run reads into them at once
};

static_assert(RunBuffers::SMALLEST_PIECE / GL_COMMAND_WORD_SIZE >= GL_PIECE_MIN_WORDS, "a GL command must fit a piece");

// A page of the buffers costs, the first time the process writes it, about what a read and a
// write of a piece cost, and a small model would write every page of both buffers for a
// handful of pieces. So a run reads pieces of about a 32nd of its input (a power of two, so
// that the output's aligned stretches of that size are too), from 64 KiB up to the buffers'
// size; from 8 MiB on the pieces are whole buffers, where their count is what costs (the
// figures: docs/performance.md, "The figures behind the code").
std::size_t piece_for(std::int64_t input_size) {
    std::size_t piece = RunBuffers::SMALLEST_PIECE;  // a power of two, as the buffers' size is
    while (piece < RunBuffers::SIZE && static_cast<std::int64_t>(2 * piece) <= input_size / 32) piece *= 2;
    return piece;
}

// A piece of the input: in place where the input is memory, else read into the run's input
// buffer.
const std::uint8_t* read_in_place(ModelSource& input, std::int64_t offset, std::int64_t size, RunBuffers& buffers) {
    const auto bytes = static_cast<std::size_t>(size);
    if (const std::uint8_t* in_place = input.view(offset, bytes)) return in_place;
    input.read_at(offset, buffers.in.get(), bytes);
    return buffers.in.get();
}

// A piece of the output, converted straight to its place where the output is memory that
// has room for it, else into the run's output buffer and written from there once done. A
// conversion that fails part way leaves part of its piece in place: the run has failed, and
// its output has no header yet either way.
class Written {
public:
    Written(ModelSink& output, std::int64_t offset, std::int64_t size, RunBuffers& buffers)
        : output_(output),
          offset_(offset),
          size_(static_cast<std::size_t>(size)),
          place_(output.place(offset, size_)),
          at_(place_ != nullptr ? place_ : buffers.out.get()) {}
    std::uint8_t* at() const { return at_; }
    void done() {
        if (place_ == nullptr) output_.write_at(offset_, at_, size_);
    }

private:
    ModelSink& output_;
    std::int64_t offset_;
    std::size_t size_;
    std::uint8_t* place_;
    std::uint8_t* at_;
};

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
        // takes in one large folio instead of a run of small ones, in less time and processor
        // time (docs/performance.md, "The figures behind the code").
        const auto whole = static_cast<std::int64_t>(buffers.piece);
        const std::int64_t to_piece_end = whole - (to + done) % whole;
        const auto piece = static_cast<std::size_t>(std::min<std::int64_t>(size - done, to_piece_end));
        const std::uint8_t* bytes = input.view(from + done, piece);
        std::uint8_t* place = bytes != nullptr ? output.place(to + done, piece) : nullptr;
        if (place != nullptr) {
            std::memcpy(place, bytes, piece);
        } else {
            input.read_at(from + done, buffers.in.get(), piece);
            output.write_at(to + done, buffers.in.get(), piece);
        }
        done += static_cast<std::int64_t>(piece);
    }
}

// Streams the GL command list into place behind the MD2 header and returns its length in
// words. A piece ends where the run's piece does; the commands not yet whole in it move to its
// start and the next read fills in behind them. The zero word that the run puts behind the
// section goes in once the last of it is in the buffer.
std::int32_t convert_gl_section(ModelSource& input, ModelSink& output, const DkmHeader& dkm, RunBuffers& buffers,
                                GlCommandScratch& scratch, Console& console, RuleCounter& rules) {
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
        const GlCommandPiece piece = convert_gl_command_piece(buffers.in.get(), last ? held + 1 : held, last,
                                                              buffers.out.get(), scratch, console);
        output.write_at(MD2_HEADER_SIZE + static_cast<std::int64_t>(WORD * written), buffers.out.get(),
                        WORD * piece.words_written);
        rules.count_gl_commands(buffers.out.get(), piece.words_written);
        if (piece.refused) rules.count_refused_gl_command();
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
            const std::uint8_t* in = read_in_place(input, dkm.ofs_frames + first * in_size, count * in_size, buffers);
            Written out(output, md2.ofs_frames + first * out_size, count * out_size, buffers);
            for (std::int64_t i = 0; i < count; ++i)
                convert_frame(in + i * in_size, out.at() + i * out_size, dkm.num_xyz);
            out.done();
        }
        return;
    }
    const auto vertices_per_piece = static_cast<std::int64_t>(buffers.piece / PACKED_VERTEX_SIZE);
    const VertexKernel kernel = fastest_vertex_kernel();
    for (std::int64_t frame = 0; frame < dkm.num_frames; ++frame) {
        const std::int64_t from = dkm.ofs_frames + frame * in_size;
        const std::int64_t to = md2.ofs_frames + frame * out_size;
        {
            const std::uint8_t* in = read_in_place(input, from, FRAME_HEADER_SIZE, buffers);
            Written out(output, to, FRAME_HEADER_SIZE, buffers);
            convert_frame_header(in, out.at());
            out.done();
        }
        for (std::int64_t done = 0; done < dkm.num_xyz; done += vertices_per_piece) {
            const auto count =
                static_cast<std::int32_t>(std::min<std::int64_t>(vertices_per_piece, dkm.num_xyz - done));
            const std::uint8_t* in = read_in_place(input, from + FRAME_HEADER_SIZE + PACKED_VERTEX_SIZE * done,
                                                   std::int64_t{PACKED_VERTEX_SIZE} * count, buffers);
            Written out(output, to + FRAME_HEADER_SIZE + MD2_VERTEX_SIZE * done, std::int64_t{MD2_VERTEX_SIZE} * count,
                        buffers);
            convert_packed_vertices(in, out.at(), count, kernel);
            out.done();
        }
    }
}

void convert_triangles(ModelSource& input, ModelSink& output, const DkmHeader& dkm, const Md2Header& md2,
                       RunBuffers& buffers, RuleCounter& rules) {
    const auto per_piece = static_cast<std::int64_t>(buffers.piece / DKM_TRIANGLE_SIZE);
    for (std::int64_t first = 0; first < dkm.num_tris; first += per_piece) {
        const std::int64_t count = std::min<std::int64_t>(per_piece, dkm.num_tris - first);
        const std::uint8_t* in =
            read_in_place(input, dkm.ofs_tris + first * DKM_TRIANGLE_SIZE, count * DKM_TRIANGLE_SIZE, buffers);
        Written out(output, md2.ofs_tris + first * MD2_TRIANGLE_SIZE, count * MD2_TRIANGLE_SIZE, buffers);
        for (std::int64_t i = 0; i < count; ++i)
            convert_triangle(in + i * DKM_TRIANGLE_SIZE, out.at() + i * MD2_TRIANGLE_SIZE);
        rules.count_triangles(out.at(), static_cast<std::size_t>(count));
        out.done();
    }
}

}  // namespace

// The buffers and the GL scratch table, made at the context's first conversion and kept for
// its life (made larger once when a model needs larger pieces): conversions that follow each
// other in one context (a batch through the library) pay for them once.
struct ConversionContext::Buffers {
    explicit Buffers(std::size_t size) : run(size) {}
    RunBuffers run;
    GlCommandScratch gl_scratch;
};

ConversionContext::ConversionContext() = default;
ConversionContext::~ConversionContext() = default;

bool ConversionContext::convert(ModelSource& input, ModelSink& output, std::int32_t expected_version,
                                const SkinSettings& skin, Console& console) {
    std::uint8_t raw_header[DKM_HEADER_SIZE];
    input.read_at(0, raw_header, DKM_HEADER_SIZE);
    const DkmHeader dkm = load_dkm_header(raw_header);
    if (expected_version == ANY_VERSION ? dkm.version != 1 && dkm.version != 2 : dkm.version != expected_version) {
        if (expected_version != ANY_VERSION) {
            console.write_line("Wrong model version: " + std::to_string(dkm.version));
            console.wait_for_line();
        }
        return false;
    }
    check_dkm_header(dkm);  // from here on every size below fits its type
    if (dkm.version == 2) console.write_line("Version 2: Possible loss of precision");

    const std::size_t piece = piece_for(input.size());
    if (!buffers_ || buffers_->run.capacity < piece) {
        buffers_.reset();  // the smaller ones go first: a context never holds both
        buffers_ = std::make_unique<Buffers>(piece);
    }
    RunBuffers& buffers = buffers_->run;
    buffers.piece = piece;
    rules_.start(dkm);
    struct Trimmed {
        RuleCounter& rules;
        ~Trimmed() { rules.trim(); }
    } trimmed{rules_};
    // The GL list is the one section whose output length only its conversion tells, and it
    // stands first behind the header, so it is converted and written first. Every later
    // offset is known from then on and each section goes straight to its place. The header
    // is written last: until the run has succeeded the new file has no header a reader
    // could take for a model.
    const std::int32_t num_glcmds =
        convert_gl_section(input, output, dkm, buffers, buffers_->gl_scratch, console, rules_);
    const Md2Header md2 = make_md2_header(dkm, skin, num_glcmds);
    // A section that is not there will end the run when its turn comes, and the file with it;
    // the sections before it are still read and converted, so that their failures come first
    // as ever, but nothing more is written: a header that lies must not make the run claim
    // its length of memory or disk.
    const std::int64_t frame_bytes = std::int64_t{dkm.num_frames} * dkm.framesize;
    const std::int64_t triangle_bytes = std::int64_t{DKM_TRIANGLE_SIZE} * dkm.num_tris;
    const std::int64_t texcoord_bytes = std::int64_t{TEXCOORD_SIZE} * dkm.num_st;
    DiscardingSink discarded;
    const bool all_there = section_in_input(input, dkm.ofs_frames, frame_bytes) &&
                           section_in_input(input, dkm.ofs_tris, triangle_bytes) &&
                           section_in_input(input, dkm.ofs_st, texcoord_bytes);
    ModelSink& sink = all_there ? output : discarded;
    // No more room than the input itself takes: a sparse input says it is long, but its holes
    // must not claim disk that the run, bound to fail or not, would never fill from it.
    sink.reserve(std::min<std::int64_t>(md2.ofs_end, input.occupied()));

    require_section(input, dkm.ofs_frames, frame_bytes);
    if (dkm.version == 1)
        copy_section(input, sink, dkm.ofs_frames, md2.ofs_frames, frame_bytes, buffers);  // already MD2 frames
    else convert_packed_frames(input, sink, dkm, md2, buffers);

    require_section(input, dkm.ofs_tris, triangle_bytes);
    convert_triangles(input, sink, dkm, md2, buffers, rules_);

    require_section(input, dkm.ofs_st, texcoord_bytes);
    copy_section(input, sink, dkm.ofs_st, md2.ofs_st, texcoord_bytes, buffers);

    sink.write_at(md2.ofs_skins, skin.skinName, SKIN_NAME_SIZE);
    std::uint8_t raw_md2[MD2_HEADER_SIZE];
    store_md2_header(raw_md2, md2);
    sink.write_at(0, raw_md2, MD2_HEADER_SIZE);
    facts_ = rules_.facts(md2);
    return true;
}

bool convert_model(ModelSource& input, ModelSink& output, std::int32_t expected_version, const SkinSettings& skin,
                   Console& console, Md2Facts* facts) {
    ConversionContext context;
    const bool converted = context.convert(input, output, expected_version, skin, console);
    if (converted && facts != nullptr) *facts = context.facts();
    return converted;
}

}  // namespace models
