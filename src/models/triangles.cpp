#include <cstring>

#include "byte_order.h"
#include "models.h"

namespace models {

void convert_triangle(const std::uint8_t* source, std::uint8_t* destination) {
    // index_xyz then index_st, each 16-bit word as it stands; the first 4 bytes are dropped
    std::memcpy(destination, source + DKM_TRIANGLE_INDEX_XYZ, MD2_TRIANGLE_SIZE);
}

Md2Triangle load_md2_triangle(const std::uint8_t* p) {
    Md2Triangle t{};
    for (int k = 0; k < 3; ++k) {
        t.index_xyz[k] = static_cast<std::int16_t>(load_u16_le(p + MD2_TRIANGLE_INDEX_XYZ + 2 * k));
        t.index_st[k] = static_cast<std::int16_t>(load_u16_le(p + MD2_TRIANGLE_INDEX_ST + 2 * k));
    }
    return t;
}

}  // namespace models
