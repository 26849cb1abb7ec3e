// A conversion from a DKM file to the MD2 file beside it: the probe of the input's version,
// and the run of either version on the files the platform gives.
#include <string>

#include "byte_order.h"
#include "file_run.h"
#include "model_files.h"

namespace files {

using models::Console;
using models::SkinSettings;

std::optional<ModelProbe> probe_model_file(const std::string& path, FileSystem& files) {
    if (!files.file_exists(path)) return std::nullopt;
    InputFile input(files, path);
    // The read would fail all the same; a user wants to know that the file is no model at all.
    if (input.size() < models::DKM_HEADER_SIZE) {
        throw EInOutErrorWithCause(models::EInOutError(models::EInOutError::READ_BEYOND_END),
                                   models::too_short_line(path, static_cast<std::uint64_t>(input.size())));
    }
    std::uint8_t header[models::DKM_HEADER_SIZE];
    input.read_at(0, header, models::DKM_HEADER_SIZE);
    input.close();
    ModelProbe probe;
    probe.version = models::load_dkm_header(header).version;
    probe.quake2_model = models::load_i32_le(header) == models::MD2_IDENT && probe.version == models::MD2_VERSION;
    return probe;
}

std::optional<std::int32_t> read_model_version(const std::string& path, FileSystem& files) {
    const std::optional<ModelProbe> probe = probe_model_file(path, files);
    if (!probe) return std::nullopt;
    return probe->version;
}

namespace {

void convert_file(const std::string& path, std::int32_t version, const SkinSettings& skin, Console& console,
                  FileSystem& files) {
    if (!files.file_exists(path)) {
        // The file was there when its version was read; it has gone since.
        if (version == 2) {
            console.write_line("file not found");
            console.wait_for_line();
        }
        return;
    }
    console.write_line(models::opening_files_line(version));

    const std::string output_path = models::replace_extension(path, ".md2");
    refuse_replacing_input(path, output_path);

    InputFile input(files, path);
    OutputFile output(files, output_path, input);
    models::Md2Facts facts;
    const bool converted = models::convert_model(input, output, version, skin, console, &facts);
    input.close();
    if (!converted) {
        output.discard();
        return;
    }
    output.commit();
    for (const std::string& warning : models::quake2_warnings(output_path, facts)) console.write_warning(warning);
    for (const std::string& warning : models::skin_name_warnings(output_path, skin)) console.write_warning(warning);
}

}  // namespace

void convert_version1_model(const std::string& path, const SkinSettings& skin, Console& console, FileSystem& files) {
    convert_file(path, 1, skin, console, files);
}

void convert_version2_model(const std::string& path, const SkinSettings& skin, Console& console, FileSystem& files) {
    convert_file(path, 2, skin, console, files);
}

}  // namespace files
