#include "driver.h"
#include "file_run.h"
#include "platform_process.h"

namespace velmora {

ENotAModel::ENotAModel(const std::string& path, std::int32_t version, const void* where)
    : Error(path + " is not a DKM model of version 1 or 2 (version word " + std::to_string(version) +
                "); nothing was written",
            where) {}

void dispatch_model(const std::string& path, const models::SkinSettings& skin, models::Console& console,
                    files::FileSystem& files) {
    // cmd.exe hands a pattern over as it was typed; Windows has no file of that name.
    if (files::names_several_files(path))
        throw models::EInvalidArgument("Velmora converts one file at a time, and " + path +
                                       " names several: for %f in (" + path +
                                       ") do Velmora \"%f\" converts each of them (%%f in a batch file).");
    const std::optional<std::int32_t> version = files::read_model_version(path, files);
    if (!version) {
        console.write_line("File not found: " + path);
        return;
    }
    // The output goes beside the file that was read, under that file's own name: not under
    // an 8.3 short name of it, nor with the trailing dot that Windows dropped to open it.
    switch (*version) {
        case 1: files::convert_version1_model(files.stored_name(path), skin, console, files); break;
        case 2: files::convert_version2_model(files.stored_name(path), skin, console, files); break;
        // A text file, an MD2 file given by mistake: a script must see that nothing came of it.
        default: throw ENotAModel(path, *version);
    }
}

}  // namespace velmora
