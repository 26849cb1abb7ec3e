#include <cstring>

#if defined(__SSE2__) && defined(__x86_64__) && defined(__GNUC__)
#include <cpuid.h>
#include <immintrin.h>
#define VELMORA_X86_64 1
#endif
// Advanced SIMD is part of every 64-bit ARM processor's base set; a big-endian one would
// number the lanes the other way, so it keeps the scalar loop.
#if defined(__aarch64__) && defined(__ARM_NEON) && defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
#include <arm_neon.h>
#define VELMORA_NEON 1
#endif
// WebAssembly's 128-bit vectors, in the page's module built for browsers that have them: a
// module either has them throughout or not at all, so the build, not the processor, decides.
#if defined(__wasm_simd128__)
#include <wasm_simd128.h>
#define VELMORA_WASM_SIMD 1
#endif

#include "byte_order.h"
#include "library_internals.h"
#include "models.h"

namespace models {

namespace {

constexpr std::uint32_t SIGN_BIT = 0x80000000u;
constexpr std::uint32_t EXPONENT_BITS = 0x7f800000u;
constexpr std::uint32_t FRACTION_BITS = 0x007fffffu;
constexpr std::uint32_t QUIET_BIT = 0x00400000u;
constexpr std::uint32_t IMPLICIT_BIT = 0x00800000u;
constexpr int FRACTION_WIDTH = 23;
constexpr int EXPONENT_BIAS = 127;
constexpr int LEAST_EXPONENT = -149;            // of a float32's lowest bit: 2^-149 is the least subnormal
constexpr int FACTOR_POWERS[3] = {11, 10, 11};  // the factors are 2^11/255, 2^10/255, 2^11/255

}  // namespace

// The factors are 2^11/255 and 2^10/255, so the product of a float32 m x 2^e is m x 2^(e + 11)
// / 255 (or 2^(e + 10)), and its float32 is taken here in integers, to the nearest, from the
// exact quotient and whether a remainder is left. That is the float32 nearest the exact
// product, which no product lies halfway to; the product with a 64-bit significand, rounded
// once more to float32, gives the same for every float32 (the sweeps check all 2^32). No
// rounding mode, flush-to-zero or trap of the caller's floating-point environment can change
// it: the library runs inside programs that set their own.
ScaleResult try_convert_scale(std::uint32_t component, int axis, std::uint32_t& result) noexcept {
    const std::uint32_t sign = component & SIGN_BIT;
    const std::uint32_t exponent_field = (component & EXPONENT_BITS) >> FRACTION_WIDTH;
    const std::uint32_t fraction = component & FRACTION_BITS;
    if (exponent_field == 0xFF) {
        // NaN: a signalling one is an invalid operation; a quiet one passes bit for bit, which
        // arithmetic would not promise for its payload. An infinity times a positive factor
        // stays itself.
        if (fraction != 0 && (fraction & QUIET_BIT) == 0) return ScaleResult::InvalidOperation;
        result = component;
        return ScaleResult::Converted;
    }
    if (exponent_field == 0 && fraction == 0) {
        result = component;  // a zero keeps its sign
        return ScaleResult::Converted;
    }
    // |component| = m x 2^e, with m made 24 bits long (subnormals too)
    std::uint64_t m = exponent_field != 0 ? fraction | IMPLICIT_BIT : fraction;
    int e = exponent_field != 0 ? static_cast<int>(exponent_field) - EXPONENT_BIAS - FRACTION_WIDTH : LEAST_EXPONENT;
    while (m < IMPLICIT_BIT) {
        m <<= 1;
        --e;
    }
    // m x 2^16 / 255 lies in [2^31, 2^33): the product is (q + r / 255) x 2^(e + power - 16)
    constexpr int SPARE = 16;
    const std::uint64_t q = (m << SPARE) / 255, r = (m << SPARE) % 255;
    const int q_exponent = e + FACTOR_POWERS[axis] - SPARE;
    const int top = q_exponent + (q >> 32 != 0 ? 32 : 31);  // the product lies in [2^top, 2^(top + 1))
    // its last bit kept: 24 bits for a normal float32, the least exponent for a subnormal
    const int last = std::max(top - FRACTION_WIDTH, LEAST_EXPONENT);
    const int dropped = last - q_exponent;  // 8 to 29
    const std::uint64_t rest = q & ((std::uint64_t{1} << dropped) - 1), half = std::uint64_t{1} << (dropped - 1);
    std::uint64_t kept = q >> dropped;
    kept += rest > half || (rest == half && (r != 0 || (kept & 1) != 0));
    int kept_exponent = last;
    if (kept >> (FRACTION_WIDTH + 1) != 0) {  // rounded up to 2^24
        kept >>= 1;
        ++kept_exponent;
    }
    // a kept value of 24 bits is a normal number, one of fewer a subnormal at the least exponent
    const int biased = kept_exponent + EXPONENT_BIAS + FRACTION_WIDTH;
    if (kept >= IMPLICIT_BIT && biased >= 0xFF) return ScaleResult::Overflow;
    const auto bits = static_cast<std::uint32_t>(kept);
    result =
        sign |
        (bits >= IMPLICIT_BIT ? (static_cast<std::uint32_t>(biased) << FRACTION_WIDTH) | (bits & FRACTION_BITS) : bits);
    return ScaleResult::Converted;
}

std::uint32_t convert_scale(std::uint32_t component, int axis) {
    std::uint32_t result = 0;
    switch (try_convert_scale(component, axis, result)) {
        case ScaleResult::Overflow: throw EOverflow("Floating point overflow");
        case ScaleResult::InvalidOperation: throw EInvalidOp("Invalid floating point operation");
        case ScaleResult::Converted: break;
    }
    return result;
}

#ifdef VELMORA_X86_64
namespace {

// The vector forms work on 16-bit lanes, four to a vertex as its MD2 bytes are: the bytes
// (2, 3), (1, 2) and (0, 1) of its position word hold x in bits 5-15, y in bits 3-12 and z in
// bits 0-10, and the fourth lane is the light byte. A field f of w bits, masked in place as
// f x 2^s, times 510 x 2^(16 - w - s) leaves floor(2 f 255 / 2^w) in the product's high half,
// and the rounding average with zero halves that to floor((f 255 + 2^(w-1)) / 2^w): the
// integer formula of convert_vertex, with 16-bit multiplies, which cost a fraction of the
// 32-bit ones.
constexpr std::uint16_t LANE_MASK[4] = {0xFFE0, 0x1FF8, 0x07FF, 0};
constexpr std::uint16_t LANE_FACTOR[4] = {510, 4080, 16320, 0};
constexpr std::uint32_t LIGHT = 0x01000000u;  // lightnormalindex 1 in each MD2 vertex

// The AVX-512 form's constants: which byte of eight packed vertices goes to each byte of
// their lanes, each lane's mask and multiplier, and the low bytes of two vectors of lanes.
struct Avx512Tables {
    alignas(64) std::uint8_t spread[64] = {};
    alignas(64) std::uint8_t low_bytes[64] = {};
    alignas(64) std::uint16_t mask[32] = {};
    alignas(64) std::uint16_t factor[32] = {};
    constexpr Avx512Tables() {
        for (int v = 0; v < 8; ++v)
            for (int k = 0; k < 4; ++k) {
                spread[8 * v + 2 * k] = static_cast<std::uint8_t>(5 * v + (k < 3 ? 2 - k : 0));
                spread[8 * v + 2 * k + 1] = static_cast<std::uint8_t>(5 * v + (k < 3 ? 3 - k : 0));
                mask[4 * v + k] = LANE_MASK[k];
                factor[4 * v + k] = LANE_FACTOR[k];
            }
        for (int b = 0; b < 64; ++b) low_bytes[b] = static_cast<std::uint8_t>(2 * b);  // of the first, then the second
    }
};
constexpr Avx512Tables AVX512_TABLES;

// Clang 18 (Apple's 17) and later give 512-bit registers a feature of their own.
#if defined(__clang__) && ((defined(__apple_build_version__) && __clang_major__ >= 17) || \
                           (!defined(__apple_build_version__) && __clang_major__ >= 18))
#define VELMORA_AVX512 __attribute__((target("avx512f,avx512bw,avx512vbmi,evex512")))
#else
#define VELMORA_AVX512 __attribute__((target("avx512f,avx512bw,avx512vbmi")))
#endif
#define VELMORA_AVX2 __attribute__((target("avx2")))

struct Avx512Constants {
    __m512i first, second, pick, lanes, times, light, zero;
};

// The MD2 bytes of eight vertices, spread over the lanes by order, each in its lane's low byte
VELMORA_AVX512 inline __m512i eight_vertices(const Avx512Constants& c, __m512i bytes, __m512i order) {
    // the zero-masking form: GCC 12 warns of the plain one's undefined source
    const __m512i fields = _mm512_and_si512(_mm512_maskz_permutexvar_epi8(~__mmask64{0}, order, bytes), c.lanes);
    return _mm512_avg_epu16(_mm512_mulhi_epu16(fields, c.times), c.zero);
}

// The 64 MD2 bytes of the sixteen vertices in the first 80 bytes of head, which tail holds
// from their 16th on
VELMORA_AVX512 inline __m512i sixteen_vertices(const Avx512Constants& c, __m512i head, __m512i tail) {
    const __m512i low = eight_vertices(c, head, c.first), high = eight_vertices(c, tail, c.second);
    return _mm512_or_si512(_mm512_permutex2var_epi8(low, c.pick, high), c.light);
}

VELMORA_AVX512 inline __mmask64 first_bytes(unsigned count) {
    return count >= 64 ? ~__mmask64{0} : (__mmask64{1} << count) - 1;
}

// Sixteen vertices at a time with AVX-512 (its byte permutes, VBMI, on the 80 bytes of
// sixteen packed vertices as two 64-byte loads inside them), where the processor has it;
// the last fewer than sixteen with masked loads and a masked store, which touch no byte
// outside the vertices.
VELMORA_AVX512 std::int32_t convert_vertices_avx512(const std::uint8_t* in, std::uint8_t* out, std::int32_t n) {
    const __m512i first = _mm512_load_si512(AVX512_TABLES.spread);
    // the second eight from 24 bytes further into a load that starts 16 bytes in
    const __m512i second = _mm512_add_epi8(first, _mm512_set1_epi8(24));
    const Avx512Constants c{first,
                            second,
                            _mm512_load_si512(AVX512_TABLES.low_bytes),
                            _mm512_load_si512(AVX512_TABLES.mask),
                            _mm512_load_si512(AVX512_TABLES.factor),
                            _mm512_set1_epi32(static_cast<int>(LIGHT)),
                            _mm512_setzero_si512()};
    std::int32_t i = 0;
    for (; i + 16 <= n; i += 16) {
        _mm512_storeu_si512(out, sixteen_vertices(c, _mm512_loadu_si512(in), _mm512_loadu_si512(in + 16)));
        in += 16 * PACKED_VERTEX_SIZE;
        out += 16 * MD2_VERTEX_SIZE;
    }
    if (i < n) {
        const auto bytes = static_cast<unsigned>(PACKED_VERTEX_SIZE * (n - i));  // 5 to 75
        const __m512i head = _mm512_maskz_loadu_epi8(first_bytes(bytes), in);
        const __m512i tail = _mm512_maskz_loadu_epi8(first_bytes(bytes > 16 ? bytes - 16 : 0), in + 16);
        _mm512_mask_storeu_epi8(out, first_bytes(static_cast<unsigned>(MD2_VERTEX_SIZE * (n - i))),
                                sixteen_vertices(c, head, tail));
    }
    return n;
}

struct Avx2Constants {
    __m256i spread, spread_last, lanes, times, light, zero;
};

VELMORA_AVX2 inline __m256i four_lanes(const std::uint16_t (&value)[4]) {
    const auto a = static_cast<short>(value[0]), b = static_cast<short>(value[1]), c = static_cast<short>(value[2]),
               d = static_cast<short>(value[3]);
    return _mm256_setr_epi16(a, b, c, d, a, b, c, d, a, b, c, d, a, b, c, d);
}

VELMORA_AVX2 inline __m128i bytes_at(const std::uint8_t* p) {
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
}

// The MD2 bytes of four vertices, two in each of low and high, in the low bytes of the lanes
VELMORA_AVX2 inline __m256i four_vertices(const Avx2Constants& c, __m128i low, __m128i high, __m256i order) {
    const __m256i bytes = _mm256_inserti128_si256(_mm256_castsi128_si256(low), high, 1);
    const __m256i fields = _mm256_and_si256(_mm256_shuffle_epi8(bytes, order), c.lanes);
    return _mm256_avg_epu16(_mm256_mulhi_epu16(fields, c.times), c.zero);
}

VELMORA_AVX2 inline void eight_vertices(const Avx2Constants& c, const std::uint8_t* from, std::uint8_t* to) {
    const __m256i packed =
        _mm256_packus_epi16(four_vertices(c, bytes_at(from), bytes_at(from + 10), c.spread),
                            four_vertices(c, bytes_at(from + 20), bytes_at(from + 24), c.spread_last));
    // packus leaves the quarters as vertices 0-1, 4-5, 2-3, 6-7
    const __m256i md2 = _mm256_or_si256(_mm256_permute4x64_epi64(packed, 0xD8), c.light);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(to), md2);
}

