// The page's way into the library: plain C functions that JavaScript calls on the WebAssembly
// module. One run converts one model held in the module's memory, as the program does with
// `Velmora name.dkm width height [skin]` run in the model's folder, and keeps what that run
// would print and write until the page frees it.
//
// The conversion goes through the library's public interface, in one context that every run
// reuses. The command line's own rules, the size arguments' forms and the names made from the
// model's, are the ones the library keeps for every front end of this tree (models.h), as the
// program's driver takes them. This file alone knows either; the page knows only these
// functions.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <limits>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include <emscripten/emscripten.h>
#include <velmora/velmora.hpp>

#include "model_view.h"
#include "models.h"
#include "port.h"

namespace {

// The file the fatal report names: the code it runs is this module's, not the program's, and
// the place it gives is an offset in this module's bytes.
const char* const MODULE_NAME = "velmora.wasm";

enum RunStatus : int {
    WRITTEN = 0,      // an MD2 file was written
    NOT_A_MODEL = 1,  // no model of version 1 or 2: the program's line on standard error, no file
    FATAL = 2,        // the fatal report ended the run
};

// The report's two lines, as the program's entry writes them, with this module for the program.
std::string fatal_report(const velmora::Error& error) {
    char address[2 + 2 * sizeof(std::uintptr_t) + 1];
    std::snprintf(address, sizeof address, "0x%08llx",
                  static_cast<unsigned long long>(reinterpret_cast<std::uintptr_t>(error.where())));
    std::string message = error.what();
    if (!message.empty() && message.back() != '.') message += '.';
    return std::string("Exception ") + error.kind() + " in module " + MODULE_NAME + " at " + address + ".\n" + message +
           '\n';
}

// Made at the first conversion, and its buffers with it; kept for the page's life.
velmora::Context& shared_context() {
    static velmora::Context context;
    return context;
}

}  // namespace

// What one conversion leaves for the page.
struct VelmoraWebRun {
    std::unique_ptr<std::uint8_t[]> model;  // the DKM file, copied in by the page; null when its
    std::size_t model_size = 0;             // memory could not be had, which converting reports
    int status = FATAL;
    std::string md2_name;  // the name the program would give the MD2 file
    std::unique_ptr<std::uint8_t[]> md2;
    std::size_t md2_size = 0;
    std::string lines;   // standard output after the banner
    std::string report;  // the fatal report, which ends standard output
    std::string errors;  // standard error
};

namespace {

// The program's run for one model in its folder: sizes first, then the probe, then the
// conversion and, once the file is whole, the warnings for Quake 2.
void convert(VelmoraWebRun& run, const std::string& file_name, const std::string& width, const std::string& height,
             const std::string& skin_name) {
    const std::int32_t skin_width = models::parse_integer(width);
    const std::int32_t skin_height = models::parse_integer(height);
    const std::string skin = skin_name.empty() ? models::replace_extension(file_name, ".pcx") : skin_name;
    if (!run.model) throw velmora::EOutOfMemory("Out of memory");

    // A file shorter than its header fails here, before the run says anything; the program
    // says in plain words on standard error what the report alone leaves a user to guess.
    if (run.model_size < static_cast<std::size_t>(models::DKM_HEADER_SIZE)) {
        const std::string bytes = run.model_size == 1 ? "1 byte" : std::to_string(run.model_size) + " bytes";
        run.errors = "Velmora: " + file_name + " holds " + bytes + ", fewer than the " +
                     std::to_string(models::DKM_HEADER_SIZE) +
                     " of a DKM model's header: it is no model, or one cut short; nothing was written\n";
    }
    const std::int32_t version = velmora::probe(run.model.get(), run.model_size);
    if (version != 1 && version != 2) {
        run.errors = "Velmora: " + file_name + " is not a DKM model of version 1 or 2 (version word " +
                     std::to_string(version) + "); nothing was written\n";
        run.status = NOT_A_MODEL;
        return;
    }
    run.lines = version == 1 ? "Opening files...\n" : "Opening files\n";

    // Written in place, with no copy and no clearing first: the bound always has room.
    const std::size_t bound = velmora_output_bound(run.model.get(), run.model_size);
    run.md2.reset(new (std::nothrow) std::uint8_t[bound]);
    if (!run.md2) throw velmora::EOutOfMemory("Out of memory");
    velmora::Context& context = shared_context();
    std::size_t written = 0;
    const velmora_status status = velmora_convert(context.get(), run.model.get(), run.model_size, run.md2.get(), bound,
                                                  &written, skin_width, skin_height, skin.c_str());
    // the lines come before the report of a failure, as on the program's console
    for (const std::string& line : context.console_lines()) run.lines += line + '\n';
    if (status != VELMORA_OK)
        velmora::raise_status(status, velmora_error_message(context.get()), velmora_error_number(context.get()));

    run.md2_size = written;
    run.md2_name = models::replace_extension(file_name, ".md2");
    run.status = WRITTEN;
    std::vector<velmora::Warning> rules = context.warnings();
    rules.erase(std::remove_if(rules.begin(), rules.end(),
                               [](const velmora::Warning& w) {
                                   return w.rule == VELMORA_RULE_GL_COMMAND_REFUSED;  // a console line, above
                               }),
                rules.end());
    for (const std::string& line : models::warning_lines(run.md2_name, rules)) run.errors += line + '\n';
}

}  // namespace

