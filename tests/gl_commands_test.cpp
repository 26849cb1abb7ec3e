#include <gtest/gtest.h>

#include <sstream>

#include "models.h"
#include "test_support.h"

namespace {

using namespace test_support;
using Words = std::vector<std::uint32_t>;

struct GlResult {
    std::int32_t count;
    Words written;  // the destination words the routine wrote, up to count
    Words destination;
    std::string console;
};

// Runs the conversion over words as the run supplies them, into a destination of the same
// length filled with a marker, so that words it did not write show.
GlResult convert_words(const Words& words) {
    constexpr std::uint32_t UNWRITTEN = 0xDEADBEEF;
    Bytes source(4 * words.size());
    for (std::size_t i = 0; i < words.size(); ++i) put_u32(source, 4 * i, words[i]);
    Bytes destination(source.size());
    for (std::size_t i = 0; i < words.size(); ++i) put_u32(destination, 4 * i, UNWRITTEN);
    std::ostringstream console;
    std::istringstream no_input;
    models::StreamConsole lines(console, no_input);
    GlResult r{};
    r.count = models::convert_gl_commands(source.data(), static_cast<std::int32_t>(words.size()),
                                          destination.data(), lines);
    for (std::size_t i = 0; i < words.size(); ++i) r.destination.push_back(get_u32(destination, 4 * i));
    r.written.assign(r.destination.begin(), r.destination.begin() + std::max(r.count, 0));
    r.console = console.str();
    return r;
}

constexpr std::uint32_t S0 = 0x3E800000, T0 = 0x3F000000, S1 = 0x7FA00001, T1 = 0xFFC00000,
                        S2 = 0x00000001, T2 = 0x80000000, S3 = 0x3F800000, T3 = 0x40000000,
                        S4 = 0x7F800000, T4 = 0xFF800000, W1 = 0x11111111, W2 = 0x22222222,
                        W3 = 0x33333333, W4 = 0x44444444;
constexpr std::uint32_t MINUS(std::uint32_t n) { return ~n + 1; }

TEST(GlCommands, TheWorkedExample) {
    const Words in = {3, W1, W2, 7, S0, T0, 8, S1, T1, 9, S2, T2, MINUS(2), W3, W4, 4, S3, T3, 5, S4, T4, 0};
    const GlResult r = convert_words(in);
    EXPECT_EQ(r.count, 18);
    EXPECT_EQ(r.written, (Words{3, S0, T0, 7, S1, T1, 8, S2, T2, 9, MINUS(2), S3, T3, 4, S4, T4, 5, 0}));
    EXPECT_EQ(r.destination[18], 0xDEADBEEF) << "no word behind the list is touched";
    EXPECT_EQ(r.console, "");
}

TEST(GlCommands, ListsThatEndAtTheirSectionEnd) {
    // only the closing 0; the run's appended 0 for an empty section; a full section
    EXPECT_EQ(convert_words({0}).written, Words{0});
    EXPECT_EQ(convert_words({0, 5, 1, 2}).written, Words{0}) << "words behind the 0 are never read";
    const GlResult full = convert_words({1, W1, W2, 42, S0, T0, /* appended */ 0});
    EXPECT_EQ(full.count, 5);
    EXPECT_EQ(full.written, (Words{1, S0, T0, 42, 0}));
}

Words command(std::int32_t count, std::uint32_t vertices) {
    Words w = {static_cast<std::uint32_t>(count), W1, W2};
    for (std::uint32_t k = 0; k < vertices; ++k) {
        w.push_back(k);              // vertex index
        w.push_back(0x40000000 + k); // s
        w.push_back(0x50000000 + k); // t
    }
    return w;
}

TEST(GlCommands, ACommandOfTheVertexLimitIsConvertedWhole) {
    for (std::int32_t count : {1024, -1024}) {
        Words in = command(count, 1024);
        in.push_back(0);
        const GlResult r = convert_words(in);
        ASSERT_EQ(r.count, 3074);  // count, 3072 vertex words, closing 0
        EXPECT_EQ(r.written[0], static_cast<std::uint32_t>(count));
        EXPECT_EQ(r.written[1 + 3 * 1023], 0x40000000u + 1023);
        EXPECT_EQ(r.written[3 + 3 * 1023], 1023u);
        EXPECT_EQ(r.written[3073], 0u);
        EXPECT_EQ(r.console, "");
    }
}

TEST(GlCommands, ACommandAboveTheLimitIsRefusedWithAClosingZero) {
    for (std::int32_t count : {1025, -1025, -2147483647 - 1, 2147483647}) {
        SCOPED_TRACE(count);
        Words in = command(1, 1);  // a sound command before the refused one
        in.push_back(static_cast<std::uint32_t>(count));
        in.resize(in.size() + 40, 0x99999999);  // not read: the vertices are never looked at
        in.push_back(0);
        const GlResult r = convert_words(in);
        EXPECT_EQ(r.console, "To many vertices\n");
        EXPECT_EQ(r.count, 5);
        EXPECT_EQ(r.written, (Words{1, 0x40000000, 0x50000000, 0, 0}));
        EXPECT_EQ(r.destination[5], 0xDEADBEEF);
    }
}

TEST(GlCommands, AListThatRunsPastItsSectionIsRefused) {
    const Words cases[] = {
        {2, W1, W2, 1, S0, T0, 0},  // the second vertex is missing
        {1, W1, W2, 1, S0, T0},     // no word left for the next count
        {1, W1},                    // the two unread words run past the end
        {1023, 0},
    };
    for (const Words& in : cases) {
        try {
            convert_words(in);
            FAIL() << "accepted a list of " << in.size() << " words";
        } catch (const models::EInvalidModel& e) {
            EXPECT_STREQ(e.what(), "Invalid model: the GL command list runs past its section");
        }
    }
}

TEST(GlCommands, ResultIsOnePlusTheCommandSizes) {
    Words in;
    std::int32_t expected = 1;
    for (std::int32_t count : {3, -4, 5, -1, 1, 7}) {
        const Words c = command(count, static_cast<std::uint32_t>(std::abs(count)));
        in.insert(in.end(), c.begin(), c.end());
        expected += 1 + 3 * std::abs(count);
    }
    in.push_back(0);
    EXPECT_EQ(convert_words(in).count, expected);
}

}  // namespace