// Eight vertices at a time with AVX2, where the processor has it: each 128-bit half takes
// two vertices from a 16-byte load inside the 40 bytes of the eight (the last one 6 bytes
// back from where its pair starts), and a byte shuffle spreads them over the 16-bit lanes.
// A count that is not a multiple of eight ends with the last eight once more, overlapping
// what is done: the same bytes again, and no byte outside the vertices.
VELMORA_AVX2 std::int32_t convert_vertices_avx2(const std::uint8_t* in, std::uint8_t* out, std::int32_t n) {
    if (n < 8) return 0;
    const Avx2Constants c{_mm256_setr_epi8(2, 3, 1, 2, 0, 1, 0, 0, 7, 8, 6, 7, 5, 6, 5, 5,  //
                                           2, 3, 1, 2, 0, 1, 0, 0, 7, 8, 6, 7, 5, 6, 5, 5),
                          _mm256_setr_epi8(2, 3, 1, 2, 0, 1, 0, 0, 7, 8, 6, 7, 5, 6, 5, 5,  //
                                           8, 9, 7, 8, 6, 7, 6, 6, 13, 14, 12, 13, 11, 12, 11, 11),
                          four_lanes(LANE_MASK),
                          four_lanes(LANE_FACTOR),
                          _mm256_set1_epi32(static_cast<int>(LIGHT)),
                          _mm256_setzero_si256()};
    std::int32_t i = 0;
    for (; i + 8 <= n; i += 8) eight_vertices(c, in + PACKED_VERTEX_SIZE * i, out + MD2_VERTEX_SIZE * i);
    if (i < n) eight_vertices(c, in + PACKED_VERTEX_SIZE * (n - 8), out + MD2_VERTEX_SIZE * (n - 8));
    return n;
}