extern "C" {

// A run for a model of model_size bytes, or null when not even the run can be had. When the
// model's memory cannot be had, velmora_web_model is null and converting reports it. The
// size comes as JavaScript has it, a double, so that a file larger than the module's memory
// can address is told as such and never wraps to a smaller buffer.
EMSCRIPTEN_KEEPALIVE VelmoraWebRun* velmora_web_new(double model_size) {
    auto* run = new (std::nothrow) VelmoraWebRun;
    if (run == nullptr) return nullptr;
    if (model_size >= 0 && model_size < static_cast<double>(std::numeric_limits<std::size_t>::max())) {
        run->model_size = static_cast<std::size_t>(model_size);
        run->model.reset(new (std::nothrow) std::uint8_t[run->model_size]);  // not cleared: the page fills it
    }
    return run;
}

// Where the page copies the model's model_size bytes.
EMSCRIPTEN_KEEPALIVE std::uint8_t* velmora_web_model(VelmoraWebRun* run) { return run->model.get(); }

// Converts the model as `Velmora file_name skin_width skin_height [skin_name]` would, all four
// UTF-8 texts; an empty skin_name stands for none, so the skin is file_name with ".pcx".
// The model's memory is given back once converted.
EMSCRIPTEN_KEEPALIVE void velmora_web_convert(VelmoraWebRun* run, const char* file_name, const char* skin_width,
                                              const char* skin_height, const char* skin_name) {
    try {
        convert(*run, file_name, skin_width, skin_height, skin_name);
    } catch (const velmora::Error& error) {
        run->status = FATAL;
        run->md2.reset();
        run->report = fatal_report(error);
    } catch (const std::bad_alloc&) {
        run->status = FATAL;
        run->md2.reset();
        run->report = fatal_report(velmora::EOutOfMemory("Out of memory"));
    }
    run->model.reset();
}

// 0: an MD2 file was written; 1: the file is no model of version 1 or 2; 2: the fatal report
// ended the run.
EMSCRIPTEN_KEEPALIVE int velmora_web_status(const VelmoraWebRun* run) { return run->status; }

// The MD2 file's name and bytes, once written.
EMSCRIPTEN_KEEPALIVE const char* velmora_web_md2_name(const VelmoraWebRun* run) { return run->md2_name.c_str(); }
EMSCRIPTEN_KEEPALIVE const std::uint8_t* velmora_web_md2(const VelmoraWebRun* run) { return run->md2.get(); }
EMSCRIPTEN_KEEPALIVE std::size_t velmora_web_md2_size(const VelmoraWebRun* run) { return run->md2_size; }

// What the program writes for the model: its console lines after the banner, the fatal
// report's two lines, and standard error (the warnings for Quake 2, or the line that says the
// file is no model); each line ends in '\n'.
EMSCRIPTEN_KEEPALIVE const char* velmora_web_lines(const VelmoraWebRun* run) { return run->lines.c_str(); }
EMSCRIPTEN_KEEPALIVE const char* velmora_web_report(const VelmoraWebRun* run) { return run->report.c_str(); }
EMSCRIPTEN_KEEPALIVE const char* velmora_web_errors(const VelmoraWebRun* run) { return run->errors.c_str(); }

EMSCRIPTEN_KEEPALIVE void velmora_web_free(VelmoraWebRun* run) { delete run; }

// Empty when text is a skin size the command line takes, else the second line of the fatal
// report that converting with it would give, so that the page can mark the field before any
// model is converted with it. Kept until the next call.
EMSCRIPTEN_KEEPALIVE const char* velmora_web_size_error(const char* text) {
    static std::string message;
    message.clear();
    try {
        models::parse_integer(text);
    } catch (const velmora::Error& error) {
        message = error.what();
        if (!message.empty() && message.back() != '.') message += '.';
    } catch (const std::bad_alloc&) {
        message = "Out of memory.";
    }
    return message.c_str();
}

}  // extern "C"

