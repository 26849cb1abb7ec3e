// Mutations that know the DKM layout: header words as 32-bit values, sections as records.
// Byte-level mutation alone seldom makes a header whose counts and offsets agree, so the
// deep paths of the conversion would stay out of reach.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "byte_order.h"
#include "models.h"

extern "C" std::size_t LLVMFuzzerMutate(std::uint8_t* data, std::size_t size, std::size_t max_size);

namespace model_fuzz {

using Bytes = std::vector<std::uint8_t>;

struct Random {
    std::uint64_t state;
    std::uint32_t next() {
        state ^= state << 13;
        state ^= state >> 7;
        state ^= state << 17;
        return static_cast<std::uint32_t>(state >> 11);
    }
    std::uint32_t below(std::uint32_t n) { return n == 0 ? 0 : next() % n; }
};

inline std::uint32_t word_at(const Bytes& b, std::size_t at) { return models::load_u32_le(b.data() + at); }
inline void set_word(Bytes& b, std::size_t at, std::uint32_t w) { models::store_u32_le(b.data() + at, w); }

// Values that sit on the edges the conversion tests: the vertex limit, signs, 32-bit ends,
// the model's own size and the sizes of its records.
inline std::uint32_t interesting(Random& r, const Bytes& model) {
    const std::uint32_t values[] = {0u,
                                    1u,
                                    2u,
                                    3u,
                                    4u,
                                    5u,
                                    16u,
                                    40u,
                                    52u,
                                    55u,
                                    80u,
                                    1023u,
                                    1024u,
                                    1025u,
                                    0xFFFFFFFFu,
                                    0xFFFFFC00u,
                                    0xFFFFFBFFu,
                                    0x7FFFFFFFu,
                                    0x80000000u,
                                    0x7F800000u,
                                    0x7FA00000u,
                                    0x7E4AFC9Au,  // +inf, a signalling NaN, 6.7e37
                                    static_cast<std::uint32_t>(model.size()),
                                    static_cast<std::uint32_t>(model.size()) - 4u};
    return values[r.below(sizeof values / sizeof values[0])];
}

// One mutation of a model, in place, within max_size bytes.
inline void mutate_model(Bytes& model, std::uint32_t seed, std::size_t max_size) {
    Random r{seed * 0x9E3779B97F4A7C15ull + 1};
    const auto header_word = [&] {
        return static_cast<std::size_t>(models::DKM_HEADER_FIELDS[r.below(models::DKM_HEADER_WORDS)].offset);
    };
    switch (r.below(6)) {
        case 0:  // a header word to an edge value
            if (model.size() >= 80) set_word(model, header_word(), interesting(r, model));
            return;
        case 1:  // a header word a little up or down
            if (model.size() >= 80) {
                const std::size_t at = header_word();
                set_word(model, at, word_at(model, at) + r.below(9) - 4);
            }
            return;
        case 2:    // a word of a section to an edge value
        case 3: {  // one record of a section copied over another
            if (model.size() < 80) break;
            // The sections and their records: texture coordinates, triangles, frames (records
            // of the header's framesize, taken as words) and GL commands.
            static const std::int32_t models::DkmHeader::*const sections[] = {
                &models::DkmHeader::ofs_st, &models::DkmHeader::ofs_tris, &models::DkmHeader::ofs_frames,
                &models::DkmHeader::ofs_glcmds};
            const std::size_t record_sizes[] = {models::TEXCOORD_SIZE, models::DKM_TRIANGLE_SIZE, 0,
                                                models::GL_COMMAND_WORD_SIZE};
            const std::size_t which = r.below(4);
            const std::uint32_t start =
                static_cast<std::uint32_t>(models::load_dkm_header(model.data()).*sections[which]);
            if (start >= model.size() || model.size() - start < 8) break;
            const std::size_t span = model.size() - start;
            if (r.below(4) < 2 || which == 2) {
                const std::size_t at = start + 4 * std::size_t(r.below(static_cast<std::uint32_t>(span / 4)));
                if (at + 4 <= model.size()) set_word(model, at, interesting(r, model));
            } else {
                const std::size_t size = record_sizes[which];
                const std::size_t records = span / size;
                if (records == 0) return;
                const std::size_t a = start + size * r.below(static_cast<std::uint32_t>(records));
                const std::size_t b = start + size * r.below(static_cast<std::uint32_t>(records));
                std::memmove(model.data() + b, model.data() + a, size);
            }
            return;
        }
        case 4: {  // grow or cut at the end, where the last section lies
            std::size_t n = model.size();
            if (r.below(2)) n = std::min(max_size, n + 1 + r.below(64));
            else n -= std::min<std::size_t>(n, 1 + r.below(64));
            model.resize(n, 0);
            return;
        }
        default: break;
    }
    const std::size_t used = model.size();
    model.resize(std::max(max_size, used));
    model.resize(LLVMFuzzerMutate(model.data(), used, model.size()));
}

}  // namespace model_fuzz
