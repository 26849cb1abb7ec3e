// The built program run in a folder, as the command-line tests run it, and the file it must
// write for the three-vertex model of a version with a skin's settings.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "models.h"
#include "test_support.h"

namespace test_support {

inline Result velmora(const std::string& dir, const std::vector<std::string>& args, const Options& options = {}) {
    return run_program(VELMORA_BINARY, dir, args, options);
}

inline Bytes md2_for(std::int32_t version, std::int32_t width, std::int32_t height, const std::string& skin_name,
                     bool set_name = true) {
    models::SkinSettings skin;
    skin.skinWidth = width;
    skin.skinHeight = height;
    if (set_name) models::set_skin_name(skin, skin_name);
    return convert(three_vertex_model(version), skin).md2;
}

}  // namespace test_support
