// Every input where the domain is small enough to try them all: each 32-bit position word,
// and each float32 scale component for both factors. Both cores share the sweep.
//
// Under an emulator, which runs them several times slower on a shared machine, the sweeps
// check one input in VELMORA_SWEEP_SAMPLE (unset: every input; at most one in 65536). The inputs are visited in the
// order i × STEP mod 2^32 for i = 0, 1, 2, ...: STEP is odd, so the whole count visits each input once, and any first
// part of it lies evenly over the domain (a Weyl sequence), with every value of each of a position word's three fields
// and of a float's sign and exponent in it.
#include <gtest/gtest.h>

#include <atomic>
#include <cfloat>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <iostream>
#include <thread>
#include <vector>

#include "byte_order.h"
#include "library_internals.h"
#include "models.h"

namespace {

constexpr std::uint64_t ALL = std::uint64_t{1} << 32;
constexpr std::uint32_t STEP = 0x9E3779B9u;  // the integer nearest 2^32 divided by the golden ratio, odd

std::uint32_t input_at(std::uint64_t i) { return static_cast<std::uint32_t>(i) * STEP; }

// One input in this many is checked.
std::uint64_t sample() {
    static const std::uint64_t one_in = [] {
        const char* text = std::getenv("VELMORA_SWEEP_SAMPLE");
        std::uint64_t n = text ? std::strtoull(text, nullptr, 10) : 1;
        n = n == 0 ? 1 : std::min<std::uint64_t>(n, 65536);  // the largest share shown to hold every field value
        if (n > 1) std::cout << "sweeps sampled: one input in " << n << ", " << ALL / n << " inputs\n";
        return n;
    }();
    return one_in;
}

// Runs check over the first 2^32 / sample() visiting places in slices on every core; returns
// the mismatches it counted. check(first, last) takes the inputs input_at(first) to
// input_at(last - 1).
std::uint64_t sweep(const std::function<std::uint64_t(std::uint64_t, std::uint64_t)>& check) {
    const unsigned threads = std::max(2u, std::thread::hardware_concurrency());
    constexpr std::uint64_t SLICE = std::uint64_t{1} << 24;
    const std::uint64_t count = ALL / sample();
    std::atomic<std::uint64_t> next{0}, mismatches{0};
    std::vector<std::thread> pool;
    for (unsigned t = 0; t < threads; ++t)
        pool.emplace_back([&] {
            for (std::uint64_t begin; (begin = next.fetch_add(SLICE)) < count;)
                mismatches += check(begin, std::min(begin + SLICE, count));
        });
    for (auto& thread : pool) thread.join();
    return mismatches;
}

// The nearest integer to field × 255 / range, ties to even, on the exact product (a double
// holds it exactly), not the integer formula the converter uses.
int nearest_byte(std::uint32_t field, double range) {
    return static_cast<int>(std::nearbyint(static_cast<double>(field) * (255.0 / range)));
}

// The expected MD2 vertex of each position word, from the tabulated nearest bytes.
struct Reference {
    std::uint8_t x[2048], y[1024];
    Reference() {
        for (std::uint32_t f = 0; f < 2048; ++f) x[f] = static_cast<std::uint8_t>(nearest_byte(f, 2048.0));
        for (std::uint32_t f = 0; f < 1024; ++f) y[f] = static_cast<std::uint8_t>(nearest_byte(f, 1024.0));
    }
    std::uint32_t md2(std::uint32_t word) const {  // as the four bytes x, y, z, 1 read little-endian
        return std::uint32_t{x[word >> 21]} | std::uint32_t{y[(word >> 11) & 1023]} << 8 |
               std::uint32_t{x[word & 2047]} << 16 | 1u << 24;
    }
};

TEST(Exhaustive, ConvertVertexForEveryPositionWord) {
    const Reference reference;
    const std::uint64_t wrong = sweep([&](std::uint64_t begin, std::uint64_t end) {
        std::uint64_t bad = 0;
        for (std::uint64_t i = begin; i < end; ++i) {
            const std::uint32_t word = input_at(i);
            const models::Md2Vertex v = models::convert_vertex(models::PackedVertex{word});
            const std::uint32_t got = std::uint32_t{v.v[0]} | std::uint32_t{v.v[1]} << 8 | std::uint32_t{v.v[2]} << 16 |
                                      std::uint32_t{v.lightnormalindex} << 24;
            bad += got != reference.md2(word);
        }
        return bad;
    });
    EXPECT_EQ(wrong, 0u);
}

// Every position word through each vector form of the frame loop, in runs whose lengths
// leave every possible tail to the scalar loop.
TEST(Exhaustive, EveryVertexKernelForEveryPositionWord) {
    const Reference reference;
    for (auto kernel : {models::VertexKernel::Scalar, models::VertexKernel::Sse2, models::VertexKernel::Avx2,
                        models::VertexKernel::Avx512, models::VertexKernel::Neon, models::VertexKernel::WasmSimd}) {
        if (!models::vertex_kernel_available(kernel)) continue;
        const std::uint64_t wrong = sweep([&](std::uint64_t begin, std::uint64_t end) {
            constexpr std::int32_t RUN = 4093;  // a prime: runs start at every offset modulo 8
            std::vector<std::uint8_t> packed(5 * RUN), md2(4 * RUN);
            std::uint64_t bad = 0;
            for (std::uint64_t w = begin; w < end; w += RUN) {
                const auto n = static_cast<std::int32_t>(std::min<std::uint64_t>(RUN, end - w));
                for (std::int32_t i = 0; i < n; ++i) {
                    const std::uint32_t word = input_at(w + i);
                    models::store_u32_le(&packed[5 * i], word);
                    packed[5 * i + 4] = static_cast<std::uint8_t>(word * 0x9E);
                }
                models::convert_packed_vertices(packed.data(), md2.data(), n, kernel);
                for (std::int32_t i = 0; i < n; ++i) {
                    bad += models::load_u32_le(&md2[4 * i]) != reference.md2(input_at(w + i));
                }
            }
            return bad;
        });
        EXPECT_EQ(wrong, 0u) << "kernel " << static_cast<int>(kernel);
    }
}

// The reference: the product formed with a 64-bit significand, rounded once to float32;
// overflow where that rounding leaves the float32 range, invalid for a signalling NaN. On x86
// the processor forms it (long double); elsewhere (113 bits on arm64 and s390x) it is worked
// out in integers, and on x86 the processor checks that on the share of the inputs that
// emulated builds sweep.

// v / 2^k to the nearest integer, ties to even; 1 <= k <= 63.
std::uint64_t shift_to_nearest(std::uint64_t v, int k) {
    const std::uint64_t quotient = v >> k, rest = v & ((std::uint64_t{1} << k) - 1), half = std::uint64_t{1} << (k - 1);
    return quotient + ((rest > half) | ((rest == half) & (quotient & 1)));  // no branch on random bits
}

// The factor 2048/255 or 1024/255 (factor_shift 60 or 61) is FACTOR × 2^-factor_shift, with
// FACTOR = 2^71 / 255 to the nearest integer, 64 bits, as a 64-bit significand holds it.
__extension__ typedef unsigned __int128 Wide;  // for the one 24-bit by 64-bit product
constexpr std::uint64_t FACTOR = static_cast<std::uint64_t>(((Wide{1} << 71) + 127) / 255);
static_assert(FACTOR >> 63 == 1, "a 64-bit significand");

models::ScaleResult integer_scale(std::uint32_t bits, int factor_shift, std::uint32_t& result) {
    const std::uint32_t sign = bits & 0x80000000u, exponent = (bits >> 23) & 0xFF, fraction = bits & 0x7FFFFFu;
    if (exponent == 0xFF) {
        if (fraction != 0 && (fraction & 0x400000u) == 0) return models::ScaleResult::InvalidOperation;
        result = bits;  // a quiet NaN as it is; an infinity times a positive factor
        return models::ScaleResult::Converted;
    }
    if (exponent == 0 && fraction == 0) {
        result = sign;
        return models::ScaleResult::Converted;
    }
    // |value| = m × 2^e exactly, with m of 24 bits, subnormals included
    std::uint64_t m = exponent != 0 ? fraction | 0x800000u : fraction;
    int e = exponent != 0 ? static_cast<int>(exponent) - 150 : -149;
    const int spare = __builtin_clzll(m) - 40;
    m <<= spare;
    e -= spare + factor_shift;
    // m × FACTOR has 87 or 88 bits: its nearest 64-bit significand
    const Wide product = Wide{m} * FACTOR;
    const auto high = static_cast<std::uint64_t>(product >> 64), low = static_cast<std::uint64_t>(product);
    const int excess = 64 - __builtin_clzll(high);  // 23 or 24
    const std::uint64_t top = (high << (64 - excess)) | (low >> excess);
    const std::uint64_t rest = low & ((std::uint64_t{1} << excess) - 1), half = std::uint64_t{1} << (excess - 1);
    std::uint64_t significand64 = top + ((rest > half) | ((rest == half) & (top & 1)));
    e += excess;
    if (significand64 == 0) {  // rounded up to 2^64
        significand64 = std::uint64_t{1} << 63;
        ++e;
    }
    // float32: 24 bits at most, and no quantum below 2^-149; the shift is 40 to 61
    const int quantum = std::max(63 + e - 23, -149);
    std::uint64_t significand = shift_to_nearest(significand64, quantum - e);
    int q = quantum;
    if (significand >> 24 != 0) {  // rounded up to 2^24
        significand >>= 1;
        ++q;
    }
    if (q + 150 >= 0xFF) {
        result = sign | 0x7F800000u;
        return models::ScaleResult::Overflow;
    }
    // a significand of 24 bits is a normal number; one of fewer, at the quantum 2^-149, a subnormal
    const auto word = static_cast<std::uint32_t>(significand);
    result = sign | (word >> 23 != 0 ? (static_cast<std::uint32_t>(q + 150) << 23) | (word & 0x7FFFFFu) : word);
    return models::ScaleResult::Converted;
}

#if LDBL_MANT_DIG == 64
models::ScaleResult hardware_scale(std::uint32_t bits, int factor_shift, std::uint32_t& result) {
    if ((bits & 0x7F800000u) == 0x7F800000u && (bits & 0x007FFFFFu) != 0) {
        if ((bits & 0x00400000u) == 0) return models::ScaleResult::InvalidOperation;
        result = bits;
        return models::ScaleResult::Converted;
    }
    float value;
    std::memcpy(&value, &bits, 4);
    const long double factor = factor_shift == 60 ? 2048.0L / 255.0L : 1024.0L / 255.0L;
    const auto product = static_cast<float>(static_cast<long double>(value) * factor);
    std::memcpy(&result, &product, 4);
    return std::isinf(product) && !std::isinf(value) ? models::ScaleResult::Overflow : models::ScaleResult::Converted;
}
#endif

// The first inputs of the visiting order that the emulated builds check (tests/CMakeLists.txt).
constexpr std::uint64_t EMULATED_SHARE = ALL / 64;

void sweep_scale(int axis, int factor_shift) {
    std::atomic<std::uint64_t> overflows{0}, invalid{0}, unlike_hardware{0};
    const std::uint64_t wrong = sweep([&](std::uint64_t begin, std::uint64_t end) {
        std::uint64_t bad = 0, over = 0, nan = 0, unlike = 0;
        for (std::uint64_t i = begin; i < end; ++i) {
            const std::uint32_t bits = input_at(i);
            std::uint32_t got = 0, expected = 0;
            const models::ScaleResult g = models::try_convert_scale(bits, axis, got);
#if LDBL_MANT_DIG == 64
            const models::ScaleResult e = hardware_scale(bits, factor_shift, expected);
            if (i < EMULATED_SHARE) {
                std::uint32_t worked_out = 0;
                const models::ScaleResult w = integer_scale(bits, factor_shift, worked_out);
                unlike += w != e || (e == models::ScaleResult::Converted && worked_out != expected);
            }
#else
            const models::ScaleResult e = integer_scale(bits, factor_shift, expected);
#endif
            bad += g != e || (e == models::ScaleResult::Converted && got != expected);
            over += e == models::ScaleResult::Overflow;
            nan += e == models::ScaleResult::InvalidOperation;
        }
        overflows += over;
        invalid += nan;
        unlike_hardware += unlike;
        return bad;
    });
    EXPECT_EQ(wrong, 0u);
    EXPECT_EQ(unlike_hardware.load(), 0u) << "the integer reference against this processor's product";
    if (sample() == 1) {
        EXPECT_EQ(invalid.load(), 2u * ((1u << 22) - 1)) << "every signalling NaN, of both signs";
    } else {
        EXPECT_GT(invalid.load(), 0u) << "signalling NaNs among the sample";
    }
    EXPECT_GT(overflows.load(), 0u);
}

TEST(Exhaustive, ScaleForEveryFloatTimes2048Over255) { sweep_scale(0, 60); }
TEST(Exhaustive, ScaleForEveryFloatTimes1024Over255) { sweep_scale(1, 61); }

}  // namespace
