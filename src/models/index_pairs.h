// The distinct (vertex, texture coordinate) index pairs of the kept triangles, counted up to
// a limit past which the rules that ask about them are settled. Both indices lie inside their
// sections, so each is below 32768 and a pair is a key of 30 bits. The keys go into a table of
// open addressing that stays under half full, which keeps nearly every probe at its first or
// second slot, and that starts no larger than the model's triangles could fill twice over, so
// that a small model touches a page of it. It doubles with the pairs, until a bit for every
// pair the counts allow takes less room: from then on it is that bitmap. With the limit, the
// table never holds more than 2^21 slots (8 MiB; 2^20 for a model with frames), and the table
// or bitmap with the table before it at most 12 MiB (6 MiB) together.
//
// The pairs come from the model, so whoever made it chooses the keys. The slot of a key is a
// hash of it by tables of random words (simple tabulation: for any set of keys chosen without
// sight of the tables, linear probing takes a constant number of probes on average), which
// each counter fills from a seed of its own: keys made to collide in one table are spread in
// every other, and a model can no longer cost each insertion a walk along all the keys before
// it. The count, and so every byte and line, is the same whatever the seed.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace models {

class IndexPairSet {
public:
    explicit IndexPairSet(std::uint64_t seed);

    // Counts from nothing, until limit pairs are there.
    void start(std::int64_t triangles, std::int32_t vertices, std::int32_t texcoords, std::int64_t limit);

    // A pair whose indices lie inside their sections.
    void add(std::int32_t vertex, std::int32_t texcoord);
    // The pairs of the three corners of count MD2 triangles, all of whose indices lie inside.
    void add_triangles(const std::uint8_t* triangles, std::size_t count);

    bool full() const { return count_ >= limit_; }
    std::int64_t count() const { return count_; }
    std::int64_t probes() const { return probes_; }

    // Gives back what a large model took, so that a context kept for small ones stays small.
    void trim();

private:
    static constexpr std::int64_t INDEX_LIMIT = 32768;  // past the largest 16-bit index
    static constexpr int MIN_SLOT_BITS = 4;
    static constexpr int FIRST_SLOT_BITS = 14;  // 16384 slots: room for 6144 pairs and more, in 64 KiB
    static constexpr std::int64_t KEPT_BYTES = std::int64_t{1} << 20;
    static constexpr std::uint32_t FREE = 0;  // a slot holds its key + 1

    std::int64_t bitmap_words() const { return (vertices_ * texcoords_ + 63) / 64; }
    std::uint32_t hash_of(std::uint32_t key) const;
    std::uint32_t first_slot(std::uint32_t key) const { return hash_of(key) >> (32 - bits_); }
    void empty_slots(int bits);
    bool insert(std::uint32_t key) { return insert_hashed(key, hash_of(key)); }
    bool insert_hashed(std::uint32_t key, std::uint32_t hash);
    void grow();
    void to_bitmap();

    std::uint32_t hash_[4][256];
    std::vector<std::uint32_t> slots_;  // the first used_ of them are the table
    std::vector<std::uint32_t> spare_;  // the table before it, once it has grown
    std::size_t used_ = 0;
    int bits_ = MIN_SLOT_BITS;
    std::vector<std::uint64_t> bitmap_;  // bit vertex * texcoords_ + texcoord, once it is the smaller
    std::int64_t vertices_ = 0;
    std::int64_t texcoords_ = 0;
    std::int64_t limit_ = 0;
    std::int64_t count_ = 0;
    std::int64_t probes_ = 0;  // slots looked at since start, rehashing included
};

// A seed that no one who makes a model can know, and that differs from one counter to the
// next: the system's randomness, the clock and where the counter lies.
std::uint64_t secret_seed(const void* place);

}  // namespace models
