// What the tests of the public interface share: a context freed at the end of its scope, the
// conversion into a buffer and through callbacks that count and fail their calls, each with
// its outcome (status, file, message, warnings), and the models every part of them converts.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include "velmora/velmora.hpp"

#include "model_maker.h"
#include "test_support.h"

namespace api_fixtures {

using namespace test_support;

struct Skin {
    std::int32_t width = 256;
    std::int32_t height = 256;
    const char* name = nullptr;
};

inline models::SkinSettings settings_of(const Skin& skin) {
    models::SkinSettings s;
    s.skinWidth = skin.width;
    s.skinHeight = skin.height;
    if (skin.name != nullptr) models::set_skin_name(s, skin.name);
    return s;
}

// A context freed at the end of the scope.
struct Context {
    // The context is created in the member initializer, and the constructor only checks it. The
    // destructor frees it, and deleting copies keeps that to exactly one free per context.
    velmora_context* c = velmora_create_context();
    Context() { EXPECT_NE(c, nullptr); }
    ~Context() { velmora_free_context(c); }
    Context(const Context&) = delete;
    Context& operator=(const Context&) = delete;
};

using Warnings = std::vector<std::pair<velmora_rule, std::string>>;

// Pairs each warning's rule with its message by index. The count is asked of the context again on
// every pass.
inline Warnings warnings_of(const velmora_context* c) {
    Warnings all;
    for (std::size_t i = 0; i < velmora_warning_count(c); ++i)
        all.emplace_back(velmora_warning_rule(c, i), velmora_warning_message(c, i));
    return all;
}

struct Outcome {
    velmora_status status = VELMORA_OK;
    Bytes md2;
    std::uint64_t size = 0;
    std::string message;
    int number = 0;
    Warnings warnings;
};

// The message, number and warnings are read from the context after the call, so they describe the
// most recent conversion in it. They have to be taken before the next conversion on the same
// context.
inline Outcome finished(velmora_context* c, velmora_status status, Bytes md2, std::uint64_t size) {
    return {status, std::move(md2), size, velmora_error_message(c), velmora_error_number(c), warnings_of(c)};
}

// The conversion into a buffer of the bound's size, or of capacity bytes.
inline Outcome into_buffer(velmora_context* c, const Bytes& dkm, const Skin& skin = {},
                           std::size_t capacity = std::numeric_limits<std::size_t>::max()) {
    // The maximum capacity serves as a flag meaning "no capacity given", and is replaced by the
    // library's own bound for this model.
    if (capacity == std::numeric_limits<std::size_t>::max()) capacity = velmora_output_bound(dkm.data(), dkm.size());
    Bytes md2(capacity);
    // Preset to a value no test expects. A call that leaves the size untouched shows as 12345, not
    // as 0 or as the real size.
    std::size_t size = 12345;
    const velmora_status status =
        velmora_convert(c, dkm.data(), dkm.size(), md2.data(), md2.size(), &size, skin.width, skin.height, skin.name);
    // Keeps at most the buffer's bytes. With capacity 400 and a reported size of 300, 300 bytes
    // stay; a reported size above 400 keeps all 400.
    md2.resize(std::min(size, md2.size()));
    return finished(c, status, md2, size);
}

// A reader and a writer over memory that count their calls, fail at a chosen one, and keep
// every write, so that a test sees where and in which order the file was written.
struct Callbacks {
    const Bytes* model = nullptr;
    // The counter is raised before it is compared, so the first call is 1 and 0 never matches.
    int fail_read_at = 0;  // the call that fails, from 1; 0 for none
    int fail_write_at = 0;
    // Returned as the failing call's status. The error tests then expect it back as the error
    // number and in the message "I/O error N".
    int failure = 5;
    int reads = 0;
    int writes = 0;
    Bytes file;
    std::vector<std::pair<std::uint64_t, std::size_t>> written;  // offset and size, in order

