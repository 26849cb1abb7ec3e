// The public interface, velmora/velmora.h, as a program that links the library uses it: the
// probe, conversions of both versions from bytes and through callbacks to the program's own
// bytes, the buffer and the order of the writes, and memory that runs out. The errors, the
// warnings and the console lines, and the caller's floating-point environment have files of
// their own beside this one.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <limits>
#include <new>
#include <string>
#include <utility>
#include <vector>

#include "velmora/velmora.hpp"

#include "api_fixtures.h"
#include "byte_order.h"
#include "driver.h"
#include "model_maker.h"
#include "test_support.h"

namespace {

using namespace test_support;
using namespace api_fixtures;

// ---------------------------------------------------------------------------------------
// The probe and the version.

struct ProbeCase {
    const char* name;
    Bytes bytes;
    velmora_status status;
    std::int32_t version;
};
void PrintTo(const ProbeCase& c, std::ostream* os) { *os << c.name; }

Bytes first_bytes(Bytes b, std::size_t n) {
    b.resize(n);
    return b;
}

const ProbeCase PROBE_CASES[] = {
    {"version 1", three_vertex_model(1), VELMORA_OK, 1},
    {"version 2", three_vertex_model(2), VELMORA_OK, 2},
    {"version 7, as it stands", with_version(7), VELMORA_OK, 7},
    {"version -1, as it stands", with_version(-1), VELMORA_OK, -1},
    {"a header alone", first_bytes(three_vertex_model(2), models::DKM_HEADER_SIZE), VELMORA_OK, 2},
    {"one byte short of a header", first_bytes(three_vertex_model(2), 79), VELMORA_ERROR_TRUNCATED, 0},
    {"nothing", Bytes(), VELMORA_ERROR_TRUNCATED, 0},
};

class Probe : public ::testing::TestWithParam<ProbeCase> {};

TEST_P(Probe, GivesTheVersionWordOfAWholeHeader) {
    const ProbeCase& c = GetParam();
    std::int32_t version = 0;
    EXPECT_EQ(velmora_probe(c.bytes.data(), c.bytes.size(), &version), c.status);
    if (c.status == VELMORA_OK) {
        EXPECT_EQ(version, c.version);
        EXPECT_EQ(velmora::probe(c.bytes.data(), c.bytes.size()), c.version);
    } else {
        try {
            velmora::probe(c.bytes.data(), c.bytes.size());
            FAIL() << "no error";
        } catch (const velmora::EInOutError& e) {
            EXPECT_EQ(e.code(), 100);
            EXPECT_STREQ(e.what(), "Read beyond end of file");
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Bytes, Probe, ::testing::ValuesIn(PROBE_CASES));

TEST(Probe, ANullPointerIsAnArgumentError) {
    std::int32_t version = 0;
    EXPECT_EQ(velmora_probe(nullptr, 80, &version), VELMORA_ERROR_ARGUMENT);
    const Bytes b = three_vertex_model(1);
    EXPECT_EQ(velmora_probe(b.data(), b.size(), nullptr), VELMORA_ERROR_ARGUMENT);
}

TEST(Version, TheLibraryIsTheHeadersVersion) {
    EXPECT_EQ(velmora_version_number(), static_cast<unsigned>(VELMORA_VERSION_NUMBER));
    EXPECT_STREQ(velmora_version_string(), VELMORA_VERSION_STRING);
    EXPECT_EQ(VELMORA_VERSION_NUMBER,
              VELMORA_VERSION_MAJOR * 10000 + VELMORA_VERSION_MINOR * 100 + VELMORA_VERSION_PATCH);
    EXPECT_EQ(velmora::version(), std::to_string(VELMORA_VERSION_MAJOR) + "." + std::to_string(VELMORA_VERSION_MINOR) +
                                      "." + std::to_string(VELMORA_VERSION_PATCH));
}

// ---------------------------------------------------------------------------------------
// Conversions: the program's bytes, by every way in and out.

class Conversion : public ::testing::TestWithParam<ModelCase> {};

TEST_P(Conversion, EveryWayInAndOutGivesTheProgramsBytes) {
    const ModelCase& c = GetParam();
    const Bytes expected = convert(c.dkm, settings_of(c.skin)).md2;
    ASSERT_FALSE(expected.empty());
    Context context;

    const Outcome buffer = into_buffer(context.c, c.dkm, c.skin);
    EXPECT_EQ(buffer.status, VELMORA_OK) << buffer.message;
    EXPECT_EQ(buffer.size, expected.size());
    EXPECT_EQ(buffer.md2, expected);
    EXPECT_EQ(buffer.message, "");
    EXPECT_GE(velmora_output_bound(c.dkm.data(), c.dkm.size()), expected.size());

    Callbacks callbacks;
    const Outcome stream = through_callbacks(context.c, c.dkm, callbacks, c.skin);
    EXPECT_EQ(stream.status, VELMORA_OK) << stream.message;
    EXPECT_EQ(stream.size, expected.size());
    EXPECT_EQ(stream.md2, expected);
    // Each byte once, and the header after everything else.
    std::vector<std::pair<std::uint64_t, std::size_t>> pieces = callbacks.written;
    ASSERT_FALSE(pieces.empty());
    EXPECT_EQ(pieces.back(), (std::pair<std::uint64_t, std::size_t>{0, 68}));
    std::sort(pieces.begin(), pieces.end());
    std::uint64_t end = 0;
    for (const auto& [offset, size] : pieces) {
        EXPECT_EQ(offset, end) << "a gap or an overlap";
        end = offset + size;
    }
    EXPECT_EQ(end, expected.size());

    velmora::Context cpp;
    const velmora::Skin skin{c.skin.width, c.skin.height, c.skin.name};
    EXPECT_EQ(cpp.convert(c.dkm.data(), c.dkm.size(), skin), expected);
    Bytes written;
    const std::uint64_t size = cpp.convert(
        c.dkm.size(), [&](std::uint64_t offset, void* to, std::size_t n) { std::memcpy(to, c.dkm.data() + offset, n); },
        [&](std::uint64_t offset, const void* from, std::size_t n) {
            if (written.size() < offset + n) written.resize(offset + n);
            std::memcpy(written.data() + offset, from, n);
        },
        skin);
    EXPECT_EQ(size, expected.size());
    EXPECT_EQ(written, expected);
}

INSTANTIATE_TEST_SUITE_P(Models, Conversion, ::testing::ValuesIn(model_cases()));

// A context carries nothing from one model to the next: one context, every model in turn and
// back again, failures between them, gives what a fresh one gives each time.
TEST(Conversion, AReusedContextGivesWhatAFreshOneGives) {
    const std::vector<ModelCase> cases = model_cases();
    Bytes broken = three_vertex_model(2);
    put_u32(broken, frame_scale_at(broken, 0, 0), float_bits(4.23691424e37f));  // the first frame's scale overflows
    Context reused;
    for (int round = 0; round < 2; ++round) {
        for (std::size_t i = 0; i < cases.size(); ++i) {
            const ModelCase& c = round == 0 ? cases[i] : cases[cases.size() - 1 - i];
            SCOPED_TRACE(c.name);
            Context fresh;
            const Outcome a = into_buffer(reused.c, c.dkm, c.skin);
            const Outcome b = into_buffer(fresh.c, c.dkm, c.skin);
            EXPECT_EQ(a.status, VELMORA_OK);
            EXPECT_EQ(a.md2, b.md2);
            EXPECT_EQ(a.warnings, b.warnings);
            EXPECT_EQ(into_buffer(reused.c, broken).status, VELMORA_ERROR_OVERFLOW);
        }
    }
}

TEST(Conversion, TheBoundIsZeroForBytesThatDoNotConvert) {
    Bytes b = three_vertex_model(1);
    EXPECT_EQ(velmora_output_bound(b.data(), 79), 0u);
    EXPECT_EQ(velmora_output_bound(nullptr, 80), 0u);
    set_dkm_word(b, "version", 3);
    EXPECT_EQ(velmora_output_bound(b.data(), b.size()), 0u);
    set_dkm_word(b, "version", 1);
    set_dkm_word(b, "num_tris", -1);
    EXPECT_EQ(velmora_output_bound(b.data(), b.size()), 0u);
    // The GL list at its longest: its section and the zero word behind it.
    const Bytes model = three_vertex_model(2);
    EXPECT_EQ(velmora_output_bound(model.data(), model.size()), 304u + 4 * (13 + 1 - 11));
}

TEST(Conversion, AHeaderThatLiesGetsNoLargerBoundThanItsBytes) {
    Bytes b = three_vertex_model(1);
    set_dkm_word(b, "num_glcmds", 500000000);  // 2 GB of GL commands in a file of 264 bytes
    set_dkm_word(b, "num_tris", 100000000);
    const std::size_t bound = velmora_output_bound(b.data(), b.size());
    EXPECT_GT(bound, 0u);
    EXPECT_LE(bound, 4 * b.size() + 136);
    Context context;
    EXPECT_EQ(into_buffer(context.c, b).status, VELMORA_ERROR_TRUNCATED);
}

// ---------------------------------------------------------------------------------------
// The buffer, the order of the writes, and the default skin name.

// A buffer too small says so, with the length the file needs, whatever part of the file it
// holds: none, the header alone, all but the last byte.
TEST(Conversion, ABufferOfTheFilesLengthSufficesAndAShorterOneGetsTheLengthItNeeds) {
    for (const Bytes& dkm : {model_maker::make_model(shape(2, 5, 100)), model_maker::make_model(shape(1, 3, 40, true)),
                             with_refused_command(1)}) {
        const std::size_t length = convert(dkm).md2.size();
        Context context;
        EXPECT_EQ(into_buffer(context.c, dkm, {}, length).status, VELMORA_OK);
        for (const std::size_t capacity : {length - 1, std::size_t{68}, std::size_t{1}, std::size_t{0}}) {
            SCOPED_TRACE(capacity);
            const Outcome short_one = into_buffer(context.c, dkm, {}, capacity);
            EXPECT_EQ(short_one.status, VELMORA_ERROR_BUFFER_TOO_SMALL);
            EXPECT_EQ(short_one.message, "The MD2 file needs " + std::to_string(length) + " bytes; the buffer holds " +
                                             std::to_string(capacity));
            EXPECT_EQ(short_one.number, 0);
            EXPECT_EQ(short_one.size, length);
            EXPECT_TRUE(short_one.warnings.empty());
        }
    }
    // A model that fails further on says that instead: the length would help nobody.
    Bytes broken = three_vertex_model(2);
    put_u32(broken, frame_scale_at(broken, 1, 0), float_bits(4.23691424e37f));
    Context context;
    const Outcome r = into_buffer(context.c, broken, {}, 100);
    EXPECT_EQ(r.status, VELMORA_ERROR_OVERFLOW);
    EXPECT_EQ(r.size, 0u);
}

// The file's buffer may not share a byte with the model: a conversion in place, or with the
// buffer a little after or before the model, would read bytes it has written already.
TEST(Conversion, ABufferThatOverlapsTheModelIsRefused) {
    const Bytes dkm = model_maker::make_model(shape(1, 4, 30, true));
    const Bytes expected = convert(dkm).md2;
    const std::size_t bound = velmora_output_bound(dkm.data(), dkm.size());
    const auto model_size = static_cast<std::ptrdiff_t>(dkm.size());
    const auto room = static_cast<std::ptrdiff_t>(bound);
    struct Case {
        std::ptrdiff_t at;  // where the buffer starts, from the model's first byte
        bool overlaps;
    };
    for (const Case& c : {Case{0, true}, Case{68, true}, Case{-200, true}, Case{model_size - 1, true},
                          Case{1 - room, true}, Case{model_size, false}, Case{-room, false}}) {
        SCOPED_TRACE(c.at);
        Bytes memory(2 * bound + dkm.size() + 2 * 4096);
        const std::ptrdiff_t model_at = room + 4096;
        std::copy(dkm.begin(), dkm.end(), memory.begin() + model_at);
        std::uint8_t* md2 = memory.data() + model_at + c.at;
        Context context;
        std::size_t size = 7;
        const velmora_status status =
            velmora_convert(context.c, memory.data() + model_at, dkm.size(), md2, bound, &size, 256, 256, nullptr);
        if (c.overlaps) {
            EXPECT_EQ(status, VELMORA_ERROR_ARGUMENT);
            EXPECT_STREQ(velmora_error_message(context.c),
                         "Invalid argument: the buffer for the MD2 file overlaps the model");
            EXPECT_EQ(size, 0u);
            EXPECT_TRUE(std::equal(dkm.begin(), dkm.end(), memory.begin() + model_at)) << "the model is untouched";
        } else {
            ASSERT_EQ(status, VELMORA_OK);
            EXPECT_EQ(Bytes(md2, md2 + size), expected);
        }
    }
}

// The streamed conversion in the file's order: the header first, each write where the last
// ended, the program's bytes, and for a model that does not convert, nothing written at all.
TEST(Conversion, InOrderTheWritesFollowTheFile) {
    for (const ModelCase& c : model_cases()) {
        SCOPED_TRACE(c.name);
        const Bytes expected = convert(c.dkm, settings_of(c.skin)).md2;
        Context context;
        Callbacks callbacks;
        callbacks.model = &c.dkm;
        std::uint64_t size = 0;
        ASSERT_EQ(
            velmora_convert_stream_in_order(context.c, &Callbacks::read, &callbacks, c.dkm.size(), &Callbacks::write,
                                            &callbacks, &size, c.skin.width, c.skin.height, c.skin.name),
            VELMORA_OK)
            << velmora_error_message(context.c);
        EXPECT_EQ(size, expected.size());
        EXPECT_EQ(callbacks.file, expected);
        ASSERT_FALSE(callbacks.written.empty());
        EXPECT_EQ(callbacks.written.front(), (std::pair<std::uint64_t, std::size_t>{0, 68}));
        std::uint64_t end = 0;
        for (const auto& [offset, n] : callbacks.written) {
            EXPECT_EQ(offset, end) << "out of order";
            end = offset + n;
        }
        // What the call reports is the conversion's, as from the other ways.
        const Warnings warnings = warnings_of(context.c);
        const std::size_t lines = velmora_console_line_count(context.c);
        EXPECT_EQ(into_buffer(context.c, c.dkm, c.skin).warnings, warnings);
        EXPECT_EQ(velmora_console_line_count(context.c), lines);

        velmora::Context cpp;
        Bytes written;
        const std::uint64_t cpp_size = cpp.convert_in_order(
            c.dkm.size(),
            [&](std::uint64_t offset, void* to, std::size_t n) { std::memcpy(to, c.dkm.data() + offset, n); },
            [&](std::uint64_t offset, const void* from, std::size_t n) {
                EXPECT_EQ(offset, written.size());
                written.insert(written.end(), static_cast<const std::uint8_t*>(from),
                               static_cast<const std::uint8_t*>(from) + n);
            },
            {c.skin.width, c.skin.height, c.skin.name});
        EXPECT_EQ(cpp_size, expected.size());
        EXPECT_EQ(written, expected);
    }
    for (const ErrorCase& e : ERROR_CASES) {
        SCOPED_TRACE(e.name);
        const Bytes dkm = e.model();
        Context context;
        Callbacks callbacks;
        callbacks.model = &dkm;
        std::uint64_t size = 7;
        EXPECT_EQ(velmora_convert_stream_in_order(context.c, &Callbacks::read, &callbacks, dkm.size(),
                                                  &Callbacks::write, &callbacks, &size, 256, 256, nullptr),
                  e.status);
        EXPECT_STREQ(velmora_error_message(context.c), e.message);
        EXPECT_EQ(callbacks.writes, 0);
        EXPECT_EQ(size, 0u);
    }
}

// A writer that fails at any write ends the conversion in order with its status, and no
// more is written.
TEST(Conversion, InOrderAWriterThatFailsEndsIt) {
    const Bytes dkm = model_maker::make_model(shape(2, 40, 2500));
    Context context;
    Callbacks whole;
    whole.model = &dkm;
    std::uint64_t size = 0;
    ASSERT_EQ(velmora_convert_stream_in_order(context.c, &Callbacks::read, &whole, dkm.size(), &Callbacks::write,
                                              &whole, &size, 256, 256, nullptr),
              VELMORA_OK);
    for (int at = 1; at <= whole.writes; ++at) {
        Callbacks callbacks;
        callbacks.model = &dkm;
        callbacks.fail_write_at = at;
        callbacks.failure = 32;
        size = 7;
        EXPECT_EQ(velmora_convert_stream_in_order(context.c, &Callbacks::read, &callbacks, dkm.size(),
                                                  &Callbacks::write, &callbacks, &size, 256, 256, nullptr),
                  VELMORA_ERROR_WRITE);
        EXPECT_STREQ(velmora_error_message(context.c), "I/O error 32");
        EXPECT_EQ(size, 0u);
        EXPECT_EQ(callbacks.writes, at);
        EXPECT_EQ(velmora_warning_count(context.c), 0u);
    }
}

// The skin name the program takes when it is given none, for any caller that needs it.
TEST(DefaultSkinName, IsTheProgramsAndFitsTheBufferAsSnprintfDoes) {
    for (const char* path : {"ogre.dkm", "models/ogre", "a.b/c", "a.b\\c", "d.e:f", "x.tar.dkm", ".hidden", "dir.x/",
                             "", "C:\\models\\ogre.DKM", "ogre.", "n\xC3\xA4me.dkm"}) {
        SCOPED_TRACE(path);
        const std::string expected = program::skin_name_argument({path});
        char name[64];
        std::memset(name, 'x', sizeof name);
        EXPECT_EQ(velmora_default_skin_name(path, name, sizeof name), expected.size());
        EXPECT_EQ(std::string(name), expected);
        EXPECT_EQ(velmora::default_skin_name(path), expected);
    }
    char name[8];
    std::memset(name, 'x', sizeof name);
    EXPECT_EQ(velmora_default_skin_name("models/ogre.dkm", name, 4), 15u);
    EXPECT_STREQ(name, "mod");
    EXPECT_EQ(name[4], 'x') << "nothing past the capacity";
    EXPECT_EQ(velmora_default_skin_name("ogre.dkm", name, 0), 8u);
    EXPECT_EQ(name[0], 'm') << "nothing at all for a capacity of 0";
    EXPECT_EQ(velmora_default_skin_name("ogre.dkm", nullptr, 0), 8u);
    EXPECT_EQ(velmora_default_skin_name(nullptr, name, sizeof name), 0u);
    EXPECT_STREQ(name, "");
}

// Every refusal in C++ says why: a context moved from, or one asked for a conversion from
// one of its own callbacks, which the C side cannot record in the running conversion's place.
TEST(Callbacks, ARefusalInCppHasItsMessage) {
    const Bytes dkm = three_vertex_model(1);
    velmora::Context moved;
    velmora::Context taker(std::move(moved));
    const auto message_of = [](auto&& call) -> std::string {
        try {
            call();
        } catch (const velmora::EInvalidArgument& e) {
            return e.what();
        }
        return "no EInvalidArgument";
    };
    EXPECT_EQ(message_of([&] { moved.convert(dkm.data(), dkm.size()); }),
              "Invalid argument: the context was moved from");
    std::string inner;
    taker.convert(
        dkm.size(),
        [&](std::uint64_t offset, void* to, std::size_t n) {
            if (inner.empty()) inner = message_of([&] { taker.convert(dkm.data(), dkm.size()); });
            std::memcpy(to, dkm.data() + offset, n);
        },
        [](std::uint64_t, const void*, std::size_t) {});
    EXPECT_EQ(inner, "Invalid argument: the context is converting already");
    EXPECT_EQ(message_of([&] {
                  const velmora_status s =
                      velmora_convert(taker.get(), dkm.data(), dkm.size(), nullptr, 0, nullptr, 256, 256, nullptr);
                  velmora::raise_status(s, velmora_error_message(taker.get()), 0);
              }),
              "Invalid argument: a null pointer for bytes or the size");
}

// An allocator with room for nothing, as a system out of memory has none for the MD2 file.
template <typename T>
struct NoRoom {
    using value_type = T;
    NoRoom() = default;
    template <typename U>
    explicit NoRoom(const NoRoom<U>&) {}
    T* allocate(std::size_t) { throw std::bad_alloc(); }
    void deallocate(T*, std::size_t) {}
    bool operator==(const NoRoom&) const { return true; }
    bool operator!=(const NoRoom&) const { return false; }
};

// No memory for the MD2 file is the library's EOutOfMemory, as for any memory a conversion
// lacks, never std::bad_alloc, and the context then tells nothing of the model before it.
TEST(Conversion, NoMemoryForTheFileIsOutOfMemoryWithNothingOfTheModelBefore) {
    const Bytes before = with_refused_command(2);  // lines and warnings of its own
    const Bytes dkm = three_vertex_model(1);
    velmora::Context context;
    context.convert(before.data(), before.size());
    ASSERT_FALSE(context.console_lines().empty());
    ASSERT_FALSE(context.warnings().empty());
    std::vector<std::uint8_t, NoRoom<std::uint8_t>> no_room;
    try {
        context.convert_into(no_room, dkm.data(), dkm.size());
        ADD_FAILURE() << "converted with no memory for the file";
    } catch (const velmora::EOutOfMemory& e) {
        EXPECT_STREQ(e.what(), "Out of memory");
    }
    EXPECT_TRUE(no_room.empty());
    EXPECT_EQ(context.console_lines(), std::vector<std::string>{});
    EXPECT_TRUE(context.warnings().empty());
}

// A buffer that a batch reuses holds each file whole, a larger one after a smaller, and
// nothing after a failure.
TEST(Conversion, AReusedBufferHoldsEachFileWhole) {
    const Bytes small = three_vertex_model(1);
    const Bytes large = model_maker::make_model(shape(2, 5, 100));
    Bytes broken = three_vertex_model(2);
    set_dkm_word(broken, "num_frames", 1000);  // frames past the end
    velmora::Context context;
    std::vector<std::uint8_t> md2;
    context.convert_into(md2, small.data(), small.size());
    EXPECT_EQ(md2, convert(small).md2);
    context.convert_into(md2, large.data(), large.size());
    EXPECT_EQ(md2, convert(large).md2);
    context.convert_into(md2, small.data(), small.size());
    EXPECT_EQ(md2, convert(small).md2);
    EXPECT_THROW(context.convert_into(md2, broken.data(), broken.size()), velmora::EInOutError);
    EXPECT_TRUE(md2.empty());
}

// A callback that asks its own context for another conversion, a larger model's, is refused
// and changes nothing of the running one, whose buffers the larger model would replace; a
// context of its own converts it there.
struct NestedConversion : Callbacks {
    velmora_context* own = nullptr;
    const Bytes* larger = nullptr;
    velmora_status in_buffer = VELMORA_OK, in_stream = VELMORA_OK, elsewhere = VELMORA_ERROR_ARGUMENT;
    Bytes elsewhere_md2;

    static int read_and_nest(void* self, std::uint64_t offset, void* buffer, std::size_t size) {
        auto& n = *static_cast<NestedConversion*>(self);
        if (n.reads == 1) {  // the header read, with the run's buffers made
            Bytes md2(velmora_output_bound(n.larger->data(), n.larger->size()));
            std::size_t written = 0;
            n.in_buffer = velmora_convert(n.own, n.larger->data(), n.larger->size(), md2.data(), md2.size(), &written,
                                          256, 256, nullptr);
            Callbacks inner;
            inner.model = n.larger;
            std::uint64_t streamed = 0;
            n.in_stream = velmora_convert_stream(n.own, &Callbacks::read, &inner, n.larger->size(), &Callbacks::write,
                                                 &inner, &streamed, 256, 256, nullptr);
            Context other;
            n.elsewhere = velmora_convert(other.c, n.larger->data(), n.larger->size(), md2.data(), md2.size(), &written,
                                          256, 256, nullptr);
            n.elsewhere_md2.assign(md2.begin(), md2.begin() + static_cast<std::ptrdiff_t>(written));
        }
        return read(self, offset, buffer, size);
    }
};

TEST(Conversion, ACallbackCannotStartAConversionOfItsOwnContext) {
    const Bytes outer = with_refused_command(2);  // lines and warnings of its own
    const Bytes larger = model_maker::make_model(shape(2, 40, 3000));
    Context fresh;
    const Outcome expected = into_buffer(fresh.c, outer);
    ASSERT_EQ(expected.status, VELMORA_OK);
    const Warnings expected_warnings = warnings_of(fresh.c);
    const std::size_t expected_lines = velmora_console_line_count(fresh.c);

    Context context;
    NestedConversion nested;
    nested.own = context.c;
    nested.larger = &larger;
    nested.model = &outer;
    std::uint64_t size = 0;
    const velmora_status status =
        velmora_convert_stream(context.c, &NestedConversion::read_and_nest, &nested, outer.size(), &Callbacks::write,
                               &nested, &size, 256, 256, nullptr);
    EXPECT_EQ(nested.in_buffer, VELMORA_ERROR_ARGUMENT);
    EXPECT_EQ(nested.in_stream, VELMORA_ERROR_ARGUMENT);
    EXPECT_EQ(status, VELMORA_OK);
    EXPECT_EQ(nested.file, expected.md2) << "the running conversion as if alone";
    EXPECT_EQ(warnings_of(context.c), expected_warnings);
    EXPECT_EQ(velmora_console_line_count(context.c), expected_lines);
    EXPECT_STREQ(velmora_error_message(context.c), "");
    EXPECT_EQ(nested.elsewhere, VELMORA_OK);
    EXPECT_EQ(nested.elsewhere_md2, into_buffer(fresh.c, larger).md2);
    EXPECT_EQ(into_buffer(context.c, larger).status, VELMORA_OK) << "and the context converts again once it ends";
}

}  // namespace
