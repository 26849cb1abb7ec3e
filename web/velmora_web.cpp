// The page's way into the library: plain C functions that JavaScript calls on the WebAssembly
// module. One run converts one model held in the module's memory, as the program does with
// `Velmora name.dkm width height [skin]` run in the model's folder, and keeps what that run
// would print and write until the page frees it.
//
// The conversion goes through the library's public interface, in one context that every run
// reuses. The command line's own rules, the size arguments' forms and the names made from the
// model's, are the ones the library keeps for every front end of this tree, as the
// program's driver takes them, and so are the lines both print (front_ends.h). This file alone
// knows either; the page knows only these functions.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <map>
#include <memory>
#include <new>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include <emscripten/emscripten.h>
#include <velmora/velmora.hpp>

#include "front_ends.h"
#include "model_view.h"
#include "models.h"
#include "port.h"
#include "ported_game.h"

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
    std::string report;
    for (const std::string& line :
         models::fatal_report_lines(error, MODULE_NAME, reinterpret_cast<std::uintptr_t>(error.where())))
        report += line + '\n';
    return report;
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
    if (run.model_size < VELMORA_HEADER_SIZE)
        run.errors = "Velmora: " + models::too_short_line(file_name, run.model_size) + '\n';
    const std::int32_t version = velmora::probe(run.model.get(), run.model_size);
    if (version != 1 && version != 2) {
        run.errors = "Velmora: " + models::not_a_model_line(file_name, version, false) + '\n';
        run.status = NOT_A_MODEL;
        return;
    }
    run.lines = models::opening_files_line(version) + '\n';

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

// ---------------------------------------------------------------------------------------------
// A whole game ported, as `Velmora --port SOURCE... -o OUTPUT --report OUTPUT/port-report.json`
// ports it: the game's order, the skins' search, the names and the report are the library's
// (ported_game.h), the same code the program runs. The page's files stay in the page: the
// module asks for the bytes it needs through velmora_web_read, which the Worker answers from
// the File, so that an archive is never held whole in the module's memory.

// Reads length bytes at offset of the page's source into into; 0 when it could, else -1.
EM_JS(int, velmora_web_read, (int source, double offset, double length, std::uint8_t* into),
      { return Module.velmoraRead(source, offset, length, into); });

struct VelmoraWebPort {
    models::SkinFormat skins = models::SkinFormat::Tga;
    std::string output;
    std::vector<std::string> sources;  // as the report names them
    models::GameFiles game;
    std::vector<int> archive_sources;         // the page's source of each archive
    std::map<std::string, int> file_sources;  // the page's source of each loose file, by its name
    std::map<std::string, double> file_sizes;
    // A folder's files as the page lists them (paths under the folder chosen), until it ends.
    std::vector<std::pair<std::string, std::pair<int, double>>> folder;
    std::string folder_name;
    std::unique_ptr<models::GamePorter> porter;
    std::unique_ptr<models::PortRecorder> recorder;
    std::vector<const models::GameFile*> models;
    std::size_t next = 0;
    // What the last call made: the files written, and its text.
    std::vector<std::pair<std::string, std::vector<std::uint8_t>>> files;
    std::vector<std::string> texts;
};