#undef VELMORA_AVX512
#undef VELMORA_AVX2

// Four vertices at a time with SSE2, which every x86-64 processor has.
std::int32_t convert_vertices_sse2(const std::uint8_t* in, std::uint8_t* out, std::int32_t n) {
    const __m128i low11 = _mm_set1_epi32(2047), low10 = _mm_set1_epi32(1023);
    const __m128i half11 = _mm_set1_epi32(1024), half10 = _mm_set1_epi32(512);
    const __m128i light = _mm_set1_epi32(0x01000000);
    std::int32_t i = 0;
    for (; i + 4 <= n; i += 4) {
        std::uint32_t w[4];
        for (int k = 0; k < 4; ++k) std::memcpy(&w[k], in + PACKED_VERTEX_SIZE * k, 4);
        const __m128i word = _mm_set_epi32(static_cast<int>(w[3]), static_cast<int>(w[2]), static_cast<int>(w[1]),
                                           static_cast<int>(w[0]));
        const __m128i z = _mm_and_si128(word, low11);
        const __m128i y = _mm_and_si128(_mm_srli_epi32(word, 11), low10);
        const __m128i x = _mm_srli_epi32(word, 21);
        // field * 255 as field * 256 - field: SSE2 has no 32-bit lane multiply
        const __m128i bx = _mm_srli_epi32(_mm_add_epi32(_mm_sub_epi32(_mm_slli_epi32(x, 8), x), half11), 11);
        const __m128i by = _mm_srli_epi32(_mm_add_epi32(_mm_sub_epi32(_mm_slli_epi32(y, 8), y), half10), 10);
        const __m128i bz = _mm_srli_epi32(_mm_add_epi32(_mm_sub_epi32(_mm_slli_epi32(z, 8), z), half11), 11);
        const __m128i md2 =
            _mm_or_si128(_mm_or_si128(bx, _mm_slli_epi32(by, 8)), _mm_or_si128(_mm_slli_epi32(bz, 16), light));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out), md2);
        in += 4 * PACKED_VERTEX_SIZE;
        out += 4 * MD2_VERTEX_SIZE;
    }
    return i;
}

