#include <cstring>

#include "byte_order.h"
#include "library_internals.h"
#include "models.h"

namespace models {

namespace {

constexpr std::size_t WORD = GL_COMMAND_WORD_SIZE;
constexpr std::size_t VERTEX_WORDS = 3;

}  // namespace

GlCommandPiece convert_gl_command_piece(const std::uint8_t* source, std::size_t words, bool ends_list,
                                        std::uint8_t* destination, GlCommandScratch& scratch, Console& console) {
    // Positions in words. Source and destination advance by whole commands, and a command
    // gives two words fewer than it takes, so the destination never passes the source.
    std::size_t in = 0;
    std::size_t out = 0;
    const auto runaway = [] { return EInvalidModel("Invalid model: the GL command list runs past its section"); };
    for (;;) {
        if (in >= words) {
            if (ends_list) throw runaway();
            return {in, out, false, false};
        }
        const std::int32_t count = load_i32_le(source + in * WORD);
        if (count == 0) {
            std::memcpy(destination + out * WORD, source + in * WORD, WORD);
            return {in + 1, out + 1, true, false};
        }

        // In 64 bits, so that the magnitude of INT32_MIN is not an overflow.
        const std::int64_t n = count < 0 ? -std::int64_t{count} : std::int64_t{count};
        if (n > MAX_COMMAND_VERTICES) {
            console.write_line("To many vertices");
            // A closing 0 in place of the refused count keeps the list, and the file, valid.
            store_u32_le(destination + out * WORD, 0);
            return {in + 1, out + 1, true, true};
        }

        // The command and the count word behind it must lie within the words supplied.
        const std::size_t taken = VERTEX_WORDS + VERTEX_WORDS * static_cast<std::size_t>(n);
        if (words - in <= taken) {
            if (ends_list) throw runaway();
            return {in, out, false, false};  // the rest of it comes with the next piece
        }
        std::memcpy(destination + out * WORD, source + in * WORD, WORD);
        ++out;
        in += VERTEX_WORDS;  // the count and the two words behind it, which MD2 has no room for

        for (std::int64_t k = 0; k < n; ++k) {
            const std::uint8_t* vertex = source + in * WORD;
            std::uint8_t* entry = scratch.vertices[k];
            std::memcpy(entry, vertex + WORD, 2 * WORD);  // s, t
            std::memcpy(entry + 2 * WORD, vertex, WORD);  // vertex index
            in += VERTEX_WORDS;
        }
        const std::size_t bytes = static_cast<std::size_t>(n) * VERTEX_WORDS * WORD;
        std::memcpy(destination + out * WORD, scratch.vertices, bytes);
        out += static_cast<std::size_t>(n) * VERTEX_WORDS;
    }
}

std::int32_t convert_gl_commands(const std::uint8_t* source, std::int32_t source_words, std::uint8_t* destination,
                                 Console& console) {
    const auto words = static_cast<std::size_t>(source_words > 0 ? source_words : 0);
    GlCommandScratch scratch;
    return static_cast<std::int32_t>(
        convert_gl_command_piece(source, words, true, destination, scratch, console).words_written);
}

}  // namespace models
