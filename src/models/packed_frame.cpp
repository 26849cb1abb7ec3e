#include <cstring>

#include "byte_order.h"
#include "models.h"

namespace models {

namespace {

// 2048/255 and 1024/255 rounded to double. One double product, rounded once more to float32,
// gives the float32 nearest the exact product for every float32 component: no product lies
// close enough to a float32 rounding boundary for the double step to move it (the test
// suite checks all 2^32 patterns against a 64-bit-significand product).
constexpr double SCALE_FACTORS[3] = {2048.0 / 255.0, 1024.0 / 255.0, 2048.0 / 255.0};

constexpr std::uint32_t EXPONENT_BITS = 0x7f800000u;
constexpr std::uint32_t FRACTION_BITS = 0x007fffffu;
constexpr std::uint32_t QUIET_BIT = 0x00400000u;

}  // namespace

ScaleResult try_convert_scale(std::uint32_t component, int axis, std::uint32_t& result) noexcept {
    if ((component & EXPONENT_BITS) == EXPONENT_BITS && (component & FRACTION_BITS) != 0) {
        // NaN: a signalling one is an invalid operation; a quiet one passes bit for bit,
        // which arithmetic would not promise for its payload.
        if ((component & QUIET_BIT) == 0) return ScaleResult::InvalidOperation;
        result = component;
        return ScaleResult::Converted;
    }
    float value;
    std::memcpy(&value, &component, sizeof value);
    const auto product = static_cast<float>(static_cast<double>(value) * SCALE_FACTORS[axis]);
    std::memcpy(&result, &product, sizeof result);
    // Infinity only from a finite component means the product left the float32 range.
    if ((result & ~0x80000000u) == EXPONENT_BITS && (component & EXPONENT_BITS) != EXPONENT_BITS)
        return ScaleResult::Overflow;
    return ScaleResult::Converted;
}

std::uint32_t convert_scale(std::uint32_t component, int axis) {
    std::uint32_t result = 0;
    switch (try_convert_scale(component, axis, result)) {
        case ScaleResult::Overflow: throw EOverflow("Floating point overflow");
        case ScaleResult::InvalidOperation: throw EInvalidOp("Invalid floating point operation");
        case ScaleResult::Converted: break;
    }
    return result;
}

void convert_frame(const std::uint8_t* source, std::uint8_t* destination, std::int32_t n) {
    for (int axis = 0; axis < 3; ++axis)
        store_u32_le(destination + 4 * axis, convert_scale(load_u32_le(source + 4 * axis), axis));
    // translate and name, bit for bit
    std::memcpy(destination + 12, source + 12, FRAME_HEADER_SIZE - 12);

    const std::uint8_t* in = source + FRAME_HEADER_SIZE;
    std::uint8_t* out = destination + FRAME_HEADER_SIZE;
    for (std::int32_t i = 0; i < n; ++i) {
        const Md2Vertex v = convert_vertex(PackedVertex{load_u32_le(in)});
        out[0] = v.v[0];
        out[1] = v.v[1];
        out[2] = v.v[2];
        out[3] = v.lightnormalindex;
        in += PACKED_VERTEX_SIZE;
        out += MD2_VERTEX_SIZE;
    }
}

}  // namespace models
