// The page's way into the library: plain C functions that JavaScript calls on the WebAssembly
// module. One run converts one model held in the module's memory, as the program does with
// `Velmora name.dkm width height [skin]` run in the model's folder, and keeps what that run
// would print and write until the page frees it.
//
// This file alone knows the library's C++ interface; the page knows only these functions.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <limits>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include <emscripten/emscripten.h>

#include "models.h"

namespace {

// The file the fatal report names: the code it runs is this module's, not the program's, and
// the place it gives is an offset in this module's bytes.
const char* const MODULE_NAME = "velmora.wasm";

enum RunStatus : int {
    WRITTEN = 0,  // an MD2 file was written
    NOTHING = 1,  // the run ended normally without a file: "File not found: " or another version
    FATAL = 2,    // the fatal report ended the run
};

// The lines a run writes, kept for the page. Nothing waits for a line: the module holds
// the only copy of the model, which cannot change between the probe and the run, so the
// run never asks.
class PageConsole final : public models::Console {
public:
    void write_line(const std::string& line) override { lines += line + '\n'; }
    void wait_for_line() override {}
    void write_warning(const std::string& line) override { warnings += line + '\n'; }

    std::string lines;
    std::string warnings;
};

// The report's two lines, as the program's entry writes them, with this module for the program.
std::string fatal_report(const models::Error& error) {
    char address[2 + 2 * sizeof(std::uintptr_t) + 1];
    std::snprintf(address, sizeof address, "0x%08llx",
                  static_cast<unsigned long long>(reinterpret_cast<std::uintptr_t>(error.where())));
    std::string message = error.what();
    if (!message.empty() && message.back() != '.') message += '.';
    return std::string("Exception ") + error.kind() + " in module " + MODULE_NAME + " at " + address + ".\n" +
           message + '\n';
}

}  // namespace

// What one conversion leaves for the page.
struct VelmoraWebRun {
    std::unique_ptr<std::uint8_t[]> model;  // the DKM file, copied in by the page; null when its
    std::size_t model_size = 0;             // memory could not be had, which converting reports
    int status = FATAL;
    std::string md2_name;  // the name the program would give the MD2 file
    std::vector<std::uint8_t> md2;
    PageConsole console;
    std::string report;
};

namespace {

// The program's run for one model in its folder: sizes first, then the probe, then the run
// of its version and, once the file is whole, the warnings for Quake 2.
void convert(VelmoraWebRun& run, const std::string& file_name, const std::string& width, const std::string& height,
             const std::string& skin_name) {
    models::SkinSettings skin;
    skin.skinWidth = models::parse_integer(width);
    skin.skinHeight = models::parse_integer(height);
    models::set_skin_name(skin, skin_name.empty() ? models::replace_extension(file_name, ".pcx") : skin_name);
    if (!run.model) throw models::EOutOfMemory("Out of memory");

    // The probe: a file shorter than its header fails before the run says anything.
    if (run.model_size < static_cast<std::size_t>(models::DKM_HEADER_SIZE))
        throw models::EInOutError(models::EInOutError::READ_BEYOND_END);
    const std::int32_t version = models::load_dkm_header(run.model.get()).version;
    if (version == -1) {  // what the program says of a file whose version word reads -1
        run.console.write_line("File not found: " + file_name);
        run.status = NOTHING;
        return;
    }
    if (version != 1 && version != 2) {  // not a model the program converts: nothing to say
        run.status = NOTHING;
        return;
    }
    run.console.write_line(version == 1 ? "Opening files..." : "Opening files");
    run.md2_name = models::replace_extension(file_name, ".md2");
    models::Md2Facts facts;
    run.md2 = models::convert_model_in_memory(run.model.get(), run.model_size, skin, run.console, &facts);
    run.status = WRITTEN;
    for (const std::string& warning : models::quake2_warnings(run.md2_name, facts)) run.console.write_warning(warning);
    for (const std::string& warning : models::skin_name_warnings(run.md2_name, skin)) run.console.write_warning(warning);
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
    } catch (const models::Error& error) {
        run->status = FATAL;
        run->md2.clear();
        run->report = fatal_report(error);
    } catch (const std::bad_alloc&) {
        run->status = FATAL;
        run->md2.clear();
        run->report = fatal_report(models::EOutOfMemory("Out of memory"));
    }
    run->model.reset();
}

// 0: an MD2 file was written; 1: the run ended normally with none; 2: the fatal report ended it.
EMSCRIPTEN_KEEPALIVE int velmora_web_status(const VelmoraWebRun* run) { return run->status; }

// The MD2 file's name and bytes, once written.
EMSCRIPTEN_KEEPALIVE const char* velmora_web_md2_name(const VelmoraWebRun* run) { return run->md2_name.c_str(); }
EMSCRIPTEN_KEEPALIVE const std::uint8_t* velmora_web_md2(const VelmoraWebRun* run) { return run->md2.data(); }
EMSCRIPTEN_KEEPALIVE std::size_t velmora_web_md2_size(const VelmoraWebRun* run) { return run->md2.size(); }

// What the program writes for the model: its console lines after the banner, the fatal
// report's two lines, and its warnings on standard error; each line ends in '\n'.
EMSCRIPTEN_KEEPALIVE const char* velmora_web_lines(const VelmoraWebRun* run) { return run->console.lines.c_str(); }
EMSCRIPTEN_KEEPALIVE const char* velmora_web_report(const VelmoraWebRun* run) { return run->report.c_str(); }
EMSCRIPTEN_KEEPALIVE const char* velmora_web_warnings(const VelmoraWebRun* run) {
    return run->console.warnings.c_str();
}

EMSCRIPTEN_KEEPALIVE void velmora_web_free(VelmoraWebRun* run) { delete run; }

}  // extern "C"
