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

}  // namespace models
