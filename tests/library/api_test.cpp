// The public interface, velmora/velmora.h, as a program that links the library uses it: the
// probe, conversions of both versions from bytes and through callbacks to the program's own
// bytes, each error status with its message in C and its exception type in C++, the warnings
// as data, and callbacks that fail part way.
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

#include "byte_order.h"
#include "driver.h"
#include "model_maker.h"
#include "test_support.h"

namespace {

using namespace test_support;

struct Skin {
    std::int32_t width = 256;
    std::int32_t height = 256;
    const char* name = nullptr;
};

// Copies the test's skin into the program's settings. The name is set only when one is given, so a
// null name leaves the settings' own default for the program to use.
models::SkinSettings settings_of(const Skin& skin) {
    models::SkinSettings s;
    s.skinWidth = skin.width;
    s.skinHeight = skin.height;
    if (skin.name != nullptr) models::set_skin_name(s, skin.name);
    return s;
}

// A context freed at the end of the scope.
struct Context {
    // The context is created in the member initializer, so c is set before the constructor body
    // checks it. Copying is deleted below because two copies would free the same context twice.
    velmora_context* c = velmora_create_context();
    Context() { EXPECT_NE(c, nullptr); }
    ~Context() { velmora_free_context(c); }
    Context(const Context&) = delete;
    Context& operator=(const Context&) = delete;
};

using Warnings = std::vector<std::pair<velmora_rule, std::string>>;

// Reads the context's warnings by index, from 0 up to velmora_warning_count. Each rule is paired
// with its message, so two outcomes compare in both rule and text and in the same order.
Warnings warnings_of(const velmora_context* c) {
    Warnings all;
    for (std::size_t i = 0; i < velmora_warning_count(c); ++i)
        all.emplace_back(velmora_warning_rule(c, i), velmora_warning_message(c, i));
    return all;
}

// Everything a conversion leaves behind, so one test can compare the buffer, stream and
// reused-context ways field by field. The message, number and warnings come from the context after
// the call, not from the call's return.
struct Outcome {
    velmora_status status = VELMORA_OK;
    Bytes md2;
    std::uint64_t size = 0;
    std::string message;
    int number = 0;
    Warnings warnings;
};

// Must run right after the conversion call, because the context's message, number and warnings
// describe only its most recent conversion.
Outcome finished(velmora_context* c, velmora_status status, Bytes md2, std::uint64_t size) {
    return {status, std::move(md2), size, velmora_error_message(c), velmora_error_number(c), warnings_of(c)};
}

// The conversion into a buffer of the bound's size, or of capacity bytes.
Outcome into_buffer(velmora_context* c, const Bytes& dkm, const Skin& skin = {},
                    std::size_t capacity = std::numeric_limits<std::size_t>::max()) {
    // SIZE_MAX means "no capacity given", so the library's own bound is used. For bytes that do
    // not convert the bound is 0, which is why the error tests pass an explicit capacity.
    if (capacity == std::numeric_limits<std::size_t>::max()) capacity = velmora_output_bound(dkm.data(), dkm.size());
    Bytes md2(capacity);
    // A sentinel that no case expects, so a test can tell whether the library wrote the size: the
    // error tests expect 0 and the short-buffer tests expect the full length.
    std::size_t size = 12345;
    const velmora_status status =
        velmora_convert(c, dkm.data(), dkm.size(), md2.data(), md2.size(), &size, skin.width, skin.height, skin.name);
    // On a buffer too small the reported size is the length the file needs, which is larger than
    // the buffer. The min keeps the vector from growing; a failure that reports 0 leaves it empty.
    md2.resize(std::min(size, md2.size()));
    return finished(c, status, md2, size);
}

// A reader and a writer over memory that count their calls, fail at a chosen one, and keep
// every write, so that a test sees where and in which order the file was written.
struct Callbacks {
    // Points at the model bytes the reader copies from; through_callbacks sets it before each
    // conversion.
    const Bytes* model = nullptr;
    // Matched after the counter is incremented, so a value of 3 fails the third call, and the
    // failing call is itself counted in reads.
    int fail_read_at = 0;  // the call that fails, from 1; 0 for none
    int fail_write_at = 0;
    // The value a failing callback returns; tests set it per run, so the status number shows which
    // callback failed.
    int failure = 5;
    int reads = 0;
    int writes = 0;
    Bytes file;
    std::vector<std::pair<std::uint64_t, std::size_t>> written;  // offset and size, in order