    // Counts the call before deciding whether it fails, so a failing read is counted and tests can
    // check that no read follows it. On failure the buffer is left unwritten.
    static int read(void* self, std::uint64_t offset, void* buffer, std::size_t size) {
        auto& c = *static_cast<Callbacks*>(self);
        EXPECT_LE(offset + size, c.model->size()) << "a read outside the size given";
        if (++c.reads == c.fail_read_at) return c.failure;
        std::memcpy(buffer, c.model->data() + offset, size);
        return 0;
    }
    static int write(void* self, std::uint64_t offset, const void* data, std::size_t size) {
        auto& c = *static_cast<Callbacks*>(self);
        // A failed write is counted but neither stored nor recorded in written, so header_written
        // sees only writes that succeeded.
        if (++c.writes == c.fail_write_at) return c.failure;
        // Grows the file to cover each write and fills any gap with zeros, so writes may come in
        // any order and at any offset.
        if (c.file.size() < offset + size) c.file.resize(offset + size);
        std::memcpy(c.file.data() + offset, data, size);
        c.written.emplace_back(offset, size);
        return 0;
    }
    // True once any successful write started at offset 0, the file's header.
    bool header_written() const {
        return std::any_of(written.begin(), written.end(), [](const auto& w) { return w.first == 0; });
    }
};

// The callbacks keep a pointer to dkm, which must outlive the conversion. The file handed to
// finished is a copy of everything written, whatever the status.
inline Outcome through_callbacks(velmora_context* c, const Bytes& dkm, Callbacks& callbacks, const Skin& skin = {}) {
    callbacks.model = &dkm;
    std::uint64_t size = 12345;
    const velmora_status status = velmora_convert_stream(c, &Callbacks::read, &callbacks, dkm.size(), &Callbacks::write,
                                                         &callbacks, &size, skin.width, skin.height, skin.name);
    return finished(c, status, callbacks.file, size);
}

// Only the version word of the version-1 three-vertex model is rewritten, so a version of 7 is the
// one fault in it.
inline Bytes with_version(std::int32_t version) {
    Bytes b = three_vertex_model(1);
    set_dkm_word(b, "version", version);
    return b;
}

struct ModelCase {
    const char* name;
    Bytes dkm;
    Skin skin;
};
inline void PrintTo(const ModelCase& c, std::ostream* os) { *os << c.name; }

// Triangles are twice the vertices and texture coordinates equal them, with 5 GL commands of 12
// vertices each. The seed comes from version, frames and vertices alone: shape(2, 40, 2500) gives
// 2000 + 40 + 2500 = 4540, and shuffling or padding leaves it the same.
inline model_maker::ModelShape shape(std::int32_t version, std::int32_t frames, std::int32_t vertices,
                                     bool shuffled = false, std::int32_t padding = 0) {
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
    s.seed = static_cast<std::uint64_t>(version * 1000 + frames + vertices);
    return s;
}

// Each model comes with the skin it is converted with, sizes and name passed as they stand.
inline std::vector<ModelCase> model_cases() {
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

// The model is built by a function, so each use gets fresh bytes. The number is the expected error
// number: 100 for a read past the end, 0 otherwise.
struct ErrorCase {
    const char* name;
    Bytes (*model)();
    velmora_status status;
    const char* message;
    int number;
    const char* kind;  // the C++ exception's
};
inline void PrintTo(const ErrorCase& c, std::ostream* os) { *os << c.name; }

inline const ErrorCase ERROR_CASES[] = {
    {"another version", [] { return with_version(7); }, VELMORA_ERROR_VERSION,
     "Not a model of version 1 or 2: its version word is 7", 0, "EInvalidModel"},
    {"a header cut short",
     [] {
         Bytes b = three_vertex_model(1);
         // Fifty bytes leave the header incomplete.
         b.resize(50);
         return b;
     },
     VELMORA_ERROR_TRUNCATED, "Read beyond end of file", 100, "EInOutError"},
    {"a section past the end",
     [] {
         Bytes b = three_vertex_model(2);
         // Dropping the last byte makes the last section end one byte past the file.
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
         // The offset is refused even though the section has no entries.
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
         // A first command of 4 vertices needs 13 words, more than the list in this model's
         // section holds.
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
         // All exponent bits set with only the lowest mantissa bit is a NaN with the quiet bit
         // clear, that is, a signalling NaN.
         put_u32(b, frame_scale_at(b, 0, 0), 0x7F800001u);
         return b;
     },
     VELMORA_ERROR_INVALID_OP, "Invalid floating point operation", 0, "EInvalidOp"},
};

// A GL command of 1025 vertices ends its list.
inline Bytes with_refused_command(std::int32_t version) {
    Bytes b = three_vertex_model(version);
    // Puts a first command of 1025 vertices, one above the 1024 a command may have.
    put_i32(b, static_cast<std::size_t>(dkm_word(b, "ofs_glcmds")), 1025);
    return b;
}

}  // namespace api_fixtures
