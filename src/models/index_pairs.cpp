#include "index_pairs.h"

#include <algorithm>
#include <chrono>
#include <exception>
#include <random>

#include "byte_order.h"
#include "models.h"

namespace models {

namespace {

std::uint64_t split_mix(std::uint64_t& state) {
    std::uint64_t z = (state += 0x9E3779B97F4A7C15u);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9u;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBu;
    return z ^ (z >> 31);
}

// The system's randomness, drawn once for the process (opening the device took most of a
// small model's conversion when each context drew its own), or 0 where there is none (a page
// without a file system to read it from). Read only once made.
std::uint64_t system_randomness() {
    static const std::uint64_t drawn = [] {
        try {
            std::random_device device;
            return (std::uint64_t{device()} << 32) ^ device();
        } catch (const std::exception&) {
            return std::uint64_t{0};  // the clock and the place alone; the seed only spreads keys, it decides nothing
        }
    }();
    return drawn;
}

}  // namespace

std::uint64_t secret_seed(const void* place) {
    const std::uint64_t seed = system_randomness();
    const auto now = static_cast<std::uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count());
    return seed ^ now * 0x9E3779B97F4A7C15u ^ static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(place));
}

IndexPairSet::IndexPairSet(std::uint64_t seed) {
    for (auto& table : hash_)
        for (std::uint32_t& word : table) word = static_cast<std::uint32_t>(split_mix(seed) >> 32);
}

void IndexPairSet::start(std::int64_t triangles, std::int32_t vertices, std::int32_t texcoords, std::int64_t limit) {
    vertices_ = std::min<std::int64_t>(std::max(vertices, 0), INDEX_LIMIT);
    texcoords_ = std::min<std::int64_t>(std::max(texcoords, 0), INDEX_LIMIT);
    limit_ = limit;
    count_ = 0;
    probes_ = 0;
    bitmap_.clear();
    const std::int64_t most = std::min({3 * triangles, vertices_ * texcoords_, limit_});
    int bits = MIN_SLOT_BITS;
    while (bits < FIRST_SLOT_BITS && (std::int64_t{1} << bits) <= 2 * most) ++bits;
    if (bitmap_words() * 8 <= (std::int64_t{4} << bits)) {
        to_bitmap();
        return;
    }
    empty_slots(bits);
}

void IndexPairSet::add(std::int32_t vertex, std::int32_t texcoord) {
    if (full()) return;  // the rules are settled: more pairs change no verdict
    if (!bitmap_.empty()) {
        const std::int64_t bit = vertex * texcoords_ + texcoord;
        std::uint64_t& word = bitmap_[static_cast<std::size_t>(bit >> 6)];
        const std::uint64_t mask = std::uint64_t{1} << (bit & 63);
        count_ += (word & mask) == 0;
        word |= mask;
        return;
    }
    const auto key = (static_cast<std::uint32_t>(vertex) << 15) | static_cast<std::uint32_t>(texcoord);
    if (insert(key) && 2 * count_ >= static_cast<std::int64_t>(used_) && !full()) grow();
}

