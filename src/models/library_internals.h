// The library's internals: the inner steps that the routines of models.h are made of, each
// reachable on its own for the library's own runs, its tests and its benchmarks. Not part of
// the interface that the program entry uses.
#pragma once

#include <cstddef>
#include <cstdint>

#include "models.h"

namespace models {

// Writes all 80 bytes; the words the converter never reads (the ident among them) are
// zero. For the project's own model makers and tests.
void store_dkm_header(std::uint8_t* p, const DkmHeader& h);

// convert_gl_commands for a list that arrives in pieces. Converts the whole commands at the start of
// source (words words) into destination, which has room for as many, and stops before a
// command that, with the count word behind it, is not whole in the piece. ends_list says
// that source holds the rest of the list up to the zero word behind its section; a command
// cut short there raises EInvalidModel. A piece that starts at a command and holds at least
// GL_PIECE_MIN_WORDS words, or the rest of the list, always makes progress.
struct GlCommandPiece {
    std::size_t words_read;
    std::size_t words_written;
    bool closed;   // the list has ended: its closing 0 (or the 0 for a refused command) is written
    bool refused;  // it ended at a command of more than MAX_COMMAND_VERTICES vertices
};
constexpr std::size_t GL_PIECE_MIN_WORDS = 3 + 3 * MAX_COMMAND_VERTICES + 1;
// The reordered vertices of the command being converted: (s, t, vertex index) each. Its
// capacity is the vertex limit, which is what keeps a command from running past its end.
struct GlCommandScratch {
    std::uint8_t vertices[MAX_COMMAND_VERTICES][3 * GL_COMMAND_WORD_SIZE];
};
GlCommandPiece convert_gl_command_piece(const std::uint8_t* source, std::size_t words, bool ends_list,
                                        std::uint8_t* destination, GlCommandScratch& scratch, Console& console);

// The frame header part of convert_frame alone (scale, translate and name: FRAME_HEADER_SIZE
// bytes each way), for frames whose vertices come in several pieces.
void convert_frame_header(const std::uint8_t* source, std::uint8_t* destination);

// The vertex loop of convert_frame in each form it has: n packed vertices from in become n
// MD2 vertices at out. convert_frame takes the fastest the processor can run
// (fastest_vertex_kernel); the others are here so that tests and benchmarks can reach every
// form. best_vertex_kernel asks the processor again at each call.
bool vertex_kernel_available(VertexKernel kernel);
VertexKernel best_vertex_kernel();
void convert_packed_vertices(const std::uint8_t* in, std::uint8_t* out, std::int32_t n, VertexKernel kernel);

// convert_scale without raising, for callers that sweep many components.
enum class ScaleResult { Converted, Overflow, InvalidOperation };
ScaleResult try_convert_scale(std::uint32_t component, int axis, std::uint32_t& result) noexcept;

// Whether a read of size bytes at offset of a source of source_size bytes needs doing: false for
// an empty one. A negative offset raises as the systems' own positioning does, a range past the
// end as a short read of a file does.
bool read_needed(std::int64_t offset, std::size_t size, std::uint64_t source_size);

// A model held in memory, read as a file is. data must outlive the source.
class MemorySource final : public ModelSource {
public:
    MemorySource(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}
    void read_at(std::int64_t offset, std::uint8_t* destination, std::size_t size) override;
    std::int64_t size() const override { return static_cast<std::int64_t>(size_); }
    const std::uint8_t* view(std::int64_t offset, std::size_t size) override;
    const std::uint8_t* data() const { return data_; }

private:
    const std::uint8_t* data_;
    std::size_t size_;
};

}  // namespace models
