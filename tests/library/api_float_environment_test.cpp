// The public interface under the caller's floating-point environment: rounding, flushing and
// traps that the program linking the library has set change no byte and no error.
#include <gtest/gtest.h>

#include <algorithm>
#include <cfenv>
#include <cmath>
#include <cstring>
#include <limits>
#include <new>
#include <string>
#include <utility>
#include <vector>

#include "velmora/velmora.hpp"

#if defined(__SSE2__) && (defined(__x86_64__) || defined(__i386__))
#include <xmmintrin.h>
#define VELMORA_TEST_MXCSR 1
#endif

#include "api_fixtures.h"
#include "byte_order.h"
#include "driver.h"
#include "model_maker.h"
#include "test_support.h"

namespace {

using namespace test_support;
using namespace api_fixtures;

// The caller's floating-point environment: whatever rounding, flushing or traps the program
// that links the library has set (a -ffast-math program flushes subnormals), a conversion gives
// the same bytes and errors, and leaves the environment as it found it.

// Version-2 scales whose float products another environment changes: 1.0, which each directed
// rounding takes to another float32 (41008080 toward zero), subnormals, which flushing makes 0,
// and the largest components that still convert, which rounding toward zero once let pass.
Bytes scales_model() {
    Bytes b = three_vertex_model(2);
    const float x_limit = 4.23691424e37f, y_limit = 8.47382847e37f;
    const std::uint32_t scales[2][3] = {
        {float_bits(1.0f), 0x00000001u, 0x000FFFFFu},
        {float_bits(-3.0e-39f), float_bits(std::nextafter(y_limit, 0.0f)), float_bits(-std::nextafter(x_limit, 0.0f))}};
    for (std::size_t f = 0; f < 2; ++f)
        for (std::size_t axis = 0; axis < 3; ++axis) put_u32(b, frame_scale_at(b, f, axis), scales[f][axis]);
    return b;
}
Bytes overflowing_model() {
    Bytes b = three_vertex_model(2);
    put_u32(b, frame_scale_at(b, 1, 0), float_bits(4.23691424e37f));  // the second frame's x: the least that overflows
    return b;
}

// What a program sets of its environment, where the processor and its library have it.
struct ControlState {
    int rounding = 0;
    std::uint64_t processor = 0;  // MXCSR's or FPCR's control bits, its flags left out
    int traps = 0;
    bool operator==(const ControlState& o) const {
        return rounding == o.rounding && processor == o.processor && traps == o.traps;
    }
};
ControlState control_state() {
    ControlState state;
    state.rounding = std::fegetround();
#if defined(VELMORA_TEST_MXCSR)
    state.processor = _mm_getcsr() & ~0x3Fu;
#elif defined(__aarch64__)
    std::uint64_t fpcr = 0;
    __asm__ volatile("mrs %0, fpcr" : "=r"(fpcr));
    state.processor = fpcr;
#endif
#if defined(__GLIBC__)
    state.traps = fegetexcept();
#endif
    return state;
}

struct FloatEnvironment {
    const char* name;
    bool (*set)();  // false where there is no such setting
};
void PrintTo(const FloatEnvironment& e, std::ostream* os) { *os << e.name; }

bool processor_bits(std::uint64_t bits) {
#if defined(VELMORA_TEST_MXCSR)
    _mm_setcsr(_mm_getcsr() | static_cast<unsigned>(bits));
    return true;
#elif defined(__aarch64__)
    std::uint64_t fpcr = 0;
    __asm__ volatile("mrs %0, fpcr" : "=r"(fpcr));
    fpcr |= bits;
    __asm__ volatile("msr fpcr, %0" : : "r"(fpcr));
    return true;
#else
    (void)bits;
    return false;
#endif
}

#if defined(VELMORA_TEST_MXCSR)
constexpr std::uint64_t FLUSH_TO_ZERO = 0x8000, DENORMALS_ARE_ZERO = 0x0040;
#elif defined(__aarch64__)
constexpr std::uint64_t FLUSH_TO_ZERO = std::uint64_t{1} << 24, DENORMALS_ARE_ZERO = 0;  // FZ flushes both ways
#else
constexpr std::uint64_t FLUSH_TO_ZERO = 0, DENORMALS_ARE_ZERO = 0;
#endif

const FloatEnvironment FLOAT_ENVIRONMENTS[] = {
    {"to nearest", [] { return std::fesetround(FE_TONEAREST) == 0; }},
    {"toward zero", [] { return std::fesetround(FE_TOWARDZERO) == 0; }},
    {"upward", [] { return std::fesetround(FE_UPWARD) == 0; }},
    {"downward", [] { return std::fesetround(FE_DOWNWARD) == 0; }},
    {"flush to zero", [] { return FLUSH_TO_ZERO != 0 && processor_bits(FLUSH_TO_ZERO); }},
    {"denormals are zero", [] { return DENORMALS_ARE_ZERO != 0 && processor_bits(DENORMALS_ARE_ZERO); }},
    {"flush to zero, denormals are zero and toward zero",
     [] {
         return FLUSH_TO_ZERO != 0 && processor_bits(FLUSH_TO_ZERO | DENORMALS_ARE_ZERO) &&
                std::fesetround(FE_TOWARDZERO) == 0;
     }},
    {"every exception a trap",
     [] {
#if defined(__GLIBC__)
         return feenableexcept(FE_ALL_EXCEPT) != -1 && fegetexcept() == FE_ALL_EXCEPT;
#else
         return false;
#endif
     }},
};

class CallerFloatEnvironment : public ::testing::TestWithParam<FloatEnvironment> {};

TEST_P(CallerFloatEnvironment, GivesTheSameBytesAndErrorsAndLeavesItAsItWas) {
    const Bytes scales = scales_model(), overflowing = overflowing_model();
    Context context;
    const Outcome expected = into_buffer(context.c, scales);
    ASSERT_EQ(expected.status, VELMORA_OK);
    const std::size_t frame = static_cast<std::size_t>(test_support::md2_word(expected.md2, "ofs_frames"));
    EXPECT_EQ(models::load_u32_le(expected.md2.data() + frame + models::FRAME_SCALE), 0x41008081u)
        << "1.0 times 2048/255";
    EXPECT_EQ(models::load_u32_le(expected.md2.data() + frame + models::FRAME_SCALE + 4), 0x00000004u)
        << "the least subnormal times 1024/255";

    std::fenv_t saved;
    ASSERT_EQ(std::fegetenv(&saved), 0);
    if (!GetParam().set()) {
        std::fesetenv(&saved);
        GTEST_SKIP() << "this processor or its library has no such setting";
    }
    // Nothing but the library's calls while the environment is the caller's.
    const ControlState set = control_state();
    const Outcome converted = into_buffer(context.c, scales);
    const ControlState after_converting = control_state();
    Callbacks callbacks;
    const Outcome streamed = through_callbacks(context.c, scales, callbacks);
    const Outcome refused = into_buffer(context.c, overflowing);
    const ControlState after_refusing = control_state();
    std::fesetenv(&saved);

    EXPECT_EQ(converted.status, VELMORA_OK);
    EXPECT_EQ(converted.md2, expected.md2);
    EXPECT_EQ(streamed.status, VELMORA_OK);
    EXPECT_EQ(streamed.md2, expected.md2);
    EXPECT_EQ(refused.status, VELMORA_ERROR_OVERFLOW) << "a failure is never a success";
    EXPECT_EQ(refused.message, "Floating point overflow");
    EXPECT_EQ(refused.size, 0u);
    EXPECT_TRUE(after_converting == set) << "the environment as the caller set it";
    EXPECT_TRUE(after_refusing == set);
}

INSTANTIATE_TEST_SUITE_P(Settings, CallerFloatEnvironment, ::testing::ValuesIn(FLOAT_ENVIRONMENTS));

}  // namespace