namespace {

void read_source(int source, std::int64_t offset, std::uint8_t* into, std::size_t size) {
    if (size == 0) return;
    if (velmora_web_read(source, static_cast<double>(offset), static_cast<double>(size), into) != 0)
        throw velmora::EInOutError::reported(5, "the browser could not read the file");
}

void add_archive(VelmoraWebPort& port, int source, const std::string& path, double size) {
    models::ArchiveDirectory directory;
    try {
        directory = models::read_archive(
            static_cast<std::int64_t>(size),
            [&](std::int64_t offset, std::uint8_t* into, std::size_t n) { read_source(source, offset, into, n); });
    } catch (const models::Error& error) {
        port.game.refuse(models::Refusal{path, std::string(), error.what()});
        return;
    }
    port.game.add_archive(path, directory);
    port.archive_sources.push_back(source);
}

std::string joined(const std::string& folder, const std::string& name) {
    return folder.empty() ? name : folder + "/" + name;
}

std::vector<std::string> parts_of(const std::string& path) {
    std::vector<std::string> parts;
    std::size_t start = 0;
    for (;;) {
        const std::size_t slash = path.find('/', start);
        parts.push_back(path.substr(start, slash == std::string::npos ? std::string::npos : slash - start));
        if (slash == std::string::npos) return parts;
        start = slash + 1;
    }
}

// The folder's files as the program reads a folder given as a source: a game folder's data
// folder; the archives pak0 to pak9 at its top, each winning over the one before; then its
// loose files, in the order of their names part by part, over all of them.
void end_folder(VelmoraWebPort& port) {
    auto files = std::move(port.folder);
    port.folder.clear();
    std::string root = port.folder_name;
    std::string prefix;  // of the paths, for the folder read
    for (int level = 0; level < 2; ++level) {
        std::vector<std::pair<std::string, bool>> listed;
        std::set<std::string> seen;
        for (const auto& f : files) {
            if (f.first.compare(0, prefix.size(), prefix) != 0) continue;
            const std::string rest = f.first.substr(prefix.size());
            const std::size_t slash = rest.find('/');
            const std::string name = rest.substr(0, slash);
            if (seen.insert(name).second) listed.emplace_back(name, slash != std::string::npos);
        }
        const std::string data = level == 0 ? models::data_folder_of(listed) : std::string();
        if (!data.empty()) {
            root = joined(root, data);
            prefix += data + "/";
            continue;
        }
        for (const std::string& archive : models::archives_in_order(listed))
            for (const auto& f : files)
                if (f.first == prefix + archive)
                    add_archive(port, f.second.first, joined(root, archive), f.second.second);
        break;
    }
    std::vector<std::pair<std::vector<std::string>, std::size_t>> loose;
    for (std::size_t i = 0; i < files.size(); ++i) {
        const std::string& path = files[i].first;
        if (path.compare(0, prefix.size(), prefix) != 0) continue;
        const std::string rest = path.substr(prefix.size());
        if (rest.find('/') == std::string::npos && models::pak_number(rest) >= 0) continue;
        loose.emplace_back(parts_of(rest), i);
    }
    std::sort(loose.begin(), loose.end());
    for (const auto& l : loose) {
        const std::string rest = files[l.second].first.substr(prefix.size());
        const std::string file = joined(root, rest);
        port.file_sources[file] = files[l.second].second.first;
        port.file_sizes[file] = files[l.second].second.second;
        port.game.add_file(root, rest, file);
    }
}

std::vector<std::uint8_t> read_game_file(const VelmoraWebPort& port, const models::GameFile& file) {
    if (file.archive < 0) {
        const double size = port.file_sizes.at(file.file);
        if (size > static_cast<double>(models::MAX_ENTRY_SIZE))
            throw velmora::EInvalidArgument("it is " + std::to_string(static_cast<std::int64_t>(size)) +
                                            " bytes, beyond the " + std::to_string(models::MAX_ENTRY_SIZE) +
                                            " that are read");
        std::vector<std::uint8_t> bytes(static_cast<std::size_t>(size));
        read_source(port.file_sources.at(file.file), 0, bytes.data(), bytes.size());
        return bytes;
    }
    std::vector<std::uint8_t> stored(static_cast<std::size_t>(file.entry.stored_size()));
    read_source(port.archive_sources[static_cast<std::size_t>(file.archive)], file.entry.filepos, stored.data(),
                stored.size());
    return models::decode_entry(file.entry, stored.data(), stored.size());
}

std::string lines_text(const std::vector<std::string>& lines) {
    std::string text;
    for (const std::string& line : lines) text += line + '\n';
    return text;
}

// What a call that the page cannot go on from says: the port's one text is the message.
template <typename Step>
int guarded(VelmoraWebPort& port, Step&& step) {
    try {
        step();
        return 0;
    } catch (const velmora::Error& error) {
        port.texts = {error.what()};
    } catch (const std::bad_alloc&) {
        port.texts = {"Out of memory"};
    }
    return -1;
}

}  // namespace