// Asked of the processor itself: __builtin_cpu_supports needs a runtime routine that not
// every compiler's runtime has (Zig's for macOS has none). A vector width needs the
// instructions and the system's saving of its registers (XCR0: bits 1 and 2 for 256 bits,
// 5 to 7 as well for the 512-bit ones and their masks, read where OSXSAVE says the system
// sets them).
struct X86Features {
    bool avx2 = false;
    bool avx512 = false;  // F, BW and VBMI
};

X86Features x86_features() {
    X86Features features;
    unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
    if (__get_cpuid(1, &eax, &ebx, &ecx, &edx) == 0) return features;
    constexpr unsigned OSXSAVE = 1u << 27, AVX = 1u << 28;
    if ((ecx & (OSXSAVE | AVX)) != (OSXSAVE | AVX)) return features;
    unsigned xcr0 = 0, xcr0_high = 0;
    __asm__("xgetbv" : "=a"(xcr0), "=d"(xcr0_high) : "c"(0));
    if ((xcr0 & 0x6u) != 0x6u) return features;
    if (__get_cpuid_count(7, 0, &eax, &ebx, &ecx, &edx) == 0) return features;
    constexpr unsigned AVX2 = 1u << 5, AVX512F = 1u << 16, AVX512BW = 1u << 30, AVX512VBMI = 1u << 1;
    features.avx2 = (ebx & AVX2) != 0;
    features.avx512 =
        (xcr0 & 0xE6u) == 0xE6u && (ebx & (AVX512F | AVX512BW)) == (AVX512F | AVX512BW) && (ecx & AVX512VBMI) != 0;
    return features;
}

}  // namespace
#endif

