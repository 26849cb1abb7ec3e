// Games for the port's tests: models of the maker's with a skin list and a drawn surface, and
// Daikatana's WAL skins.
#pragma once

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "model_maker.h"
#include "port.h"
#include "test_support.h"

namespace test_support {

// A model of the maker's with a skin list and one drawn surface that uses skin 0.
inline Bytes skinned_model(std::uint64_t seed, const std::vector<std::string>& skins, std::int32_t version = 2) {
    model_maker::ModelShape shape;
    shape.version = version;
    shape.seed = seed;
    shape.skins = skins;
    model_maker::SurfaceShape body;
    body.name = "body";
    body.skinwidth = 64;
    body.skinheight = 64;
    shape.surfaces = {body};
    return model_maker::make_model(shape);
}

// Daikatana's WAL of version 3: its own palette, every mip level, pixels from the seed.
inline Bytes wal_image(std::int32_t width, std::int32_t height, std::uint8_t seed) {
    Bytes wal(892, 0);
    wal[0] = 3;
    put_u32(wal, 36, static_cast<std::uint32_t>(width));
    put_u32(wal, 40, static_cast<std::uint32_t>(height));
    for (int i = 0; i < 768; ++i) wal[120 + i] = static_cast<std::uint8_t>(i * 7 + seed);
    for (int level = 0; level < 9; ++level) {
        const std::int32_t w = width >> level, h = height >> level;
        if (w == 0 || h == 0) break;
        put_u32(wal, 44 + 4 * level, static_cast<std::uint32_t>(wal.size()));
        for (std::int32_t p = 0; p < w * h; ++p) wal.push_back(static_cast<std::uint8_t>(p * 13 + seed));
    }
    return wal;
}

}  // namespace test_support
