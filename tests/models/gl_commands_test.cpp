#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <sstream>

#include "model_pieces.h"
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
    r.count =
        models::convert_gl_commands(source.data(), static_cast<std::int32_t>(words.size()), destination.data(), lines);
    for (std::size_t i = 0; i < words.size(); ++i) r.destination.push_back(get_u32(destination, 4 * i));
    r.written.assign(r.destination.begin(), r.destination.begin() + std::max(r.count, 0));
    r.console = console.str();
    return r;
}

constexpr std::uint32_t S0 = 0x3E800000, T0 = 0x3F000000, S1 = 0x7FA00001, T1 = 0xFFC00000, S2 = 0x00000001,
                        T2 = 0x80000000, S3 = 0x3F800000, T3 = 0x40000000, S4 = 0x7F800000, T4 = 0xFF800000,
                        W1 = 0x11111111, W2 = 0x22222222, W3 = 0x33333333, W4 = 0x44444444;
constexpr std::uint32_t MINUS(std::uint32_t n) { return ~n + 1; }

// A strip of three and a fan of two, whose unread words go and whose float words move as bits
// (a signalling NaN, infinities, a subnormal).
TEST(GlCommands, AStripAndAFanKeepTheirVerticesAlone) {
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
        w.push_back(k);               // vertex index
        w.push_back(0x40000000 + k);  // s
        w.push_back(0x50000000 + k);  // t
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
        Words in = command(1, 1);  // a valid command before the refused one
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

// A list that arrives in pieces of any size converts to the same words as the whole list,
// as the run feeds it: the words not yet converted move to the front and the next piece
// fills in behind them; the last piece carries the zero word behind the section.
Words convert_in_pieces(const Words& section, std::size_t capacity, std::string& console_text) {
    std::ostringstream console;
    std::istringstream no_input;
    models::StreamConsole lines(console, no_input);
    Bytes buffer(4 * (capacity + 1)), out(4 * capacity);
    models::GlCommandScratch scratch;
    Words result;
    std::size_t read = 0, held = 0;
    for (;;) {
        const std::size_t more = std::min(capacity - held, section.size() - read);
        for (std::size_t i = 0; i < more; ++i) put_u32(buffer, 4 * (held + i), section[read + i]);
        read += more;
        held += more;
        const bool last = read == section.size();
        if (last) put_u32(buffer, 4 * held, 0);
        const models::GlCommandPiece piece =
            models::convert_gl_command_piece(buffer.data(), last ? held + 1 : held, last, out.data(), scratch, lines);
        for (std::size_t i = 0; i < piece.words_written; ++i) result.push_back(get_u32(out, 4 * i));
        if (piece.closed) break;
        EXPECT_TRUE(last || piece.words_read > 0 || held < 3 + 3 * 3 + 1) << "a whole command made no progress";
        if (!last && piece.words_read == 0 && held == capacity) {
            ADD_FAILURE() << "stuck";
            break;
        }
        held -= piece.words_read;
        std::memmove(buffer.data(), buffer.data() + 4 * piece.words_read, 4 * held);
    }
    console_text = console.str();
    return result;
}

TEST(GlCommands, PiecesOfAnySizeGiveTheWholeList) {
    Words section;
    for (std::int32_t count : {3, -2, 1, -3, 2, 3, -1}) {
        const Words c = command(count, static_cast<std::uint32_t>(std::abs(count)));
        section.insert(section.end(), c.begin(), c.end());
    }
    Words refused = section;
    refused.push_back(1025);
    refused.insert(refused.end(), 5, 0x77777777);
    Words whole_section = section;
    whole_section.push_back(0);
    for (const Words* list : {&section, &refused}) {
        Words whole_input = *list;
        whole_input.push_back(0);
        const GlResult whole = convert_words(whole_input);
        // 13 words is the largest command of the list and the count word behind it
        for (std::size_t capacity = 13; capacity <= list->size() + 1; ++capacity) {
            std::string console;
            EXPECT_EQ(convert_in_pieces(*list, capacity, console), whole.written) << "pieces of " << capacity;
            EXPECT_EQ(console, whole.console) << "pieces of " << capacity;
        }
    }
    // and a list that runs past its section is refused however it is cut
    Words runaway = section;
    runaway.push_back(2);
    runaway.insert(runaway.end(), {W1, W2, 1, S0, T0});
    for (std::size_t capacity : {13u, 17u, 40u}) {
        std::string console;
        EXPECT_THROW(convert_in_pieces(runaway, capacity, console), models::EInvalidModel) << capacity;
    }
}

}  // namespace