#ifdef VELMORA_NEON
namespace {

// Four vertices at a time with NEON: as in the AVX2 form, two overlapping 16-byte loads, both
// inside the 20 bytes of four packed vertices, and a table lookup that puts each position
// word into a lane of its own (an index of 0xFF gives a zero byte).
std::int32_t convert_vertices_neon(const std::uint8_t* in, std::uint8_t* out, std::int32_t n) {
    static constexpr std::uint8_t FIRST[16] = {0, 1, 2, 3, 5, 6, 7, 8, 10, 11, 12, 13, 0xFF, 0xFF, 0xFF, 0xFF};
    static constexpr std::uint8_t FOURTH[16] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
                                                0xFF, 0xFF, 0xFF, 0xFF, 11,   12,   13,   14};
    const uint8x16_t first = vld1q_u8(FIRST), fourth = vld1q_u8(FOURTH);
    const uint32x4_t low11 = vdupq_n_u32(2047), low10 = vdupq_n_u32(1023);
    const uint32x4_t half11 = vdupq_n_u32(1024), half10 = vdupq_n_u32(512);
    const uint32x4_t light = vdupq_n_u32(0x01000000);
    std::int32_t i = 0;
    for (; i + 4 <= n; i += 4) {
        const uint8x16_t bytes = vorrq_u8(vqtbl1q_u8(vld1q_u8(in), first), vqtbl1q_u8(vld1q_u8(in + 4), fourth));
        const uint32x4_t word = vreinterpretq_u32_u8(bytes);
        const uint32x4_t z = vandq_u32(word, low11);
        const uint32x4_t y = vandq_u32(vshrq_n_u32(word, 11), low10);
        const uint32x4_t x = vshrq_n_u32(word, 21);
        const uint32x4_t bx = vshrq_n_u32(vmlaq_n_u32(half11, x, 255), 11);
        const uint32x4_t by = vshrq_n_u32(vmlaq_n_u32(half10, y, 255), 10);
        const uint32x4_t bz = vshrq_n_u32(vmlaq_n_u32(half11, z, 255), 11);
        const uint32x4_t md2 = vorrq_u32(vorrq_u32(bx, vshlq_n_u32(by, 8)), vorrq_u32(vshlq_n_u32(bz, 16), light));
        vst1q_u8(out, vreinterpretq_u8_u32(md2));
        in += 4 * PACKED_VERTEX_SIZE;
        out += 4 * MD2_VERTEX_SIZE;
    }
    return i;
}

}  // namespace
#endif