extern "C" {

// A port whose skins are written as skins gives them (0 TGA, 1 PCX, 2 none), into the folder
// output as the report names it.
EMSCRIPTEN_KEEPALIVE VelmoraWebPort* velmora_web_port_new(int skins, const char* output) {
    auto* port = new (std::nothrow) VelmoraWebPort;
    if (port == nullptr) return nullptr;
    port->skins = skins == 1   ? models::SkinFormat::Pcx
                  : skins == 2 ? models::SkinFormat::None
                               : models::SkinFormat::Tga;
    port->output = output;
    return port;
}

EMSCRIPTEN_KEEPALIVE void velmora_web_port_free(VelmoraWebPort* port) { delete port; }

// A source given, by the name the report gives it; its files after it, winning over the ones
// of every source before.
EMSCRIPTEN_KEEPALIVE void velmora_web_port_source(VelmoraWebPort* port, const char* name) {
    port->sources.push_back(name);
}

// An archive of the page's source of size bytes, by its name; one that cannot be read is a
// refusal, and the rest goes on.
EMSCRIPTEN_KEEPALIVE int velmora_web_port_archive(VelmoraWebPort* port, int source, const char* path, double size) {
    return guarded(*port, [&] { add_archive(*port, source, path, size); });
}

// A DKM file of its own, under its own name.
EMSCRIPTEN_KEEPALIVE int velmora_web_port_model_file(VelmoraWebPort* port, int source, const char* name, double size) {
    return guarded(*port, [&] {
        port->file_sources[name] = source;
        port->file_sizes[name] = size;
        port->game.add_file(std::string(), name, name);
    });
}

// A file of a folder chosen, named folder, at its path under it ('/' between the parts); the
// folder is read as the program reads it once its last file is given (velmora_web_port_folder_end).
EMSCRIPTEN_KEEPALIVE int velmora_web_port_folder_file(VelmoraWebPort* port, const char* folder, int source,
                                                      const char* path, double size) {
    return guarded(*port, [&] {
        port->folder_name = folder;
        port->folder.emplace_back(path, std::make_pair(source, size));
    });
}

EMSCRIPTEN_KEEPALIVE int velmora_web_port_folder_end(VelmoraWebPort* port) {
    return guarded(*port, [&] { end_folder(*port); });
}

// Every source given: the number of models to port, or -1; the one text is the lines for what
// the sources refused.
EMSCRIPTEN_KEEPALIVE int velmora_web_port_begin(VelmoraWebPort* port) {
    int count = -1;
    guarded(*port, [&] {
        VelmoraWebPort& p = *port;
        p.porter = std::make_unique<models::GamePorter>(
            p.game, p.skins, [&p](const models::GameFile& file) { return read_game_file(p, file); });
        p.recorder = std::make_unique<models::PortRecorder>(p.game, p.output, p.sources, p.skins);
        p.texts = {lines_text(p.recorder->refusal_lines())};
        p.models = p.porter->models();
        count = static_cast<int>(p.models.size());
    });
    return count;
}

// The next model ported: 0, or -1 when the page cannot go on (the text says why). Its files
// are the call's files; its texts are its line for standard output, its lines for standard
// error (each ending in '\n') and its object of the report.
EMSCRIPTEN_KEEPALIVE int velmora_web_port_step(VelmoraWebPort* port) {
    return guarded(*port, [&] {
        VelmoraWebPort& p = *port;
        p.files.clear();
        models::ModelResult result = p.porter->convert(*p.models.at(p.next++));
        const models::PortRecorder::ModelLines lines =
            p.recorder->record(result, [&p](const std::string& name, const std::vector<std::uint8_t>& bytes) {
                p.files.emplace_back(name, bytes);
            });
        p.texts = {lines.line, lines_text(lines.warnings), models::model_json(p.recorder->last())};
    });
}

// Once every model is ported, the run having taken seconds: the report is the call's one
// file, and the texts are the lines for the skins missing and the summary line.
EMSCRIPTEN_KEEPALIVE int velmora_web_port_finish(VelmoraWebPort* port, const char* report_name, double seconds) {
    return guarded(*port, [&] {
        VelmoraWebPort& p = *port;
        p.files.clear();
        const std::string missing = lines_text(p.recorder->finish());
        p.recorder->tally().seconds = seconds;
        const std::string json = models::report_json(p.recorder->report());
        p.files.emplace_back(report_name, std::vector<std::uint8_t>(json.begin(), json.end()));
        p.texts = {missing, models::summary_line(p.recorder->tally())};
    });
}

EMSCRIPTEN_KEEPALIVE const char* velmora_web_port_text(const VelmoraWebPort* port, int i) {
    return static_cast<std::size_t>(i) < port->texts.size() ? port->texts[static_cast<std::size_t>(i)].c_str() : "";
}
EMSCRIPTEN_KEEPALIVE int velmora_web_port_file_count(const VelmoraWebPort* port) {
    return static_cast<int>(port->files.size());
}
EMSCRIPTEN_KEEPALIVE const char* velmora_web_port_file_name(const VelmoraWebPort* port, int i) {
    return port->files[static_cast<std::size_t>(i)].first.c_str();
}
EMSCRIPTEN_KEEPALIVE const std::uint8_t* velmora_web_port_file(const VelmoraWebPort* port, int i) {
    return port->files[static_cast<std::size_t>(i)].second.data();
}
EMSCRIPTEN_KEEPALIVE std::size_t velmora_web_port_file_size(const VelmoraWebPort* port, int i) {
    return port->files[static_cast<std::size_t>(i)].second.size();
}

}  // extern "C"