// The slots of a model's pairs lie anywhere in the table, which the run's frames have pushed
// out of the processor's nearest caches, and one by one each pair waited for its line in
// turn. So the pairs of a few triangles are hashed together and their lines asked for before
// the first is looked at; they go in in the same order, so the count and the probes are what
// one by one gives.
void IndexPairSet::add_triangles(const std::uint8_t* triangles, std::size_t count) {
    constexpr std::size_t BATCH = 16;  // triangles: 48 lines asked for at once
    std::uint32_t keys[3 * BATCH];
    std::uint32_t hashes[3 * BATCH];
    for (std::size_t first = 0; first < count && !full(); first += BATCH) {
        const std::size_t corners = 3 * std::min(BATCH, count - first);
        const std::uint8_t* t = triangles + first * MD2_TRIANGLE_SIZE;
        for (std::size_t c = 0; c < corners; ++c) {
            const std::uint8_t* triangle = t + c / 3 * MD2_TRIANGLE_SIZE;
            const std::uint32_t vertex = load_u16_le(triangle + MD2_TRIANGLE_INDEX_XYZ + 2 * (c % 3));
            const std::uint32_t texcoord = load_u16_le(triangle + MD2_TRIANGLE_INDEX_ST + 2 * (c % 3));
            keys[c] = (vertex << 15) | texcoord;
        }
        if (!bitmap_.empty()) {
            for (std::size_t c = 0; c < corners; ++c)
                add(static_cast<std::int32_t>(keys[c] >> 15), static_cast<std::int32_t>(keys[c] & 0x7FFF));
            continue;
        }
        for (std::size_t c = 0; c < corners; ++c) {
            hashes[c] = hash_of(keys[c]);
#if defined(__GNUC__)
            __builtin_prefetch(slots_.data() + (hashes[c] >> (32 - bits_)), 1);
#endif
        }
        for (std::size_t c = 0; c < corners && !full(); ++c) {
            if (!bitmap_.empty()) {  // the table has just become the bitmap
                add(static_cast<std::int32_t>(keys[c] >> 15), static_cast<std::int32_t>(keys[c] & 0x7FFF));
                continue;
            }
            if (insert_hashed(keys[c], hashes[c]) && 2 * count_ >= static_cast<std::int64_t>(used_) && !full()) grow();
        }
    }
}

void IndexPairSet::trim() {
    if (static_cast<std::int64_t>(bitmap_.capacity()) * 8 > KEPT_BYTES) std::vector<std::uint64_t>().swap(bitmap_);
    if (static_cast<std::int64_t>(slots_.capacity()) * 4 > KEPT_BYTES) std::vector<std::uint32_t>().swap(slots_);
    if (static_cast<std::int64_t>(spare_.capacity()) * 4 > KEPT_BYTES) std::vector<std::uint32_t>().swap(spare_);
}

// One random word for each of a key's bytes, the four together; a table of 2^bits_ slots
// takes the top bits of it for the key's first slot.
std::uint32_t IndexPairSet::hash_of(std::uint32_t key) const {
    return hash_[0][key & 0xFF] ^ hash_[1][(key >> 8) & 0xFF] ^ hash_[2][(key >> 16) & 0xFF] ^ hash_[3][key >> 24];
}

void IndexPairSet::empty_slots(int bits) {
    bits_ = bits;
    used_ = std::size_t{1} << bits;
    if (slots_.size() < used_) {
        slots_ = std::vector<std::uint32_t>();  // its room goes before the larger one is made
        slots_.assign(used_, FREE);
    } else std::fill(slots_.begin(), slots_.begin() + static_cast<std::ptrdiff_t>(used_), FREE);
}

// True for a key not there before.
bool IndexPairSet::insert_hashed(std::uint32_t key, std::uint32_t hash) {
    const std::uint32_t mask = static_cast<std::uint32_t>(used_ - 1);
    std::uint32_t at = hash >> (32 - bits_);
    for (++probes_; slots_[at] != FREE; ++probes_) {
        if (slots_[at] == key + 1) return false;
        at = (at + 1) & mask;
    }
    slots_[at] = key + 1;
    ++count_;
    return true;
}

// The keys move from the table straight into the next one, or into the bitmap, so that
// only the two are ever held at once. The old one's room is kept for the next model's
// growth, as the tables' are, until trim.
void IndexPairSet::grow() {
    slots_.swap(spare_);
    const std::vector<std::uint32_t>& old = spare_;
    const std::size_t old_used = used_;
    count_ = 0;
    if (bitmap_words() * 8 <= (std::int64_t{4} << (bits_ + 1))) {
        slots_ = std::vector<std::uint32_t>();
        to_bitmap();
        for (std::size_t i = 0; i < old_used; ++i)
            if (old[i] != FREE)
                add(static_cast<std::int32_t>((old[i] - 1) >> 15), static_cast<std::int32_t>((old[i] - 1) & 0x7FFF));
        return;
    }
    empty_slots(bits_ + 1);
    for (std::size_t i = 0; i < old_used; ++i)
        if (old[i] != FREE) insert(old[i] - 1);
}

void IndexPairSet::to_bitmap() {
    bitmap_.assign(static_cast<std::size_t>(std::max<std::int64_t>(bitmap_words(), 1)), 0);
}

}  // namespace models