#ifdef VELMORA_WASM_SIMD
namespace {

// Four vertices at a time with WebAssembly's vectors: the NEON form's steps, its swizzle
// giving a zero byte for an index past 15 as NEON's table lookup does, and field x 255 as
// field x 256 - field, as in the SSE2 form (a 32-bit lane multiply costs more than both on
// the processors the browsers run on).
std::int32_t convert_vertices_wasm_simd(const std::uint8_t* in, std::uint8_t* out, std::int32_t n) {
    const v128_t first = wasm_i8x16_const(0, 1, 2, 3, 5, 6, 7, 8, 10, 11, 12, 13, -1, -1, -1, -1);
    const v128_t fourth = wasm_i8x16_const(-1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, 11, 12, 13, 14);
    const v128_t low11 = wasm_i32x4_splat(2047), low10 = wasm_i32x4_splat(1023);
    const v128_t half11 = wasm_i32x4_splat(1024), half10 = wasm_i32x4_splat(512);
    const v128_t light = wasm_i32x4_splat(0x01000000);
    const auto times255 = [](v128_t field) { return wasm_i32x4_sub(wasm_i32x4_shl(field, 8), field); };
    std::int32_t i = 0;
    for (; i + 4 <= n; i += 4) {
        const v128_t word = wasm_v128_or(wasm_i8x16_swizzle(wasm_v128_load(in), first),
                                         wasm_i8x16_swizzle(wasm_v128_load(in + 4), fourth));
        const v128_t z = wasm_v128_and(word, low11);
        const v128_t y = wasm_v128_and(wasm_u32x4_shr(word, 11), low10);
        const v128_t x = wasm_u32x4_shr(word, 21);
        const v128_t bx = wasm_u32x4_shr(wasm_i32x4_add(times255(x), half11), 11);
        const v128_t by = wasm_u32x4_shr(wasm_i32x4_add(times255(y), half10), 10);
        const v128_t bz = wasm_u32x4_shr(wasm_i32x4_add(times255(z), half11), 11);
        wasm_v128_store(
            out, wasm_v128_or(wasm_v128_or(bx, wasm_i32x4_shl(by, 8)), wasm_v128_or(wasm_i32x4_shl(bz, 16), light)));
        in += 4 * PACKED_VERTEX_SIZE;
        out += 4 * MD2_VERTEX_SIZE;
    }
    return i;
}

}  // namespace
#endif

