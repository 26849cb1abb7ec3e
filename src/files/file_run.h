// The conversion of a DKM file into the MD2 file beside it, on the files a FileSystem gives:
// the version probe, and one run for each version.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "file_system.h"
#include "models.h"

namespace files {

// What the header of a file tells: its version word, unchanged, whatever it holds (-1
// included), and whether the file is a Quake 2 model already (ident "IDP2", version 8).
struct ModelProbe {
    std::int32_t version = 0;
    bool quake2_model = false;
};

// Nothing when no file of that name exists (a directory counts as none); otherwise its
// header's probe. Raises EInOutError when the file cannot be opened, and "Read beyond end of
// file" with its size in plain words as the cause (EInOutErrorWithCause) when it is shorter
// than a header.
std::optional<ModelProbe> probe_model_file(const std::string& path, FileSystem& files);
// The version word alone.
std::optional<std::int32_t> read_model_version(const std::string& path, FileSystem& files);

// Convert the DKM file at path into the MD2 file beside it (replace_extension with ".md2").
// Once the file is in place, each rule of the Quake 2 loaders that it breaks, and each way its
// skin name fails them, is told as a warning on console (quake2_warnings, skin_name_warnings);
// nothing else about the run changes for it.
// The output is written to a new file in the same folder as the file the target names (a
// symbolic link is followed), flushed and renamed over it only once complete; on every
// other path no new file is left and an older target keeps its content. The input is opened
// for reading only and never changed; one that is not a regular file is refused.
void convert_version1_model(const std::string& path, const models::SkinSettings& skin, models::Console& console,
                            FileSystem& files);
void convert_version2_model(const std::string& path, const models::SkinSettings& skin, models::Console& console,
                            FileSystem& files);

}  // namespace files
