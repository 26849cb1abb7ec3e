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
#include <memory>
#include <new>
#include <string>

#include <emscripten/emscripten.h>
#include <velmora/velmora.hpp>

#include "front_ends.h"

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