// ---------------------------------------------------------------------------------------------
// The model as data, for the preview: the library's own reader (velmora_model_*) over a model's
// bytes, DKM or MD2, copied into plain arrays the page takes as typed arrays. The counts come
// first, so that the page can tell a model too large to draw before anything else is made.

// The summary's words in the order the page reads them, behind the status.
enum ViewFact : int {
    FACT_STATUS,
    FACT_VERSION,
    FACT_FRAMESIZE,
    FACT_VERTICES,
    FACT_FRAMES,
    FACT_TRIANGLES,
    FACT_TEXCOORDS,
    FACT_SKINS,
    FACT_SURFACES,
    FACT_GL_WORDS,
    FACT_GL_COMMANDS,
    FACT_GL_VERTICES,
    FACT_SKIN_WIDTH,
    FACT_SKIN_HEIGHT,
    FACT_COUNT
};

// Where each array of a read view starts, by the number the page asks with.
enum ViewArray : int {
    ARRAY_FRAME_NAMES,  // 17 bytes a frame, the name and its zero
    ARRAY_TRANSFORMS,   // 6 floats a frame: scale, then translate
    ARRAY_STORED,       // 3 uint16 a vertex of each frame, as the file stores them
    ARRAY_NORMALS,      // 1 byte a vertex of each frame: lightnormalindex
    ARRAY_TRIANGLES,    // 6 int16 a triangle: its vertices, then its texture coordinates
    ARRAY_TEXCOORDS,    // 2 int16 a texture coordinate
    ARRAY_SKIN_NAMES,   // 65 bytes a skin name, the name and its zero
};

struct VelmoraWebView {
    std::unique_ptr<std::uint8_t[]> bytes;  // the model, copied in by the page; null when its
    std::size_t size = 0;                   // memory could not be had
    std::int32_t facts[FACT_COUNT] = {};
    std::vector<char> frame_names;
    std::vector<float> transforms;
    std::vector<std::uint16_t> stored;
    std::vector<std::uint8_t> normals;
    std::vector<std::int16_t> triangles;
    std::vector<std::int16_t> texcoords;
    std::vector<char> skin_names;
};

namespace {

velmora_status read_arrays(VelmoraWebView& view) {
    const void* data = view.bytes.get();
    velmora_model_summary s{};
    velmora_status status = velmora_model_info(data, view.size, &s);
    if (status != VELMORA_OK) return status;
    const auto frames = static_cast<std::size_t>(s.num_frames);
    const auto vertices = static_cast<std::size_t>(s.num_vertices);
    view.frame_names.assign(frames * sizeof(velmora_frame::name), '\0');
    view.transforms.resize(frames * 6);
    view.stored.resize(frames * vertices * 3);
    view.normals.resize(frames * vertices);
    std::vector<velmora_vertex> frame_vertices(vertices);
    // The frames through the reader behind velmora_model_frame, checked once for them all: each
    // call of the C function checks the whole model again, GL commands and all.
    const models::ModelView reader(view.bytes.get(), view.size);
    for (std::size_t f = 0; f < frames; ++f) {
        velmora_frame frame{};
        reader.frame(static_cast<std::int32_t>(f), frame, frame_vertices.data());
        std::copy(frame.name, frame.name + sizeof frame.name, view.frame_names.begin() + f * sizeof frame.name);
        std::copy(frame.scale, frame.scale + 3, view.transforms.begin() + f * 6);
        std::copy(frame.translate, frame.translate + 3, view.transforms.begin() + f * 6 + 3);
        for (std::size_t v = 0; v < vertices; ++v) {
            const velmora_vertex& vertex = frame_vertices[v];
            std::copy(vertex.stored, vertex.stored + 3, view.stored.begin() + (f * vertices + v) * 3);
            view.normals[f * vertices + v] = vertex.normal_index;
        }
    }
    std::vector<velmora_triangle> triangles(static_cast<std::size_t>(s.num_triangles));
    status = velmora_model_triangles(data, view.size, triangles.data(), triangles.size());
    if (status != VELMORA_OK) return status;
    view.triangles.resize(triangles.size() * 6);
    for (std::size_t t = 0; t < triangles.size(); ++t) {
        std::copy(triangles[t].vertex, triangles[t].vertex + 3, view.triangles.begin() + t * 6);
        std::copy(triangles[t].texcoord, triangles[t].texcoord + 3, view.triangles.begin() + t * 6 + 3);
    }
    std::vector<velmora_texcoord> texcoords(static_cast<std::size_t>(s.num_texcoords));
    status = velmora_model_texcoords(data, view.size, texcoords.data(), texcoords.size());
    if (status != VELMORA_OK) return status;
    view.texcoords.resize(texcoords.size() * 2);
    for (std::size_t t = 0; t < texcoords.size(); ++t) {
        view.texcoords[2 * t] = texcoords[t].s;
        view.texcoords[2 * t + 1] = texcoords[t].t;
    }
    const auto skins = static_cast<std::size_t>(s.num_skins);
    view.skin_names.assign(skins * sizeof(velmora_skin::name), '\0');
    for (std::size_t k = 0; k < skins; ++k) {
        velmora_skin skin{};
        status = velmora_model_skin(data, view.size, k, &skin);
        if (status != VELMORA_OK) return status;
        std::copy(skin.name, skin.name + sizeof skin.name, view.skin_names.begin() + k * sizeof skin.name);
    }
    return VELMORA_OK;
}

}  // namespace

