/*
 * Tests the frame step of the conversion. unpack_vertex splits a packed 32-bit position into 11,
 * 10 and 11 bits, and convert_vertex requantises it to MD2's three bytes plus a normal index.
 * convert_scale grows each float32 scale to match. convert_frame applies both to a frame,
 * converting the scale and vertices while copying the translate and name bits as they stand.
 * convert_packed_vertices runs the vertex loop in one of several processor kernels, each checked
 * against convert_vertex, and best_vertex_kernel picks among them.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>

#include "library_internals.h"
#include "models.h"
#include "test_support.h"

namespace {

using namespace test_support;

// Five packed input bytes, whose first four form the little-endian position word, and the expected
// x, y and z bytes and normal index.
struct VertexCase {
    std::uint8_t packed[5];
    std::uint8_t expected[4];
};
// Shows a case as its position word in hex, high byte first.
void PrintTo(const VertexCase& c, std::ostream* os) {
    *os << std::hex << int(c.packed[3]) << int(c.packed[2]) << int(c.packed[1]) << int(c.packed[0]);
}

// The scale grows by 2048/255 on x and z and by 1024/255 on y, so a byte is the field times
// 255/2048 or 255/1024, rounded. For example, 1000 gives 124.51 and so 125, 700 gives 174.32 and
// so 174, and 1500 gives 186.77 and so 187. The fields 1024 and 512 give exactly 127.5, which
// becomes 128. The normal index is 1 in every case here.
const VertexCase VERTEX_CASES[] = {
    {{0xDC, 0xE5, 0x15, 0x7D, 0x00}, {125, 174, 187, 1}},  // 1000, 700, 1500
    {{0xDC, 0xE5, 0x15, 0x7D, 0xFF}, {125, 174, 187, 1}},  // the fifth byte is never read
    {{0x05, 0x60, 0xE9, 0xFF, 0x12}, {255, 75, 1, 1}},     // 2047, 300, 5
    {{0x00, 0x04, 0x10, 0x80, 0x00}, {128, 128, 128, 1}},  // the ties, 127.5 each
    {{0x00, 0x00, 0x00, 0x00, 0x00}, {0, 0, 0, 1}},       {{0xFF, 0xFF, 0xFF, 0xFF, 0xFF}, {255, 255, 255, 1}},
};

class ConvertVertex : public ::testing::TestWithParam<VertexCase> {};

TEST_P(ConvertVertex, RequantisesToTheNearestByte) {
    const Bytes packed(GetParam().packed, GetParam().packed + 5);
    // Only the first four bytes form the word, so the fifth cannot change the result.
    const models::Md2Vertex v = models::convert_vertex(models::PackedVertex{get_u32(packed, 0)});
    const std::uint8_t got[4] = {v.v[0], v.v[1], v.v[2], v.lightnormalindex};
    EXPECT_EQ(0, std::memcmp(got, GetParam().expected, 4));
}

INSTANTIATE_TEST_SUITE_P(PositionWords, ConvertVertex, ::testing::ValuesIn(VERTEX_CASES));

TEST(UnpackVertex, SplitsElevenTenEleven) {
    // x is the top 11 bits (0x7D15E5DC >> 21 = 1000), y is the next 10 (700), and z is the low 11
    // (0x5DC = 1500).
    const models::UnpackedVertex f = models::unpack_vertex(0x7D15E5DC);
    EXPECT_EQ(f.x, 1000);
    EXPECT_EQ(f.y, 700);
    EXPECT_EQ(f.z, 1500);
    const models::UnpackedVertex top = models::unpack_vertex(0xFFFFFFFF);
    EXPECT_EQ(top.x, 2047);
    EXPECT_EQ(top.y, 1023);
    EXPECT_EQ(top.z, 2047);
}

// convert_scale takes and returns float bits as uint32 words, so these helpers move a float in and
// out by its bits.
std::uint32_t scale_of(float component, int axis) { return models::convert_scale(float_bits(component), axis); }
float as_float(std::uint32_t bits) {
    float f;
    std::memcpy(&f, &bits, 4);
    return f;
}

TEST(ConvertScale, TheNearestFloat32OfEachProduct) {
    // (1, 1, 1) and (0.5, 0.25, 2): the float32 nearest each figure
    EXPECT_EQ(as_float(scale_of(1.0f, 0)), 8.03137302f);
    EXPECT_EQ(as_float(scale_of(1.0f, 1)), 4.01568651f);
    EXPECT_EQ(as_float(scale_of(1.0f, 2)), 8.03137302f);
    EXPECT_EQ(as_float(scale_of(0.5f, 0)), 4.01568651f);
    EXPECT_EQ(as_float(scale_of(0.25f, 1)), 1.00392163f);
    EXPECT_EQ(as_float(scale_of(2.0f, 2)), 16.062746f);
}

TEST(ConvertScale, SignsZerosInfinitiesAndNaNs) {
    // Zeros keep their sign, infinities and quiet NaNs come back with the same bits, and
    // signalling NaNs are refused with EInvalidOp.
    EXPECT_EQ(scale_of(0.0f, 0), 0x00000000u);
    EXPECT_EQ(scale_of(-0.0f, 1), 0x80000000u);
    EXPECT_LT(as_float(scale_of(-3.0f, 2)), 0.0f);
    EXPECT_EQ(models::convert_scale(0x7F800000u, 0), 0x7F800000u);
    EXPECT_EQ(models::convert_scale(0xFF800000u, 1), 0xFF800000u);
    for (std::uint32_t quiet : {0x7FC00000u, 0x7FC12345u, 0xFFFFFFFFu})
        EXPECT_EQ(models::convert_scale(quiet, 2), quiet) << std::hex << quiet;
    for (std::uint32_t signalling : {0x7F800001u, 0x7FA00000u, 0xFFBFFFFFu})
        EXPECT_THROW(models::convert_scale(signalling, 0), models::EInvalidOp) << std::hex << signalling;
    // the smallest subnormal times 8.03 is a subnormal, not an error
    EXPECT_EQ(models::convert_scale(1u, 0), 8u);
}

TEST(ConvertScale, OverflowStartsWhereTheFloat32RangeEnds) {
    // x and z fail from 4.23691424e37, y from 8.47382847e37; the value below still converts
    const float x_limit = 4.23691424e37f, y_limit = 8.47382847e37f;
    for (int axis : {0, 2}) {
        EXPECT_THROW(scale_of(x_limit, axis), models::EOverflow);
        EXPECT_THROW(scale_of(-x_limit, axis), models::EOverflow);
        EXPECT_EQ(as_float(scale_of(std::nextafter(x_limit, 0.0f), axis)), std::numeric_limits<float>::max());
    }
    EXPECT_NO_THROW(scale_of(x_limit, 1));
    EXPECT_THROW(scale_of(y_limit, 1), models::EOverflow);
    EXPECT_EQ(as_float(scale_of(std::nextafter(y_limit, 0.0f), 1)), std::numeric_limits<float>::max());
    try {
        scale_of(x_limit, 0);
    } catch (const models::EOverflow& e) {
        EXPECT_STREQ(e.what(), "Floating point overflow");
    }
}

// Byte offsets of the scale and translate triples in a frame, and the 40-byte frame header length
// that the checks below rely on.
constexpr std::size_t SCALE = models::FRAME_SCALE, TRANSLATE = models::FRAME_TRANSLATE;
constexpr std::size_t FRAME_HEADER = models::FRAME_HEADER_SIZE;

// The sample frame: scale (1, 0.25, -2), a translate of bits that are only moved, a name with
// bytes behind its end, and n vertices at 1000, 700, 1500 whose fifth bytes count up.
Bytes sample_frame(std::int32_t n) {
    // std::max makes a negative n give a frame with the header alone.
    Bytes f(FRAME_HEADER + models::PACKED_VERTEX_SIZE * static_cast<std::size_t>(std::max(n, 0)), 0);
    put_u32(f, SCALE + 0, float_bits(1.0f));
    put_u32(f, SCALE + 4, float_bits(0.25f));
    put_u32(f, SCALE + 8, float_bits(-2.0f));
    put_u32(f, TRANSLATE + 0, 0x7FA00001);  // a signalling NaN in translate is only moved
    put_u32(f, TRANSLATE + 4, 0xFFFFFFFF);
    put_u32(f, TRANSLATE + 8, float_bits(1.5f));
    // A NUL with bytes after it shows that the name is copied as bytes, not as a string.
    std::memcpy(&f[models::FRAME_NAME], "run1\0tail bytes!", 16);
    for (std::int32_t i = 0; i < n; ++i) {
        const std::size_t vertex = FRAME_HEADER + models::PACKED_VERTEX_SIZE * static_cast<std::size_t>(i);
        put_u32(f, vertex, 0x7D15E5DC);
        // The fifth bytes differ from vertex to vertex, so a conversion that used them would give
        // vertices that differ.
        f[vertex + 4] = static_cast<std::uint8_t>(i);
    }
    return f;
}

TEST(ConvertFrame, HeaderConvertedAndVerticesRequantised) {
    const Bytes source = sample_frame(3);
    // 40 bytes for the header, 12 for three vertices, and 8 of 0xEE that must stay untouched.
    Bytes destination(60, 0xEE);
    models::convert_frame(source.data(), destination.data(), 3);
    EXPECT_EQ(as_float(get_u32(destination, SCALE + 0)), 8.03137302f);
    EXPECT_EQ(as_float(get_u32(destination, SCALE + 4)), 1.00392163f);
    // On z, -2 x 2048/255 keeps its sign.
    EXPECT_EQ(as_float(get_u32(destination, SCALE + 8)), -16.062746f);
    EXPECT_EQ(0, std::memcmp(&destination[TRANSLATE], &source[TRANSLATE], FRAME_HEADER - TRANSLATE))
        << "translate and name as bits";
    for (std::size_t i = 0; i < 3; ++i)
        EXPECT_EQ(get_u32(destination, FRAME_HEADER + models::MD2_VERTEX_SIZE * i), 0x01BBAE7Du);
    EXPECT_EQ(destination[FRAME_HEADER + 3 * models::MD2_VERTEX_SIZE], 0xEE) << "exactly 40 + 4n bytes are written";
}

TEST(ConvertFrame, ZeroOrNegativeCountConvertsTheHeaderAlone) {
    // Zero, negative and least-int32 counts all write the 40-byte header and nothing after it.
    for (std::int32_t n : {0, -1, -2147483647 - 1}) {
        const Bytes source = sample_frame(0);
        Bytes destination(44, 0xEE);
        models::convert_frame(source.data(), destination.data(), n);
        EXPECT_EQ(as_float(get_u32(destination, SCALE)), 8.03137302f);
        EXPECT_EQ(get_u32(destination, FRAME_HEADER), 0xEEEEEEEEu);
    }
}

TEST(ConvertFrame, ASignallingNaNScaleStopsTheConversion) {
    Bytes source = sample_frame(1);
    // Bits 0x7F800001 put a signalling NaN in the y scale.
    put_u32(source, SCALE + 4, 0x7F800001);
    Bytes destination(44);
    EXPECT_THROW(models::convert_frame(source.data(), destination.data(), 1), models::EInvalidOp);
}

}  // namespace

namespace {

// Each form of the vertex loop, on every count up to a few vector widths, against
// convert_vertex: the tails and the fifth bytes are where a vector form goes wrong.
TEST(ConvertPackedVertices, EveryKernelAgreesWithConvertVertex) {
    // A 64-bit linear congruential generator whose top 32 bits fill the packed bytes, seeded so
    // every run sees the same data.
    std::uint64_t state = 12345;
    const auto next = [&] { return static_cast<std::uint32_t>((state = state * 6364136223846793005ULL + 1) >> 32); };
    for (auto kernel : {models::VertexKernel::Scalar, models::VertexKernel::Sse2, models::VertexKernel::Avx2,
                        models::VertexKernel::Avx512, models::VertexKernel::Neon, models::VertexKernel::WasmSimd}) {
        // Kernels not available here are skipped.
        if (!models::vertex_kernel_available(kernel)) continue;
        // Counts from 0 to 41 give each kernel whole vector blocks and tails of many lengths.
        for (std::int32_t n = 0; n <= 41; ++n) {
            Bytes packed(5 * static_cast<std::size_t>(n));
            for (auto& b : packed) b = static_cast<std::uint8_t>(next());
            // 8 bytes of 0xEE past the 4n output bytes catch any write beyond them.
            Bytes out(4 * static_cast<std::size_t>(n) + 8, 0xEE);
            models::convert_packed_vertices(packed.data(), out.data(), n, kernel);
            for (std::int32_t i = 0; i < n; ++i) {
                const models::Md2Vertex v =
                    models::convert_vertex(models::PackedVertex{get_u32(packed, 5 * static_cast<std::size_t>(i))});
                const Bytes expected = {v.v[0], v.v[1], v.v[2], v.lightnormalindex};
                const auto at = out.begin() + 4 * i;
                ASSERT_EQ(Bytes(at, at + 4), expected) << "kernel " << int(kernel) << " n " << n << " vertex " << i;
            }
            EXPECT_EQ(get_u32(out, 4 * static_cast<std::size_t>(n)), 0xEEEEEEEEu) << "nothing written behind";
        }
    }
}

// Each processor family's vector form is built in and chosen: a build condition that left it
// out would pass every other test on the scalar loop alone.
TEST(ConvertPackedVertices, TheProcessorsVectorFormIsChosen) {
    // On x86-64 the choice must be the widest of AVX-512, AVX2 and SSE2 that
    // vertex_kernel_available reports, and NEON is never available. On little-endian AArch64 the
    // choice is NEON. Elsewhere it is the scalar loop.
    const models::VertexKernel best = models::best_vertex_kernel();
#if defined(__x86_64__)
    EXPECT_TRUE(best == models::VertexKernel::Avx512 || best == models::VertexKernel::Avx2 ||
                best == models::VertexKernel::Sse2)
        << int(best);
    // the widest form the processor has
    const models::VertexKernel widest =
        models::vertex_kernel_available(models::VertexKernel::Avx512) ? models::VertexKernel::Avx512
        : models::vertex_kernel_available(models::VertexKernel::Avx2) ? models::VertexKernel::Avx2
                                                                      : models::VertexKernel::Sse2;
    EXPECT_EQ(best, widest);
    EXPECT_FALSE(models::vertex_kernel_available(models::VertexKernel::Neon));
#elif defined(__aarch64__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
    EXPECT_EQ(best, models::VertexKernel::Neon);
    EXPECT_FALSE(models::vertex_kernel_available(models::VertexKernel::Sse2));
#else
    EXPECT_EQ(best, models::VertexKernel::Scalar);
#endif
}

}  // namespace
