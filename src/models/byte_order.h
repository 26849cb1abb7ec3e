// Little-endian field access for the model formats.
//
// Both formats are little-endian and packed without gaps, so a PackedVertex word is
// misaligned in four records of five. Fields are therefore always assembled from bytes:
// that is correct on any host, never depends on alignment or struct padding, and compiles
// to a single load or store on little-endian machines.
#pragma once

#include <cstdint>
#include <cstring>

namespace models {

inline std::uint16_t load_u16_le(const std::uint8_t* p) { return static_cast<std::uint16_t>(p[0] | (p[1] << 8)); }

inline std::uint32_t load_u32_le(const std::uint8_t* p) {
    return std::uint32_t{p[0]} | (std::uint32_t{p[1]} << 8) | (std::uint32_t{p[2]} << 16) | (std::uint32_t{p[3]} << 24);
}

inline std::int32_t load_i32_le(const std::uint8_t* p) {
    // Two's complement by way of memcpy: a plain cast of values above INT32_MAX is only
    // implementation-defined before C++20.
    const std::uint32_t u = load_u32_le(p);
    std::int32_t s;
    std::memcpy(&s, &u, sizeof s);
    return s;
}

inline void store_u16_le(std::uint8_t* p, std::uint16_t v) {
    p[0] = static_cast<std::uint8_t>(v);
    p[1] = static_cast<std::uint8_t>(v >> 8);
}

inline void store_u32_le(std::uint8_t* p, std::uint32_t v) {
    p[0] = static_cast<std::uint8_t>(v);
    p[1] = static_cast<std::uint8_t>(v >> 8);
    p[2] = static_cast<std::uint8_t>(v >> 16);
    p[3] = static_cast<std::uint8_t>(v >> 24);
}

inline void store_i32_le(std::uint8_t* p, std::int32_t v) {
    std::uint32_t u;
    std::memcpy(&u, &v, sizeof u);
    store_u32_le(p, u);
}

}  // namespace models
