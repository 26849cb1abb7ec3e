#include <algorithm>

#include "models.h"

namespace models {

void set_skin_name(SkinSettings& skin, const std::string& name) {
    const std::size_t length = name.size();
    const std::size_t kept = std::min<std::size_t>(length, SKIN_NAME_SIZE - 1);
    std::copy_n(name.begin(), kept, skin.skinName);
    skin.skinName[kept] = 0;
    if (length <= SKIN_NAME_SIZE - 2) skin.skinName[length + 1] = 0;
}

PathParts split_path(const std::string& path) {
    const auto separator = path.find_last_of("\\/:");
    if (separator == std::string::npos) return {std::string(), path};
    return {path.substr(0, separator + 1), path.substr(separator + 1)};
}

std::string replace_extension(const std::string& path, const std::string& extension) {
    const PathParts parts = split_path(path);
    const auto dot = parts.name.find_last_of('.');
    if (dot == std::string::npos) return path + extension;
    return parts.folder + parts.name.substr(0, dot) + extension;
}

}  // namespace models