extern "C" {

// A view of a model of size bytes, or null when not even the view can be had; its bytes are
// null when their memory cannot be had. The size comes as a double, as for velmora_web_new.
EMSCRIPTEN_KEEPALIVE VelmoraWebView* velmora_web_view_new(double size) {
    auto* view = new (std::nothrow) VelmoraWebView;
    if (view == nullptr) return nullptr;
    if (size >= 0 && size < static_cast<double>(std::numeric_limits<std::size_t>::max())) {
        view->size = static_cast<std::size_t>(size);
        view->bytes.reset(new (std::nothrow) std::uint8_t[view->size + 1]);  // one more: a model of none
    }
    return view;
}

// Where the page copies the model's bytes.
EMSCRIPTEN_KEEPALIVE std::uint8_t* velmora_web_view_bytes(VelmoraWebView* view) { return view->bytes.get(); }

// The model's counts (FACT_COUNT words, status first, as velmora_status has it); nothing else
// is made.
EMSCRIPTEN_KEEPALIVE const std::int32_t* velmora_web_view_facts(VelmoraWebView* view) {
    velmora_model_summary s{};
    const velmora_status status =
        view->bytes ? velmora_model_info(view->bytes.get(), view->size, &s) : VELMORA_ERROR_OUT_OF_MEMORY;
    const std::int32_t facts[FACT_COUNT] = {status,         s.version,       s.framesize,       s.num_vertices,
                                            s.num_frames,   s.num_triangles, s.num_texcoords,   s.num_skins,
                                            s.num_surfaces, s.num_gl_words,  s.num_gl_commands, s.num_gl_vertices,
                                            s.skin_width,   s.skin_height};
    std::copy(facts, facts + FACT_COUNT, view->facts);
    return view->facts;
}

// Reads every frame, triangle, texture coordinate and skin name into the view's arrays; the
// status, as velmora_status has it.
EMSCRIPTEN_KEEPALIVE int velmora_web_view_read(VelmoraWebView* view) {
    if (!view->bytes) return VELMORA_ERROR_OUT_OF_MEMORY;
    try {
        return read_arrays(*view);
    } catch (const std::bad_alloc&) {
        return VELMORA_ERROR_OUT_OF_MEMORY;
    } catch (const velmora::Error&) {  // the bytes velmora_model_info has taken: never seen
        return VELMORA_ERROR_INVALID_MODEL;
    }
}

EMSCRIPTEN_KEEPALIVE const void* velmora_web_view_array(const VelmoraWebView* view, int which) {
    switch (which) {
        case ARRAY_FRAME_NAMES: return view->frame_names.data();
        case ARRAY_TRANSFORMS: return view->transforms.data();
        case ARRAY_STORED: return view->stored.data();
        case ARRAY_NORMALS: return view->normals.data();
        case ARRAY_TRIANGLES: return view->triangles.data();
        case ARRAY_TEXCOORDS: return view->texcoords.data();
        case ARRAY_SKIN_NAMES: return view->skin_names.data();
        default: return nullptr;
    }
}

EMSCRIPTEN_KEEPALIVE void velmora_web_view_free(VelmoraWebView* view) { delete view; }

// What a status means, in the library's words.
EMSCRIPTEN_KEEPALIVE const char* velmora_web_status_message(int status) {
    return velmora_status_message(static_cast<velmora_status>(status));
}

// Quake 2's 162 normals that lightnormalindex picks from, 3 floats each: the library's table.
EMSCRIPTEN_KEEPALIVE const float* velmora_web_normals() { return &models::VERTEX_NORMALS[0][0]; }
EMSCRIPTEN_KEEPALIVE int velmora_web_normal_count() { return models::NUM_VERTEX_NORMALS; }

}  // extern "C"
