#include "driver.h"
#include "file_run.h"

namespace velmora {

void dispatch_model(const std::string& path, const models::SkinSettings& skin,
                    models::Console& console, models::FileSystem& files) {
    // A version word of -1 in an existing file reads as a missing file, too.
    switch (models::read_model_version(path, files)) {
        case -1: console.write_line("File not found: " + path); break;
        case 1: models::convert_version1_model(path, skin, console, files); break;
        case 2: models::convert_version2_model(path, skin, console, files); break;
        default: break;  // not a model this program converts: nothing to say
    }
}

}  // namespace velmora
