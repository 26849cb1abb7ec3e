#include "driver.h"
#include "file_run.h"
#include "platform_process.h"

namespace program {

ENotAModel::ENotAModel(const std::string& path, std::int32_t version, bool quake2_model, const void* where)
    : Error(models::not_a_model_line(path, version, quake2_model), where) {}

void dispatch_model(const std::string& path, const models::SkinSettings& skin, models::Console& console,
                    files::FileSystem& files) {
    // cmd.exe hands a pattern over as it was typed; Windows has no file of that name.
    if (platform::names_several_files(path)) {
        const std::size_t matching = platform::files_matching(path, 2);
        const std::string loop =
            "for %f in (" + path + ") do Velmora \"%f\" converts each of them (%%f in a batch file).";
        if (matching == 0)
            throw models::EInvalidArgument("No file matches " + path +
                                           " (Velmora converts one file at a time, and takes no pattern)");
        if (matching == 1)
            throw models::EInvalidArgument("Velmora takes no pattern, and " + path + " matches one file: " + loop);
        throw models::EInvalidArgument("Velmora converts one file at a time, and " + path + " names several: " + loop);
    }
    const std::optional<files::ModelProbe> probe = files::probe_model_file(path, files);
    if (!probe) {
        console.write_line("File not found: " + path);
        return;
    }
    // The output goes beside the file that was read, under that file's own name: not under
    // an 8.3 short name of it, nor with the trailing dot that Windows dropped to open it.
    switch (probe->version) {
        case 1: files::convert_version1_model(files.stored_name(path), skin, console, files); break;
        case 2: files::convert_version2_model(files.stored_name(path), skin, console, files); break;
        // A text file, an MD2 file given by mistake: a script must see that nothing came of it.
        default: throw ENotAModel(path, probe->version, probe->quake2_model);
    }
}

}  // namespace program
