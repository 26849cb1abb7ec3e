/*
 * Splits a path after its last '\\', '/' or ':' into folder and name, and changes only the name's
 * extension, so dots in folders are ignored.
 */
#include "models.h"

namespace models {

PathParts split_path(const std::string& path) {
    const auto separator = path.find_last_of("\\/:");
    if (separator == std::string::npos) return {std::string(), path};
    return {path.substr(0, separator + 1), path.substr(separator + 1)};
}

std::string replace_extension(const std::string& path, const std::string& extension) {
    const PathParts parts = split_path(path);
    const auto dot = parts.name.find_last_of('.');
    // With no dot in the name the extension is appended: "a.d/model" and ".md2" give
    // "a.d/model.md2".
    if (dot == std::string::npos) return path + extension;
    return parts.folder + parts.name.substr(0, dot) + extension;
}

}  // namespace models
