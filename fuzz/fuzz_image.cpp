// libFuzzer target: a skin image of arbitrary bytes, its first byte choosing the format (WAL,
// BMP, TGA, PCX). A decoded image must hold its width times height pixels within the bound,
// and go through the TGA writer, and a paletted one through the PCX writer, unchanged.
#include <cstdint>
#include <vector>

#include "port.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1) return 0;
    const models::ImageFormat formats[] = {models::ImageFormat::Wal, models::ImageFormat::Bmp,
                                           models::ImageFormat::Tga, models::ImageFormat::Pcx};
    models::Image image;
    try {
        image = models::decode_image(formats[data[0] % 4], data + 1, size - 1);
    } catch (const models::EInvalidImage&) {
        return 0;
    }
    const std::int64_t pixels = std::int64_t{image.width} * image.height;
    if (image.width <= 0 || image.height <= 0 || pixels > models::MAX_IMAGE_PIXELS ||
        image.rgba.size() != static_cast<std::size_t>(4 * pixels) ||
        (image.paletted && image.indices.size() != static_cast<std::size_t>(pixels)))
        __builtin_trap();
    if (image.width > 65535 || image.height > 65535) return 0;  // beyond what the writers' formats hold
    const std::vector<std::uint8_t> tga = models::encode_tga(image);
    if (models::decode_image(models::ImageFormat::Tga, tga.data(), tga.size()).rgba != image.rgba) __builtin_trap();
    if (image.paletted) {
        const std::vector<std::uint8_t> pcx = models::encode_pcx(image);
        const models::Image back = models::decode_image(models::ImageFormat::Pcx, pcx.data(), pcx.size());
        if (back.indices != image.indices || back.palette != image.palette) __builtin_trap();
    }
    return 0;
}