bool vertex_kernel_available(VertexKernel kernel) {
    switch (kernel) {
        case VertexKernel::Scalar: return true;
#ifdef VELMORA_X86_64
        case VertexKernel::Sse2: return true;
        case VertexKernel::Avx2: return x86_features().avx2;
        case VertexKernel::Avx512: return x86_features().avx512;
#else
        case VertexKernel::Sse2:
        case VertexKernel::Avx2:
        case VertexKernel::Avx512: return false;
#endif
#ifdef VELMORA_NEON
        case VertexKernel::Neon: return true;
#else
        case VertexKernel::Neon: return false;
#endif
#ifdef VELMORA_WASM_SIMD
        case VertexKernel::WasmSimd: return true;
#else
        case VertexKernel::WasmSimd: return false;
#endif
    }
    return false;
}

VertexKernel best_vertex_kernel() {
    for (VertexKernel kernel :
         {VertexKernel::Avx512, VertexKernel::Avx2, VertexKernel::Sse2, VertexKernel::Neon, VertexKernel::WasmSimd})
        if (vertex_kernel_available(kernel)) return kernel;
    return VertexKernel::Scalar;
}

VertexKernel fastest_vertex_kernel() {
    static const VertexKernel kernel = best_vertex_kernel();  // the processor does not change under the process
    return kernel;
}

// kernel goes unread where the processor has no vector form
void convert_packed_vertices(const std::uint8_t* in, std::uint8_t* out, std::int32_t n,
                             [[maybe_unused]] VertexKernel kernel) {
    // The vector forms compute by the same integer formula as convert_vertex, on lanes that
    // are little-endian as the MD2 bytes are; the scalar loop takes what they leave.
    if (n <= 0) return;  // no form may step back from where the vertices start
    std::int32_t i = 0;
#ifdef VELMORA_X86_64
    if (kernel == VertexKernel::Avx512) i = convert_vertices_avx512(in, out, n);
    if (kernel == VertexKernel::Avx2) i = convert_vertices_avx2(in, out, n);
    if (kernel == VertexKernel::Sse2) i = convert_vertices_sse2(in, out, n);
#endif
#ifdef VELMORA_NEON
    if (kernel == VertexKernel::Neon) i = convert_vertices_neon(in, out, n);
#endif
#ifdef VELMORA_WASM_SIMD
    if (kernel == VertexKernel::WasmSimd) i = convert_vertices_wasm_simd(in, out, n);
#endif
    in += std::size_t(i) * PACKED_VERTEX_SIZE;
    out += std::size_t(i) * MD2_VERTEX_SIZE;
    for (; i < n; ++i) {
        const Md2Vertex v = convert_vertex(PackedVertex{load_u32_le(in)});
        out[0] = v.v[0];
        out[1] = v.v[1];
        out[2] = v.v[2];
        out[3] = v.lightnormalindex;
        in += PACKED_VERTEX_SIZE;
        out += MD2_VERTEX_SIZE;
    }
}

void convert_frame_header(const std::uint8_t* source, std::uint8_t* destination) {
    for (int axis = 0; axis < 3; ++axis)
        store_u32_le(destination + FRAME_SCALE + 4 * axis,
                     convert_scale(load_u32_le(source + FRAME_SCALE + 4 * axis), axis));
    // translate and name, bit for bit
    std::memcpy(destination + FRAME_TRANSLATE, source + FRAME_TRANSLATE, FRAME_HEADER_SIZE - FRAME_TRANSLATE);
}

void convert_frame(const std::uint8_t* source, std::uint8_t* destination, std::int32_t n) {
    convert_frame_header(source, destination);
    convert_packed_vertices(source + FRAME_HEADER_SIZE, destination + FRAME_HEADER_SIZE, n, fastest_vertex_kernel());
}

}  // namespace models