    // Copies from the model at the requested offset. The EXPECT catches any read the library makes
    // beyond the model size it was given, and failing that check does not stop the copy.
    static int read(void* self, std::uint64_t offset, void* buffer, std::size_t size) {
        auto& c = *static_cast<Callbacks*>(self);
        EXPECT_LE(offset + size, c.model->size()) << "a read outside the size given";
        // A failure returns before any copy, so the library gets no bytes for the failing call.
        if (++c.reads == c.fail_read_at) return c.failure;
        std::memcpy(buffer, c.model->data() + offset, size);
        return 0;
    }
    static int write(void* self, std::uint64_t offset, const void* data, std::size_t size) {
        auto& c = *static_cast<Callbacks*>(self);
        // A failing write records nothing, so written and file hold only the writes the library
        // saw succeed.
        if (++c.writes == c.fail_write_at) return c.failure;
        // Writes may arrive out of order; the file grows to the furthest end written. For example,
        // a write of 68 bytes at offset 0 after a write of 100 bytes at 68 leaves the file at 168
        // bytes.
        if (c.file.size() < offset + size) c.file.resize(offset + size);
        std::memcpy(c.file.data() + offset, data, size);
        c.written.emplace_back(offset, size);
        return 0;
    }
    // The MD2 header is written at offset 0, so any recorded write there means a header reached
    // the output.
    bool header_written() const {
        return std::any_of(written.begin(), written.end(), [](const auto& w) { return w.first == 0; });
    }
};

// Points the callbacks at the model for this run, then hands back the file they assembled as the
// outcome's bytes. The 12345 sentinel works the same way it does in into_buffer.
Outcome through_callbacks(velmora_context* c, const Bytes& dkm, Callbacks& callbacks, const Skin& skin = {}) {
    callbacks.model = &dkm;
    std::uint64_t size = 12345;
    const velmora_status status = velmora_convert_stream(c, &Callbacks::read, &callbacks, dkm.size(), &Callbacks::write,
                                                         &callbacks, &size, skin.width, skin.height, skin.name);
    return finished(c, status, callbacks.file, size);
}

// ---------------------------------------------------------------------------------------
// The probe and the version.

struct ProbeCase {
    const char* name;
    Bytes bytes;
    velmora_status status;
    std::int32_t version;
};
void PrintTo(const ProbeCase& c, std::ostream* os) { *os << c.name; }

// The three-vertex version-1 model with only its version word replaced, so the probe and the
// version error see a header that is otherwise whole.
Bytes with_version(std::int32_t version) {
    Bytes b = three_vertex_model(1);
    set_dkm_word(b, "version", version);
    return b;
}

// Keeps the first n bytes; n at or above the header size still probes, and anything shorter is a
// truncated header.
Bytes first_bytes(Bytes b, std::size_t n) {
    b.resize(n);
    return b;
}

// The probe returns the version word as it stands, 7 and -1 included. It needs the whole header:
// 79 bytes, one short of DKM_HEADER_SIZE, is truncated, and so is nothing at all.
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

// Checks the C probe's status and version, then the C++ probe, which returns the version on
// success and throws EInOutError with code 100 where the C call reports truncation.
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

// A null model or a null version pointer is an argument error, even when the length given is a
// full header of 80 bytes.
TEST(Probe, ANullPointerIsAnArgumentError) {
    std::int32_t version = 0;
    EXPECT_EQ(velmora_probe(nullptr, 80, &version), VELMORA_ERROR_ARGUMENT);
    const Bytes b = three_vertex_model(1);
    EXPECT_EQ(velmora_probe(b.data(), b.size(), nullptr), VELMORA_ERROR_ARGUMENT);
}

TEST(Version, TheLibraryIsTheHeadersVersion) {
    EXPECT_EQ(velmora_version_number(), static_cast<unsigned>(VELMORA_VERSION_NUMBER));
    EXPECT_STREQ(velmora_version_string(), VELMORA_VERSION_STRING);
    // The version number packs major, minor and patch two decimal digits apiece; for example,
    // 1.2.3 gives 10000 + 200 + 3 = 10203. The C++ string joins the same three parts with dots.
    EXPECT_EQ(VELMORA_VERSION_NUMBER,
              VELMORA_VERSION_MAJOR * 10000 + VELMORA_VERSION_MINOR * 100 + VELMORA_VERSION_PATCH);
    EXPECT_EQ(velmora::version(), std::to_string(VELMORA_VERSION_MAJOR) + "." + std::to_string(VELMORA_VERSION_MINOR) +
                                      "." + std::to_string(VELMORA_VERSION_PATCH));
}

// ---------------------------------------------------------------------------------------
// Conversions: the program's bytes, by every way in and out.

struct ModelCase {
    const char* name;
    Bytes dkm;
    Skin skin;
};
void PrintTo(const ModelCase& c, std::ostream* os) { *os << c.name; }

// Builds a model_maker shape with two triangles and one texture coordinate per vertex, and five GL
// commands of twelve vertices.
model_maker::ModelShape shape(std::int32_t version, std::int32_t frames, std::int32_t vertices, bool shuffled = false,
                              std::int32_t padding = 0) {
    model_maker::ModelShape s;
    s.version = version;
    s.frames = frames;
    s.vertices = vertices;
    s.triangles = 2 * vertices;
    s.texcoords = vertices;
    s.commands = 5;
    s.command_vertices = 12;
    s.shuffled = shuffled;
    s.frame_padding = padding;
    // The seed depends on the shape, so different cases get different generated contents; for
    // example, shape(2, 9, 300) seeds with 2309.
    s.seed = static_cast<std::uint64_t>(version * 1000 + frames + vertices);
    return s;
}

// Covers both versions, sections shuffled or page-aligned, padded frames, models spanning many
// pieces, frames larger than a piece, and skins of odd sizes, negative width, empty name or a long
// name.
std::vector<ModelCase> model_cases() {
    return {
        {"the version-1 three-vertex model", three_vertex_model(1), {}},
        {"the version-2 three-vertex model, sized and named", three_vertex_model(2), {128, 64, "models/m/skin.pcx"}},
        {"the three-vertex model with its sections at their pages", aligned_three_vertex_model(1), {256, 256, "m.pcx"}},
        {"version 1, sections out of order and padded frames",
         model_maker::make_model(shape(1, 7, 40, true, 3)),
         {64, 32, "a"}},
        {"version 2, sections out of order", model_maker::make_model(shape(2, 9, 300, true, 5)), {}},
        {"version 1 across many pieces", model_maker::make_model(shape(1, 100, 2000)), {1, 1, ""}},
        {"version 2 across many pieces", model_maker::make_model(shape(2, 100, 2000)), {-1, 100000, "long name"}},
        {"version 2, frames larger than a piece", model_maker::make_model(shape(2, 2, 60000)), {}},
        {"a skin name of 100 bytes",
         three_vertex_model(1),
         {256, 256,
          "0123456789abcdefghijklmnopqrstuvwxyz"
          "0123456789abcdefghijklmnopqrstuvwxyz"
          "0123456789abcdefghijklmnopqrstuvwxyz"}},
    };
}

class Conversion : public ::testing::TestWithParam<ModelCase> {};

TEST_P(Conversion, EveryWayInAndOutGivesTheProgramsBytes) {
    const ModelCase& c = GetParam();
    // The program's own conversion with the same skin settings is the reference every library path
    // must match byte for byte.
    const Bytes expected = convert(c.dkm, settings_of(c.skin)).md2;
    ASSERT_FALSE(expected.empty());
    Context context;

    const Outcome buffer = into_buffer(context.c, c.dkm, c.skin);
    EXPECT_EQ(buffer.status, VELMORA_OK) << buffer.message;
    EXPECT_EQ(buffer.size, expected.size());
    EXPECT_EQ(buffer.md2, expected);
    EXPECT_EQ(buffer.message, "");
    // The bound is only an upper limit, so it may exceed the file but never fall below it.
    EXPECT_GE(velmora_output_bound(c.dkm.data(), c.dkm.size()), expected.size());

    Callbacks callbacks;
    const Outcome stream = through_callbacks(context.c, c.dkm, callbacks, c.skin);
    EXPECT_EQ(stream.status, VELMORA_OK) << stream.message;
    EXPECT_EQ(stream.size, expected.size());
    EXPECT_EQ(stream.md2, expected);
    // Each byte once, and the header after everything else.
    std::vector<std::pair<std::uint64_t, std::size_t>> pieces = callbacks.written;
    ASSERT_FALSE(pieces.empty());
    // In the unordered stream the header, 68 bytes at offset 0, must be the last write, after
    // every other piece is already out.
    EXPECT_EQ(pieces.back(), (std::pair<std::uint64_t, std::size_t>{0, 68}));
    // Sorted by offset, the pieces have to tile the file exactly. Each must start where the one
    // before it ended, and the last end must equal the file's length.
    std::sort(pieces.begin(), pieces.end());
    std::uint64_t end = 0;
    for (const auto& [offset, size] : pieces) {
        EXPECT_EQ(offset, end) << "a gap or an overlap";
        end = offset + size;
    }
    EXPECT_EQ(end, expected.size());

    // The C++ wrapper is checked both ways: into a returned vector, and through lambdas that read
    // from the model and write into a vector that grows as needed.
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
    // Runs every model forward and then backward, so each one follows a different predecessor in
    // the reused context. A failing conversion comes between each pair.
    const std::vector<ModelCase> cases = model_cases();
    Bytes broken = three_vertex_model(2);
    put_u32(broken, frame_scale_at(broken, 0, 0), float_bits(4.23691424e37f));  // the first frame's scale overflows
    Context reused;
    for (int round = 0; round < 2; ++round) {
        for (std::size_t i = 0; i < cases.size(); ++i) {
            const ModelCase& c = round == 0 ? cases[i] : cases[cases.size() - 1 - i];
            SCOPED_TRACE(c.name);
            // A fresh context per model gives the reference output and warnings for the reused
            // one.
            Context fresh;
            const Outcome a = into_buffer(reused.c, c.dkm, c.skin);
            const Outcome b = into_buffer(fresh.c, c.dkm, c.skin);
            EXPECT_EQ(a.status, VELMORA_OK);
            EXPECT_EQ(a.md2, b.md2);
            EXPECT_EQ(a.warnings, b.warnings);
            // An overflow error between models must leave nothing behind; the next model's bytes
            // and warnings still match a fresh context.
            EXPECT_EQ(into_buffer(reused.c, broken).status, VELMORA_ERROR_OVERFLOW);
        }
    }
}

TEST(Conversion, TheBoundIsZeroForBytesThatDoNotConvert) {
    Bytes b = three_vertex_model(1);
    // 79 bytes is one short of a header; a null pointer, an unknown version or a negative triangle
    // count also give 0.
    EXPECT_EQ(velmora_output_bound(b.data(), 79), 0u);
    EXPECT_EQ(velmora_output_bound(nullptr, 80), 0u);
    set_dkm_word(b, "version", 3);
    EXPECT_EQ(velmora_output_bound(b.data(), b.size()), 0u);
    set_dkm_word(b, "version", 1);
    set_dkm_word(b, "num_tris", -1);
    EXPECT_EQ(velmora_output_bound(b.data(), b.size()), 0u);
    // The GL list at its longest: its section and the zero word behind it.
    const Bytes model = three_vertex_model(2);
    // The expected bound works out to 304 + 4 × 3 = 316 bytes for the version-2 three-vertex
    // model.
    EXPECT_EQ(velmora_output_bound(model.data(), model.size()), 304u + 4 * (13 + 1 - 11));
}

// Counts in the header may claim far more than the file holds. The bound is capped by the file's
// size: for the 264-byte file it is at most 4 × 264 + 136 = 1192 bytes. The conversion then
// reports the truncation.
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
// Errors: a status with its message in C, the library's exception type in C++.

struct ErrorCase {
    const char* name;
    Bytes (*model)();
    velmora_status status;
    const char* message;
    int number;
    const char* kind;  // the C++ exception's
};
void PrintTo(const ErrorCase& c, std::ostream* os) { *os << c.name; }

// Each case gives the C status, its message, the number the context reports (100 for truncation,
// otherwise 0) and the name the C++ exception reports through kind().
const ErrorCase ERROR_CASES[] = {
    {"another version", [] { return with_version(7); }, VELMORA_ERROR_VERSION,
     "Not a model of version 1 or 2: its version word is 7", 0, "EInvalidModel"},
    {"a header cut short",
     [] {
         Bytes b = three_vertex_model(1);
         b.resize(50);
         return b;
     },
     VELMORA_ERROR_TRUNCATED, "Read beyond end of file", 100, "EInOutError"},
    {"a section past the end",
     [] {
         Bytes b = three_vertex_model(2);
         b.pop_back();
         return b;
     },
     VELMORA_ERROR_TRUNCATED, "Read beyond end of file", 100, "EInOutError"},
    {"a negative section offset",
     [] {
         Bytes b = three_vertex_model(1);
         set_dkm_word(b, "ofs_tris", -16);
         return b;
     },
     VELMORA_ERROR_INVALID_MODEL, "Invalid model header: ofs_tris is -16", 0, "EInvalidModel"},
    {"a negative offset of an empty section",
     [] {
         Bytes b = three_vertex_model(2);
         set_dkm_word(b, "ofs_frames", -1);
         set_dkm_word(b, "num_frames", 0);
         return b;
     },
     VELMORA_ERROR_INVALID_MODEL, "Invalid model header: ofs_frames is -1", 0, "EInvalidModel"},
    {"a negative count",
     [] {
         Bytes b = three_vertex_model(2);
         set_dkm_word(b, "num_xyz", -1);
         return b;
     },
     VELMORA_ERROR_INVALID_MODEL, "Invalid model header: num_xyz is -1", 0, "EInvalidModel"},
    {"a GL command past its section",
     [] {
         Bytes b = three_vertex_model(1);
         put_i32(b, static_cast<std::size_t>(dkm_word(b, "ofs_glcmds")), 4);
         return b;
     },
     VELMORA_ERROR_INVALID_MODEL, "Invalid model: the GL command list runs past its section", 0, "EInvalidModel"},
    {"a scale beyond float32",
     [] {
         Bytes b = three_vertex_model(2);
         put_u32(b, frame_scale_at(b, 1, 1), float_bits(8.47382847e37f));
         return b;
     },
     VELMORA_ERROR_OVERFLOW, "Floating point overflow", 0, "EOverflow"},
    {"a signalling NaN scale",
     [] {
         Bytes b = three_vertex_model(2);
         put_u32(b, frame_scale_at(b, 0, 0), 0x7F800001u);
         return b;
     },
     VELMORA_ERROR_INVALID_OP, "Invalid floating point operation", 0, "EInvalidOp"},
};

class Errors : public ::testing::TestWithParam<ErrorCase> {};

// Each error case is run into a buffer and through callbacks on the same context, then as a C++
// exception, and finally followed by a good conversion to show the context clears.
TEST_P(Errors, EachHasItsStatusMessageAndExceptionType) {
    const ErrorCase& c = GetParam();
    const Bytes dkm = c.model();
    Context context;
    for (int way = 0; way < 2; ++way) {
        SCOPED_TRACE(way == 0 ? "into a buffer" : "through callbacks");
        Callbacks callbacks;
        // The buffer way uses a fixed 65536 bytes, because the bound is 0 for these models and a
        // zero-length buffer would test something else.
        const Outcome r =
            way == 0 ? into_buffer(context.c, dkm, {}, 1 << 16) : through_callbacks(context.c, dkm, callbacks);
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(r.message, c.message);
        EXPECT_EQ(r.number, c.number);
        EXPECT_EQ(r.size, 0u);
        EXPECT_TRUE(r.warnings.empty());
        // In the buffer pass the callbacks are never used, so this check bites only in the
        // callback pass.
        EXPECT_FALSE(callbacks.header_written()) << "a header makes the file look like a model";
    }
    // Every failing status also has a message of its own, independent of any context.
    EXPECT_STRNE(velmora_status_message(c.status), "");

    velmora::Context cpp;
    try {
        cpp.convert(dkm.data(), dkm.size());
        FAIL() << "no exception";
    } catch (const velmora::Error& e) {
        EXPECT_STREQ(e.kind(), c.kind);
        EXPECT_STREQ(e.what(), c.message);
        // Only EInOutError carries a code; the other exception types are checked by kind and
        // message alone.
        if (const auto* io = dynamic_cast<const velmora::EInOutError*>(&e)) {
            EXPECT_EQ(io->code(), c.number);
        }
    }

    // The next conversion in the context starts clean.
    EXPECT_EQ(into_buffer(context.c, three_vertex_model(1)).status, VELMORA_OK);
    // A success resets the message to empty and the number to 0, whatever the failure before it
    // left.
    EXPECT_STREQ(velmora_error_message(context.c), "");
    EXPECT_EQ(velmora_error_number(context.c), 0);
}

INSTANTIATE_TEST_SUITE_P(Models, Errors, ::testing::ValuesIn(ERROR_CASES));

// A null context, size pointer, model, buffer, reader or writer is an argument error. The size is
// set to 0 even when the context itself is null.
TEST(Errors, NullPointersAreArgumentErrors) {
    const Bytes dkm = three_vertex_model(1);
    Bytes md2(400);
    std::size_t size = 7;
    std::uint64_t size64 = 7;
    EXPECT_EQ(velmora_convert(nullptr, dkm.data(), dkm.size(), md2.data(), md2.size(), &size, 256, 256, nullptr),
              VELMORA_ERROR_ARGUMENT);
    EXPECT_EQ(size, 0u);
    Context context;
    EXPECT_EQ(velmora_convert(context.c, dkm.data(), dkm.size(), md2.data(), md2.size(), nullptr, 256, 256, nullptr),
              VELMORA_ERROR_ARGUMENT);
    EXPECT_EQ(velmora_convert(context.c, nullptr, dkm.size(), md2.data(), md2.size(), &size, 256, 256, nullptr),
              VELMORA_ERROR_ARGUMENT);
    EXPECT_EQ(velmora_convert(context.c, dkm.data(), dkm.size(), nullptr, md2.size(), &size, 256, 256, nullptr),
              VELMORA_ERROR_ARGUMENT);
    EXPECT_NE(std::string(velmora_error_message(context.c)).find("Invalid argument"), std::string::npos);
    Callbacks callbacks;
    EXPECT_EQ(velmora_convert_stream(context.c, nullptr, &callbacks, dkm.size(), &Callbacks::write, &callbacks, &size64,
                                     256, 256, nullptr),
              VELMORA_ERROR_ARGUMENT);
    EXPECT_EQ(velmora_convert_stream(context.c, &Callbacks::read, &callbacks, dkm.size(), nullptr, &callbacks, &size64,
                                     256, 256, nullptr),
              VELMORA_ERROR_ARGUMENT);
    EXPECT_EQ(size64, 0u);
    // Nothing to convert into nothing is no null pointer: the model is too short.
    EXPECT_EQ(velmora_convert(context.c, nullptr, 0, nullptr, 0, &size, 256, 256, nullptr), VELMORA_ERROR_TRUNCATED);
    // Freeing a null context, and counting the warnings of one, must be accepted.
    velmora_free_context(nullptr);
    EXPECT_EQ(velmora_warning_count(nullptr), 0u);
}

TEST(Errors, EveryStatusHasAMessageOfItsOwn) {
    std::vector<std::string> messages;
    // Walks every status value from VELMORA_OK to VELMORA_ERROR_INVALID_IMAGE, treating the range
    // as contiguous integers.
    for (int s = VELMORA_OK; s <= VELMORA_ERROR_INVALID_IMAGE; ++s)
        messages.push_back(velmora_status_message(static_cast<velmora_status>(s)));
    for (std::size_t i = 0; i < messages.size(); ++i) {
        EXPECT_FALSE(messages[i].empty());
        // Compares each message with every earlier one, so any two statuses sharing a message
        // fail.
        for (std::size_t j = 0; j < i; ++j) EXPECT_NE(messages[i], messages[j]);
    }
    // a number no status has, as a C caller may pass one
    EXPECT_STREQ(velmora_status_message(static_cast<velmora_status>(99)), "Unknown status");
}

// A reader or a writer that fails at any one of its calls ends the conversion with its status
// and its number, and never with a size: the caller can never take a part for the whole.
TEST(Callbacks, AFailureAtAnyCallIsNeverASuccess) {
    // Large enough that each section is read and written in several pieces, so there are more than
    // five calls of each kind to fail.
    const Bytes dkm = model_maker::make_model(shape(2, 40, 2500));  // a few pieces of each section
    Context context;
    Callbacks whole;
    ASSERT_EQ(through_callbacks(context.c, dkm, whole).status, VELMORA_OK);
    ASSERT_GT(whole.reads, 5);
    ASSERT_GT(whole.writes, 5);
    // The whole run's counts give every read and write index to fail in turn, from the first to
    // the last.
    for (int at = 1; at <= whole.reads; ++at) {
        Callbacks callbacks;
        callbacks.fail_read_at = at;
        // A distinct failure value per index, so the reported number shows that the library passed
        // on exactly the value the failing reader returned.
        callbacks.failure = 1000 + at;
        const Outcome r = through_callbacks(context.c, dkm, callbacks);
        EXPECT_EQ(r.status, VELMORA_ERROR_READ) << "read " << at;
        EXPECT_EQ(r.number, 1000 + at);
        EXPECT_EQ(r.message, "I/O error " + std::to_string(1000 + at));
        EXPECT_EQ(r.size, 0u);
        // The reads counter stops at the failing call, showing the library stopped reading once a
        // read failed.
        EXPECT_EQ(callbacks.reads, at) << "nothing more is read";
        EXPECT_FALSE(callbacks.header_written());
    }
    for (int at = 1; at <= whole.writes; ++at) {
        Callbacks callbacks;
        callbacks.fail_write_at = at;
        callbacks.failure = 28;
        const Outcome r = through_callbacks(context.c, dkm, callbacks);
        EXPECT_EQ(r.status, VELMORA_ERROR_WRITE) << "write " << at;
        EXPECT_EQ(r.message, "I/O error 28");
        EXPECT_EQ(r.size, 0u);
        EXPECT_EQ(callbacks.writes, at) << "nothing more is written";
        EXPECT_FALSE(callbacks.header_written());
    }
}

// In C++ a callback fails by raising, and what it raised comes out of the conversion.
TEST(Callbacks, WhatACallbackRaisesComesOutInCpp) {
    const Bytes dkm = three_vertex_model(1);
    velmora::Context context;
    int reads = 0;
    EXPECT_THROW(context.convert(
                     dkm.size(),
                     [&](std::uint64_t offset, void* to, std::size_t n) {
                         if (++reads == 3) throw std::range_error("the disk went away");
                         std::memcpy(to, dkm.data() + offset, n);
                     },
                     [](std::uint64_t, const void*, std::size_t) {}),
                 std::range_error);
    EXPECT_THROW(
        context.convert(
            dkm.size(), [&](std::uint64_t offset, void* to, std::size_t n) { std::memcpy(to, dkm.data() + offset, n); },
            [](std::uint64_t, const void*, std::size_t) { throw velmora::EInOutError(101); }),
        velmora::EInOutError);
    EXPECT_TRUE(context.warnings().empty());
}

// ---------------------------------------------------------------------------------------
// The buffer, the order of the writes, and the default skin name.

Bytes with_refused_command(std::int32_t version);  // a GL command of 1025 vertices ends its list

// A buffer too small says so, with the length the file needs, whatever part of the file it
// holds: none, the header alone, all but the last byte.
TEST(Conversion, ABufferOfTheFilesLengthSufficesAndAShorterOneGetsTheLengthItNeeds) {
    // Two generated models and one whose GL command is refused, so the file's length is not simply
    // a function of the header's counts.
    for (const Bytes& dkm : {model_maker::make_model(shape(2, 5, 100)), model_maker::make_model(shape(1, 3, 40, true)),
                             with_refused_command(1)}) {
        const std::size_t length = convert(dkm).md2.size();
        Context context;
        EXPECT_EQ(into_buffer(context.c, dkm, {}, length).status, VELMORA_OK);
        // None of the file, the header alone (68 bytes), one byte, and all but the last byte;
        // length - 1 relies on length being at least 1.
        for (const std::size_t capacity : {length - 1, std::size_t{68}, std::size_t{1}, std::size_t{0}}) {
            SCOPED_TRACE(capacity);
            const Outcome short_one = into_buffer(context.c, dkm, {}, capacity);
            EXPECT_EQ(short_one.status, VELMORA_ERROR_BUFFER_TOO_SMALL);
            EXPECT_EQ(short_one.message, "The MD2 file needs " + std::to_string(length) + " bytes; the buffer holds " +
                                             std::to_string(capacity));
            EXPECT_EQ(short_one.number, 0);
            // The size reported with the refusal is the file's full length, so a caller can
            // allocate and call again.
            EXPECT_EQ(short_one.size, length);
            EXPECT_TRUE(short_one.warnings.empty());
        }
    }
    // A model that fails further on says that instead: the length would help nobody.
    Bytes broken = three_vertex_model(2);
    put_u32(broken, frame_scale_at(broken, 1, 0), float_bits(4.23691424e37f));
    Context context;
    // A 100-byte buffer is too small, but the overflow in the second frame is the status returned,
    // with size 0.
    const Outcome r = into_buffer(context.c, broken, {}, 100);
    EXPECT_EQ(r.status, VELMORA_ERROR_OVERFLOW);
    EXPECT_EQ(r.size, 0u);
}

// The file's buffer may not share a byte with the model: a conversion in place, or with the
// buffer a little after or before the model, would read bytes it has written already.
TEST(Conversion, ABufferThatOverlapsTheModelIsRefused) {
    // A shuffled version-1 model. Its bound sets how far before or after the model a buffer can
    // start and still overlap it.
    const Bytes dkm = model_maker::make_model(shape(1, 4, 30, true));
    const Bytes expected = convert(dkm).md2;
    const std::size_t bound = velmora_output_bound(dkm.data(), dkm.size());
    const auto model_size = static_cast<std::ptrdiff_t>(dkm.size());
    // The buffer's length in every case is the bound.
    const auto room = static_cast<std::ptrdiff_t>(bound);
    struct Case {
        std::ptrdiff_t at;  // where the buffer starts, from the model's first byte
        bool overlaps;
    };
    // Overlapping starts: the model's first byte, 68 bytes in, 200 bytes before it, its last byte,
    // and 1 - room, where the buffer ends on the model's first byte. Just clear of the model:
    // right after its last byte, or ending exactly where it begins.
    for (const Case& c : {Case{0, true}, Case{68, true}, Case{-200, true}, Case{model_size - 1, true},
                          Case{1 - room, true}, Case{model_size, false}, Case{-room, false}}) {
        SCOPED_TRACE(c.at);
        // Room of bound plus 4096 bytes on both sides of the model, so that every buffer start in
        // the cases stays inside the allocation.
        Bytes memory(2 * bound + dkm.size() + 2 * 4096);
        const std::ptrdiff_t model_at = room + 4096;
        std::copy(dkm.begin(), dkm.end(), memory.begin() + model_at);
        // The buffer's position relative to the model; for example, with at = -room the buffer
        // covers the room bytes just before the model and touches it without sharing a byte.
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
            // A refused call must not write into the model's bytes, even though the buffer given
            // points into them.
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
    // The in-order stream must give the same bytes as the program for every model case, writing
    // the 68-byte header first and then each piece exactly where the previous one ended.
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
        // The buffer conversion below runs on the same context. It must report the same warnings,
        // and leave the same number of console lines, as the in-order call did.
        const std::size_t lines = velmora_console_line_count(context.c);
        EXPECT_EQ(into_buffer(context.c, c.dkm, c.skin).warnings, warnings);
        EXPECT_EQ(velmora_console_line_count(context.c), lines);

        velmora::Context cpp;
        Bytes written;
        const std::uint64_t cpp_size = cpp.convert_in_order(
            c.dkm.size(),
            [&](std::uint64_t offset, void* to, std::size_t n) { std::memcpy(to, c.dkm.data() + offset, n); },
            [&](std::uint64_t offset, const void* from, std::size_t n) {
                // In C++ the in-order writer can simply append, because each offset must equal the
                // bytes written so far.
                EXPECT_EQ(offset, written.size());
                written.insert(written.end(), static_cast<const std::uint8_t*>(from),
                               static_cast<const std::uint8_t*>(from) + n);
            },
            {c.skin.width, c.skin.height, c.skin.name});
        EXPECT_EQ(cpp_size, expected.size());
        EXPECT_EQ(written, expected);
    }
    // For every error case the in-order way fails with the same status and message and writes
    // nothing, not even a header.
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
    // In order, each write index is failed in turn: the status is the write error, the failure
    // number appears in the message, and no further writes follow.
    const Bytes dkm = model_maker::make_model(shape(2, 40, 2500));
    Context context;
    Callbacks whole;
    whole.model = &dkm;
    std::uint64_t size = 0;
    ASSERT_EQ(velmora_convert_stream_in_order(context.c, &Callbacks::read, &whole, dkm.size(), &Callbacks::write,
                                              &whole, &size, 256, 256, nullptr),
              VELMORA_OK);
    // Warnings are cleared on failure, so a half-written file leaves no warnings of its own.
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
    // Paths with folders, both separators, dots in folder names, no extension, an empty path, a
    // drive letter, an upper-case extension and a UTF-8 name.
    for (const char* path : {"ogre.dkm", "models/ogre", "a.b/c", "a.b\\c", "d.e:f", "x.tar.dkm", ".hidden", "dir.x/",
                             "", "C:\\models\\ogre.DKM", "ogre.", "n\xC3\xA4me.dkm"}) {
        SCOPED_TRACE(path);
        // The program's own skin-name function gives the reference for both the C and the C++
        // default.
        const std::string expected = velmora::skin_name_argument({path});
        char name[64];
        std::memset(name, 'x', sizeof name);
        EXPECT_EQ(velmora_default_skin_name(path, name, sizeof name), expected.size());
        EXPECT_EQ(std::string(name), expected);
        EXPECT_EQ(velmora::default_skin_name(path), expected);
    }
    char name[8];
    std::memset(name, 'x', sizeof name);
    // Like snprintf, the call returns the full name's length, 15 here, and writes at most capacity
    // - 1 bytes plus a terminator.
    EXPECT_EQ(velmora_default_skin_name("models/ogre.dkm", name, 4), 15u);
    // Capacity 4 holds three characters and the terminating zero, at index 3.
    EXPECT_STREQ(name, "mod");
    EXPECT_EQ(name[4], 'x') << "nothing past the capacity";
    // Capacity 0 writes nothing, not even a terminator, so name still holds what the previous call
    // wrote.
    EXPECT_EQ(velmora_default_skin_name("ogre.dkm", name, 0), 8u);
    EXPECT_EQ(name[0], 'm') << "nothing at all for a capacity of 0";
    EXPECT_EQ(velmora_default_skin_name("ogre.dkm", nullptr, 0), 8u);
    // A null path has no name: the length is 0 and the buffer gets an empty string.
    EXPECT_EQ(velmora_default_skin_name(nullptr, name, sizeof name), 0u);
    EXPECT_STREQ(name, "");
}

// Every refusal in C++ says why: a context moved from, or one asked for a conversion from
// one of its own callbacks, which the C side cannot record in the running conversion's place.
TEST(Callbacks, ARefusalInCppHasItsMessage) {
    // Each refusal must raise EInvalidArgument with a message that tells the cases apart: a
    // moved-from context, a nested conversion, and a null pointer passed through raise_status.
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
    // The first read of the running conversion tries a second conversion on the same context. That
    // attempt is refused, and the outer conversion goes on.
    taker.convert(
        dkm.size(),
        [&](std::uint64_t offset, void* to, std::size_t n) {
            if (inner.empty()) inner = message_of([&] { taker.convert(dkm.data(), dkm.size()); });
            std::memcpy(to, dkm.data() + offset, n);
        },
        [](std::uint64_t, const void*, std::size_t) {});
    EXPECT_EQ(inner, "Invalid argument: the context is converting already");
    // The null buffer and size pointer are passed to the C call, whose status and message
    // raise_status then turns into the C++ exception.
    EXPECT_EQ(message_of([&] {
                  const velmora_status s =
                      velmora_convert(taker.get(), dkm.data(), dkm.size(), nullptr, 0, nullptr, 256, 256, nullptr);
                  velmora::raise_status(s, velmora_error_message(taker.get()), 0);
              }),
              "Invalid argument: a null pointer for bytes or the size");
}

// ---------------------------------------------------------------------------------------
// The warnings as data: the rule of each, in the order the program tells them.

struct WarningCase {
    const char* name;
    Bytes (*model)();
    Skin skin;
    std::vector<velmora_rule> rules;
};
void PrintTo(const WarningCase& c, std::ostream* os) { *os << c.name; }

Bytes made(model_maker::ModelShape s) { return model_maker::make_model(s); }

// Each case lists the rules it breaks, in the order the program reports them. An empty list means
// a model and skin that break none.
const WarningCase WARNING_CASES[] = {
    {"a model within every rule", [] { return made(shape(2, 3, 30)); }, {256, 256, "m.pcx"}, {}},
    {"a model within every rule, of version 1", [] { return made(shape(1, 2, 3)); }, {3, 480, "m"}, {}},
    {"too few of everything",
     [] {
         // No frames, two vertices, and no texture coordinates, triangles or GL commands. With a
         // zero width, a height of 481 and an absolute name, this breaks the seven rules listed.
         model_maker::ModelShape s = shape(1, 0, 2);
         s.texcoords = 0;
         s.triangles = 0;
         s.commands = 0;
         return made(s);
     },
     {0, 481, "/abs.pcx"},
     {VELMORA_RULE_FEW_VERTICES, VELMORA_RULE_FEW_TEXCOORDS, VELMORA_RULE_NO_TRIANGLES, VELMORA_RULE_NO_FRAMES,
      VELMORA_RULE_SKIN_HEIGHT, VELMORA_RULE_SKIN_SIZE, VELMORA_RULE_SKIN_NAME_ABSOLUTE}},
    {"too many of everything",
     [] {
         model_maker::ModelShape s = shape(2, 1100, 2049);
         s.triangles = 6145;
         s.commands = 1;
         return made(s);
     },
     {},
     {VELMORA_RULE_FILE_SIZE, VELMORA_RULE_MANY_VERTICES, VELMORA_RULE_FORMAT_TRIANGLES, VELMORA_RULE_Q2PRO_TRIANGLES,
      VELMORA_RULE_FORMAT_FRAMES, VELMORA_RULE_Q2PRO_FRAMES, VELMORA_RULE_FRAMESIZE_LARGE, VELMORA_RULE_INDEX_PAIRS,
      VELMORA_RULE_Q2PRO_MEMORY}},
    {"a framesize that breaks both its rules",
     [] {
         Bytes b = made(shape(1, 2, 30));
         set_dkm_word(b, "framesize", 157);
         return b;
     },
     {},
     {VELMORA_RULE_FRAMESIZE_SMALL, VELMORA_RULE_FRAMESIZE_ALIGNMENT}},
    {"indices outside",
     [] {
         Bytes b = three_vertex_model(2);
         for (int corner = 0; corner < 3; ++corner) {
             models::store_u16_le(b.data() + triangle_index_xyz_at(b, 0) + 2 * corner, 7);
             models::store_u16_le(b.data() + triangle_index_st_at(b, 0) + 2 * corner, 9);
         }
         put_i32(b, static_cast<std::size_t>(dkm_word(b, "ofs_glcmds")) + 12, -1);  // a GL vertex index
         return b;
     },
     {},
     {VELMORA_RULE_TRIANGLE_VERTICES, VELMORA_RULE_TRIANGLE_TEXCOORDS, VELMORA_RULE_GL_VERTICES,
      VELMORA_RULE_NO_TRIANGLE_INSIDE}},
    {"a skin name cut inside a character",
     [] { return made(shape(1, 2, 3)); },
     {256, 256, "skins/aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa\xc3\xbc"},
     {VELMORA_RULE_SKIN_NAME_CUT}},
    {"a refused GL command",
     [] {
         Bytes b = three_vertex_model(1);
         put_i32(b, static_cast<std::size_t>(dkm_word(b, "ofs_glcmds")), -1025);
         return b;
     },
     {},
     {VELMORA_RULE_GL_COMMAND_REFUSED, VELMORA_RULE_TRIANGLE_VERTICES, VELMORA_RULE_TRIANGLE_TEXCOORDS,
      VELMORA_RULE_NO_TRIANGLE_INSIDE}},  // the three-vertex model's triangle holds the bytes 0 to 15
};

class WarningsAsData : public ::testing::TestWithParam<WarningCase> {};

// Each rule the model breaks gives exactly one warning, in the program's order. C and C++ report
// the same rules and messages.
TEST_P(WarningsAsData, EachBrokenRuleIsOneWarningOfItsRule) {
    const WarningCase& c = GetParam();
    const Bytes dkm = c.model();
    Context context;
    const Outcome r = into_buffer(context.c, dkm, c.skin);
    ASSERT_EQ(r.status, VELMORA_OK) << r.message;
    std::vector<velmora_rule> rules;
    for (const auto& [rule, message] : r.warnings) {
        rules.push_back(rule);
        // rfind at position 0 checks only whether the message starts with the prefix.
        EXPECT_EQ(message.rfind("Velmora", 0), std::string::npos) << "the program's prefix is the program's";
    }
    EXPECT_EQ(rules, c.rules);
    velmora::Context cpp;
    cpp.convert(dkm.data(), dkm.size(), {c.skin.width, c.skin.height, c.skin.name});
    Warnings from_cpp;
    for (const velmora::Warning& w : cpp.warnings()) from_cpp.emplace_back(w.rule, w.message);
    EXPECT_EQ(from_cpp, r.warnings);
}

INSTANTIATE_TEST_SUITE_P(Models, WarningsAsData, ::testing::ValuesIn(WARNING_CASES));

// Checks the whole text of three warnings, then that an index past the last gives rule 0 and a
// null message.
TEST(WarningsAsData, TheMessagesAreThoseOfTheProgramsLines) {
    Bytes b = made(shape(2, 2, 30));
    put_i32(b, static_cast<std::size_t>(dkm_word(b, "ofs_glcmds")), 1025);
    Context context;
    const Outcome r = into_buffer(context.c, b, {256, 481, "C:\\skin.pcx"});
    const Warnings expected = {
        {VELMORA_RULE_GL_COMMAND_REFUSED, "To many vertices"},
        {VELMORA_RULE_SKIN_HEIGHT,
         "skin height 481, but id Quake 2 3.21 takes at most 480 in both its renderers (id "
         "Quake 2 3.21 and yquake2 refuse the model)"},
        {VELMORA_RULE_SKIN_NAME_ABSOLUTE,
         "skin name C:\\skin.pcx: absolute, but Quake 2 looks skins up inside its game folder (convert from the game "
         "folder with a relative path, such as models/ogre/tris.dkm, or give the skin name)"},
    };
    EXPECT_EQ(r.warnings, expected);
    EXPECT_EQ(velmora_warning_rule(context.c, 3), 0);
    EXPECT_EQ(velmora_warning_message(context.c, 3), nullptr);
}

// ---------------------------------------------------------------------------------------
// The console lines: what the program prints while the model converts, kept after a failure
// too, where a front end shows them above the fatal report.

std::vector<std::string> lines_of(const velmora_context* c) {
    std::vector<std::string> all;
    for (std::size_t i = 0; i < velmora_console_line_count(c); ++i) all.emplace_back(velmora_console_line(c, i));
    return all;
}

const char* const LOSS = "Version 2: Possible loss of precision";
const char* const REFUSED = "To many vertices";

// Writes 1025 as the first GL command word. The conversion still succeeds, but with a
// refused-command line and warning.
Bytes with_refused_command(std::int32_t version) {
    Bytes b = three_vertex_model(version);
    put_i32(b, static_cast<std::size_t>(dkm_word(b, "ofs_glcmds")), 1025);
    return b;
}

struct LinesCase {
    const char* name;
    Bytes (*model)();
    velmora_status status;
    std::vector<std::string> lines;
};
void PrintTo(const LinesCase& c, std::ostream* os) { *os << c.name; }

// Lists each case's console lines in order. A failure keeps the lines written before it; a header
// that is refused or of another version gives none.
const LinesCase LINES_CASES[] = {
    {"version 1", [] { return three_vertex_model(1); }, VELMORA_OK, {}},
    {"version 2", [] { return three_vertex_model(2); }, VELMORA_OK, {LOSS}},
    {"a refused GL command", [] { return with_refused_command(2); }, VELMORA_OK, {LOSS, REFUSED}},
    {"a refused GL command, then frames past the end",
     [] {
         Bytes b = with_refused_command(1);
         set_dkm_word(b, "num_frames", 1000);
         return b;
     },
     VELMORA_ERROR_TRUNCATED,
     {REFUSED}},
    {"a version-2 frame that overflows",
     [] {
         Bytes b = three_vertex_model(2);
         put_u32(b, frame_scale_at(b, 0, 0), float_bits(4.23691424e37f));
         return b;
     },
     VELMORA_ERROR_OVERFLOW,
     {LOSS}},
    // the loss of precision is told only of a header that converts
    {"a version-2 header refused",
     [] {
         Bytes b = three_vertex_model(2);
         set_dkm_word(b, "num_xyz", -1);
         return b;
     },
     VELMORA_ERROR_INVALID_MODEL,
     {}},
    {"another version", [] { return with_version(7); }, VELMORA_ERROR_VERSION, {}},
};

class ConsoleLines : public ::testing::TestWithParam<LinesCase> {};

// Lines come from the most recent conversion only, on success or failure, in C for both ways in
// and in C++.
TEST_P(ConsoleLines, AreTheProgramsUpToTheEndOrTheFailure) {
    const LinesCase& c = GetParam();
    const Bytes dkm = c.model();
    Context context;
    for (int way = 0; way < 2; ++way) {
        SCOPED_TRACE(way == 0 ? "into a buffer" : "through callbacks");
        // the lines of a model with lines of its own, which must not stay for the next
        ASSERT_EQ(into_buffer(context.c, with_refused_command(2)).status, VELMORA_OK);
        Callbacks callbacks;
        // Just before this, the context converted a model with lines of its own, so any line the
        // case does not list would be one carried over.
        const Outcome r =
            way == 0 ? into_buffer(context.c, dkm, {}, 1 << 16) : through_callbacks(context.c, dkm, callbacks);
        EXPECT_EQ(r.status, c.status) << r.message;
        EXPECT_EQ(lines_of(context.c), c.lines);
        // The index just past the last line returns null.
        EXPECT_EQ(velmora_console_line(context.c, c.lines.size()), nullptr);
    }

    velmora::Context cpp;
    try {
        cpp.convert(dkm.data(), dkm.size());
        EXPECT_EQ(c.status, VELMORA_OK);
    } catch (const velmora::Error& e) {
        EXPECT_NE(c.status, VELMORA_OK) << e.what();
    }
    EXPECT_EQ(cpp.console_lines(), c.lines);
}

INSTANTIATE_TEST_SUITE_P(Models, ConsoleLines, ::testing::ValuesIn(LINES_CASES));

// A call that fails before it converts leaves no line or warning of the model before it.
TEST(ConsoleLines, ACallRefusedForItsArgumentsHasNone) {
    // A call refused for a null buffer or reader clears the previous model's two lines and its
    // warnings before refusing. Null contexts give 0 lines and a null line.
    const Bytes dkm = with_refused_command(2);
    Context context;
    ASSERT_EQ(into_buffer(context.c, dkm).status, VELMORA_OK);
    ASSERT_EQ(velmora_console_line_count(context.c), 2u);
    std::size_t size = 0;
    EXPECT_EQ(velmora_convert(context.c, dkm.data(), dkm.size(), nullptr, 400, &size, 256, 256, nullptr),
              VELMORA_ERROR_ARGUMENT);
    EXPECT_EQ(velmora_console_line_count(context.c), 0u);
    EXPECT_EQ(velmora_warning_count(context.c), 0u);

    ASSERT_EQ(into_buffer(context.c, dkm).status, VELMORA_OK);
    std::uint64_t size64 = 0;
    EXPECT_EQ(velmora_convert_stream(context.c, nullptr, nullptr, dkm.size(), &Callbacks::write, nullptr, &size64, 256,
                                     256, nullptr),
              VELMORA_ERROR_ARGUMENT);
    EXPECT_EQ(velmora_console_line_count(context.c), 0u);
    EXPECT_EQ(velmora_warning_count(context.c), 0u);
    EXPECT_EQ(velmora_console_line_count(nullptr), 0u);
    EXPECT_EQ(velmora_console_line(nullptr, 0), nullptr);
}

// An allocator with room for nothing, as a system out of memory has none for the MD2 file.
template <typename T>
struct NoRoom {
    using value_type = T;
    // The converting constructor lets the allocator be rebound to other element types.
    NoRoom() = default;
    template <typename U>
    explicit NoRoom(const NoRoom<U>&) {}
    // Every allocation fails, as if the system had no memory left for the file.
    T* allocate(std::size_t) { throw std::bad_alloc(); }
    void deallocate(T*, std::size_t) {}
    // All instances compare equal, so containers may exchange memory between any two of them.
    bool operator==(const NoRoom&) const { return true; }
    bool operator!=(const NoRoom&) const { return false; }
};

// No memory for the MD2 file is the library's EOutOfMemory, as for any memory a conversion
// lacks, never std::bad_alloc, and the context then tells nothing of the model before it.
TEST(Conversion, NoMemoryForTheFileIsOutOfMemoryWithNothingOfTheModelBefore) {
    // Lines and warnings first, so the test can see that the failed conversion cleared them.
    const Bytes before = with_refused_command(2);  // lines and warnings of its own
    const Bytes dkm = three_vertex_model(1);
    velmora::Context context;
    context.convert(before.data(), before.size());
    ASSERT_FALSE(context.console_lines().empty());
    ASSERT_FALSE(context.warnings().empty());
    std::vector<std::uint8_t, NoRoom<std::uint8_t>> no_room;
    try {
        // The library's own out-of-memory error, not std::bad_alloc, must come out of
        // convert_into. The vector stays empty.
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
    // A small file, then a larger one, then the small one again into the same vector. Each time
    // the vector must hold exactly that file, with nothing left over from the larger one.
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
    // After a failure the vector is emptied, not left holding the previous file.
    EXPECT_THROW(context.convert_into(md2, broken.data(), broken.size()), velmora::EInOutError);
    EXPECT_TRUE(md2.empty());
}

// A callback that asks its own context for another conversion, a larger model's, is refused
// and changes nothing of the running one, whose buffers the larger model would replace; a
// context of its own converts it there.
struct NestedConversion : Callbacks {
    // The context being converted, which the callback tries to reuse.
    velmora_context* own = nullptr;
    const Bytes* larger = nullptr;
    velmora_status in_buffer = VELMORA_OK, in_stream = VELMORA_OK, elsewhere = VELMORA_ERROR_ARGUMENT;
    Bytes elsewhere_md2;

    // At entry, reads counts the reads already completed, so the nested work runs once, on the
    // second call, after the first read has succeeded.
    static int read_and_nest(void* self, std::uint64_t offset, void* buffer, std::size_t size) {
        auto& n = *static_cast<NestedConversion*>(self);
        if (n.reads == 1) {  // the header read, with the run's buffers made
            // Sized by the larger model's bound; the same buffer is then reused for the conversion
            // in another context.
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
            // A separate context converts while the outer conversion is still running, showing
            // that only reusing the same context is refused.
            n.elsewhere = velmora_convert(other.c, n.larger->data(), n.larger->size(), md2.data(), md2.size(), &written,
                                          256, 256, nullptr);
            // Keeps only the bytes that conversion wrote, as reported in written.
            n.elsewhere_md2.assign(md2.begin(), md2.begin() + static_cast<std::ptrdiff_t>(written));
        }
        // The read itself is delegated, so reading, counting and failure work as in Callbacks.
        return read(self, offset, buffer, size);
    }
};

// The outer conversion must come out exactly as on a fresh context: bytes, warnings, line count
// and an empty message. Both nested calls are refused, and afterwards the context converts again.
TEST(Conversion, ACallbackCannotStartAConversionOfItsOwnContext) {
    const Bytes outer = with_refused_command(2);  // lines and warnings of its own
    const Bytes larger = model_maker::make_model(shape(2, 40, 3000));
    Context fresh;
    // The fresh context gives the reference bytes, warnings and line count for the outer model.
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
    // Once the outer call returns, the context takes a conversion again.
    EXPECT_EQ(into_buffer(context.c, larger).status, VELMORA_OK) << "and the context converts again once it ends";
}

// The caller's floating-point environment: whatever rounding, flushing or traps the program
// that links the library has set (a -ffast-math program flushes subnormals), a conversion gives
// the same bytes and errors, and leaves the environment as it found it.

// Version-2 scales whose float products another environment changes: 1.0, which each directed
// rounding takes to another float32 (41008080 toward zero), subnormals, which flushing makes 0,
// and the largest components that still convert, which rounding toward zero once let pass.
Bytes scales_model() {
    // The first frame gets 1.0, the least subnormal and another subnormal. The second gets a
    // negative subnormal and the values just below each axis limit, one of them negative.
    Bytes b = three_vertex_model(2);
    // The limits are the least components that overflow; nextafter toward 0 gives the largest
    // float below each.
    const float x_limit = 4.23691424e37f, y_limit = 8.47382847e37f;
    const std::uint32_t scales[2][3] = {
        {float_bits(1.0f), 0x00000001u, 0x000FFFFFu},
        {float_bits(-3.0e-39f), float_bits(std::nextafter(y_limit, 0.0f)), float_bits(-std::nextafter(x_limit, 0.0f))}};
    for (std::size_t f = 0; f < 2; ++f)
        for (std::size_t axis = 0; axis < 3; ++axis) put_u32(b, frame_scale_at(b, f, axis), scales[f][axis]);
    return b;
}
// The second frame's x at the limit itself overflows, so this model tests that an error stays an
// error in every environment.
Bytes overflowing_model() {
    Bytes b = three_vertex_model(2);
    put_u32(b, frame_scale_at(b, 1, 0), float_bits(4.23691424e37f));  // the second frame's x: the least that overflows
    return b;
}

// What a program sets of its environment, where the processor and its library have it.
struct ControlState {
    // The rounding mode as fegetround reports it.
    int rounding = 0;
    // On x86 the low six bits of MXCSR are the exception flags, masked out so flags the conversion
    // raises are not counted as a change. On AArch64 FPCR holds no flags and is taken whole.
    std::uint64_t processor = 0;  // MXCSR's or FPCR's control bits, its flags left out
    // The enabled traps, which only glibc's fegetexcept reports; elsewhere 0.
    int traps = 0;
    bool operator==(const ControlState& o) const {
        return rounding == o.rounding && processor == o.processor && traps == o.traps;
    }
};
// Reads the rounding, processor control and trap state, so the test can compare it before and
// after each library call.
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

// ORs the given bits into the processor's control register. It returns false where neither MXCSR
// nor FPCR can be reached, so the case is skipped.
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
// MXCSR's flush-to-zero and denormals-are-zero control bits.
constexpr std::uint64_t FLUSH_TO_ZERO = 0x8000, DENORMALS_ARE_ZERO = 0x0040;
#elif defined(__aarch64__)
constexpr std::uint64_t FLUSH_TO_ZERO = std::uint64_t{1} << 24, DENORMALS_ARE_ZERO = 0;  // FZ flushes both ways
#else
constexpr std::uint64_t FLUSH_TO_ZERO = 0, DENORMALS_ARE_ZERO = 0;
#endif

// Each setter returns false when the setting cannot be made. A zero flag constant, for example
// DENORMALS_ARE_ZERO on AArch64, makes its case return false before anything is changed.
const FloatEnvironment FLOAT_ENVIRONMENTS[] = {
    {"to nearest", [] { return std::fesetround(FE_TONEAREST) == 0; }},
    {"toward zero", [] { return std::fesetround(FE_TOWARDZERO) == 0; }},
    {"upward", [] { return std::fesetround(FE_UPWARD) == 0; }},
    {"downward", [] { return std::fesetround(FE_DOWNWARD) == 0; }},
    {"flush to zero", [] { return FLUSH_TO_ZERO != 0 && processor_bits(FLUSH_TO_ZERO); }},
    {"denormals are zero", [] { return DENORMALS_ARE_ZERO != 0 && processor_bits(DENORMALS_ARE_ZERO); }},
    {"flush to zero, denormals are zero and toward zero",
     [] {
         // The && order means rounding is changed only after the flush bits were set.
         return FLUSH_TO_ZERO != 0 && processor_bits(FLUSH_TO_ZERO | DENORMALS_ARE_ZERO) &&
                std::fesetround(FE_TOWARDZERO) == 0;
     }},
    {"every exception a trap",
     [] {
#if defined(__GLIBC__)
         // Trapping on every exception counts only if fegetexcept confirms that all of them are
         // enabled.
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
    // The reference is taken in the test's default environment, before any setting is changed.
    const Outcome expected = into_buffer(context.c, scales);
    ASSERT_EQ(expected.status, VELMORA_OK);
    // Bytes 56 to 59 of an MD2 header hold the offset of the frames, and the first frame begins
    // with its scale.
    const std::size_t frame = static_cast<std::size_t>(models::load_i32_le(expected.md2.data() + 56));
    // Under rounding to nearest, 1.0 × 2048 / 255 is about 8.0314, encoded as 0x41008081; rounding
    // toward zero gives 0x41008080 instead.
    EXPECT_EQ(models::load_u32_le(expected.md2.data() + frame), 0x41008081u) << "1.0 times 2048/255";
    // The least subnormal times 1024 / 255 is about 4.016 of it, which rounds to 4, whereas
    // flushing subnormals would give 0.
    EXPECT_EQ(models::load_u32_le(expected.md2.data() + frame + 4), 0x00000004u)
        << "the least subnormal times 1024/255";

    // The whole environment is saved so every setting can be undone, including on the skip path.
    std::fenv_t saved;
    ASSERT_EQ(std::fegetenv(&saved), 0);
    // The environment is restored before skipping, so later tests do not run under a setting that
    // was only partly made.
    if (!GetParam().set()) {
        std::fesetenv(&saved);
        GTEST_SKIP() << "this processor or its library has no such setting";
    }
    // Nothing but the library's calls while the environment is the caller's.
    const ControlState set = control_state();
    // The buffer, callback and refused conversions run back to back, with the state read between
    // them, so only library calls happen under the caller's setting.
    const Outcome converted = into_buffer(context.c, scales);
    const ControlState after_converting = control_state();
    Callbacks callbacks;
    const Outcome streamed = through_callbacks(context.c, scales, callbacks);
    // The overflowing model must still fail in this setting, even though some rounding modes could
    // let the product pass.
    const Outcome refused = into_buffer(context.c, overflowing);
    const ControlState after_refusing = control_state();
    // Restored before any EXPECT runs, so the test framework's own work does not run under
    // rounding changes or traps.
    std::fesetenv(&saved);

    EXPECT_EQ(converted.status, VELMORA_OK);
    EXPECT_EQ(converted.md2, expected.md2);
    EXPECT_EQ(streamed.status, VELMORA_OK);
    EXPECT_EQ(streamed.md2, expected.md2);
    EXPECT_EQ(refused.status, VELMORA_ERROR_OVERFLOW) << "a failure is never a success";
    EXPECT_EQ(refused.message, "Floating point overflow");
    EXPECT_EQ(refused.size, 0u);
    // The library must leave the rounding, the processor control bits and the traps exactly as the
    // caller set them, after both a success and a failure.
    EXPECT_TRUE(after_converting == set) << "the environment as the caller set it";
    EXPECT_TRUE(after_refusing == set);
}

INSTANTIATE_TEST_SUITE_P(Settings, CallerFloatEnvironment, ::testing::ValuesIn(FLOAT_ENVIRONMENTS));

}  // namespace
