// Skin images: Daikatana's WAL, BMP, TGA and PCX read into RGBA, and TGA and PCX written.
// Every size is checked in 64 bits against the bytes the file holds and against
// MAX_IMAGE_PIXELS before a buffer is made from it.
#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "byte_order.h"
#include "port.h"

namespace models {

namespace {

// Every decoder failure ends here, so each message reads "Invalid <format> image: <reason>" and
// leaves as an EInvalidImage.
[[noreturn]] void refuse(const char* format, const std::string& what) {
    throw EInvalidImage(std::string("Invalid ") + format + " image: " + what);
}

// The pixels of a width by height image, once both are known to be sound: at least 1, at most
// MAX_IMAGE_PIXELS together, and no more than the file could hold at available bytes for
// every per_bytes pixels (a ratio, since a compressed run may stand for many).
std::int64_t checked_pixels(const char* format, std::int64_t width, std::int64_t height, std::int64_t available,
                            std::int64_t pixels_per_byte_most) {
    // Sizes of zero or below are refused before any product is formed, so the later checks only
    // ever see a real, non-empty image.
    if (width <= 0 || height <= 0)
        refuse(format, "a size of " + std::to_string(width) + " by " + std::to_string(height));
    // Each side is bounded on its own first, so the product is only taken of sides that are each
    // no larger than MAX_IMAGE_PIXELS.
    if (width > MAX_IMAGE_PIXELS || height > MAX_IMAGE_PIXELS || width * height > MAX_IMAGE_PIXELS)
        refuse(format, std::to_string(width) + " by " + std::to_string(height) + " pixels are beyond the " +
                           std::to_string(MAX_IMAGE_PIXELS) + " decoded");
    const std::int64_t pixels = width * height;
    // available times the ratio is the most pixels the stored bytes could stand for. For a 24-bit
    // run-length TGA with 1000 bytes left, available is 1000 / 4 = 250 packets, and the limit is
    // 250 * 128 = 32000 pixels.
    if (available < 0 || pixels > available * pixels_per_byte_most)
        refuse(format, std::to_string(width) + " by " + std::to_string(height) + " pixels are more than the file's " +
                           std::to_string(std::max<std::int64_t>(available, 0)) + " bytes of pixel data hold");
    return pixels;
}

// Both buffers come back zero-filled at their full size, so the decoders can write pixels by index
// or copy straight in. The indices exist only for a paletted image.
Image empty_image(std::int32_t width, std::int32_t height, bool paletted) {
    Image image;
    image.width = width;
    image.height = height;
    const auto pixels = static_cast<std::size_t>(width) * static_cast<std::size_t>(height);
    image.rgba.assign(4 * pixels, 0);
    image.paletted = paletted;
    if (paletted) image.indices.assign(pixels, 0);
    return image;
}

// The colours of a paletted image from its indices and palette; index transparent (when 0 to
// 255) gets alpha 0.
void colour_from_palette(Image& image, int transparent) {
    // Each index picks the three bytes at 3 * index in the palette, and alpha is set on its own. A
    // transparent of -1 matches no uint8_t index, so every pixel then comes out opaque.
    for (std::size_t i = 0; i < image.indices.size(); ++i) {
        const std::uint8_t index = image.indices[i];
        std::memcpy(&image.rgba[4 * i], &image.palette[3 * std::size_t{index}], 3);
        image.rgba[4 * i + 3] = index == transparent ? 0 : 255;
    }
}

// ---------------------------------------------------------------------------------------
// Daikatana's WAL, version 3: its own palette, index 255 transparent.

constexpr std::int64_t WAL_WIDTH = 36;
// These are byte offsets into the WAL header: the width and height words, nine 4-byte mip offsets
// from 44, and the palette from 120.
constexpr std::int64_t WAL_HEIGHT = 40;
constexpr std::int64_t WAL_OFFSETS = 44;
constexpr int WAL_MIP_LEVELS = 9;
constexpr std::int64_t WAL_PALETTE = 120;
constexpr std::int64_t WAL_HEADER_SIZE = 892;  // through the value word behind the palette
constexpr std::uint8_t WAL_VERSION = 3;
constexpr int WAL_TRANSPARENT = 255;

Image decode_wal(const std::uint8_t* data, std::size_t size) {
    const char* const F = "WAL";
    const auto file = static_cast<std::int64_t>(size);
    // The whole fixed header must be present, which is what lets the header fields and the palette
    // be read below without further bounds checks.
    if (file < WAL_HEADER_SIZE)
        refuse(F, "a file of " + std::to_string(file) + " bytes is shorter than the " +
                      std::to_string(WAL_HEADER_SIZE) + "-byte header");
    // The first byte holds the version.
    if (data[0] != WAL_VERSION) refuse(F, "version " + std::to_string(data[0]) + ", not Daikatana's 3");
    const std::int64_t width = load_u32_le(data + WAL_WIDTH);
    const std::int64_t height = load_u32_le(data + WAL_HEIGHT);
    const std::int64_t offset = load_u32_le(data + WAL_OFFSETS);
    // An offset past the end is refused here, so file - offset is never negative. checked_pixels
    // with a ratio of 1 then keeps the width * height index bytes copied from that offset inside
    // the file.
    if (offset > file) refuse(F, "the pixels at " + std::to_string(offset) + " lie outside the file");
    checked_pixels(F, width, height, file - offset, 1);
    // The smaller levels are not read, but a file whose offsets point outside it is damaged.
    for (int level = 1; level < WAL_MIP_LEVELS; ++level) {
        // Level n halves each side n times. For a 64 by 40 base, level 6 is 1 by 0 and is skipped.
        // An offset of 0 also counts as a level that is absent.
        const std::int64_t w = width >> level, h = height >> level;
        const std::int64_t at = load_u32_le(data + WAL_OFFSETS + 4 * level);
        if (w == 0 || h == 0 || at == 0) continue;
        // at > file is tested first, so file - at cannot go negative in the size comparison.
        if (at > file || w * h > file - at)
            refuse(F, "mip level " + std::to_string(level) + " at " + std::to_string(at) + " lies outside the file");
    }
    // Palette and indices are copied raw from the file; colour_from_palette then gives index 255
    // an alpha of 0.
    Image image = empty_image(static_cast<std::int32_t>(width), static_cast<std::int32_t>(height), true);
    std::memcpy(image.palette.data(), data + WAL_PALETTE, image.palette.size());
    std::memcpy(image.indices.data(), data + offset, image.indices.size());
    colour_from_palette(image, WAL_TRANSPARENT);
    return image;
}

// ---------------------------------------------------------------------------------------
// BMP: 8 bits with a palette, or 24, uncompressed; bottom-up or top-down.

constexpr std::int64_t BMP_FILE_HEADER = 14;
// These offsets count from the file's start. The 14-byte file header comes first, so the
// information header's own fields begin at 14.
constexpr std::int64_t BMP_OFF_BITS = 10;
constexpr std::int64_t BMP_INFO_SIZE = 14;
constexpr std::int64_t BMP_WIDTH = 18;
constexpr std::int64_t BMP_HEIGHT = 22;
constexpr std::int64_t BMP_PLANES = 26;
constexpr std::int64_t BMP_BIT_COUNT = 28;
constexpr std::int64_t BMP_COMPRESSION = 30;
constexpr std::int64_t BMP_CLR_USED = 46;
constexpr std::int64_t BMP_INFO_HEADER = 40;  // the smallest header with these fields

Image decode_bmp(const std::uint8_t* data, std::size_t size) {
    const char* const F = "BMP";
    const auto file = static_cast<std::int64_t>(size);
    // At least 14 + 40 = 54 bytes are needed, which keeps every fixed field read below inside the
    // file.
    if (file < BMP_FILE_HEADER + BMP_INFO_HEADER)
        refuse(F, "a file of " + std::to_string(file) + " bytes is shorter than its headers");
    if (data[0] != 'B' || data[1] != 'M') refuse(F, "no BMP (its first 2 bytes are not BM)");
    const std::int64_t info_size = load_u32_le(data + BMP_INFO_SIZE);
    // The palette follows the information header, so its size must be at least the 40 bytes read
    // and must fit in what follows the file header.
    if (info_size < BMP_INFO_HEADER || info_size > file - BMP_FILE_HEADER)
        refuse(F, "an information header of " + std::to_string(info_size) + " bytes");
    const std::int64_t width = load_i32_le(data + BMP_WIDTH);
    const std::int64_t signed_height = load_i32_le(data + BMP_HEIGHT);
    const bool top_down = signed_height < 0;
    // Heights are read signed, and a negative one marks rows stored top first. In 64 bits even
    // -2147483648 negates without overflow.
    const std::int64_t height = top_down ? -signed_height : signed_height;
    const int bits = load_u16_le(data + BMP_BIT_COUNT);
    const std::uint32_t compression = load_u32_le(data + BMP_COMPRESSION);
    if (load_u16_le(data + BMP_PLANES) != 1) refuse(F, "planes other than 1");
    if (bits != 8 && bits != 24) refuse(F, std::to_string(bits) + " bits a pixel, not 8 or 24");
    if (compression != 0) refuse(F, "compression " + std::to_string(compression) + ", not uncompressed");
    const std::int64_t pixels_at = load_u32_le(data + BMP_OFF_BITS);
    if (pixels_at > file) refuse(F, "the pixels at " + std::to_string(pixels_at) + " lie outside the file");
    // These tests repeat checked_pixels's own, so that stride * height below is only ever formed
    // from bounded sides.
    if (width <= 0 || height <= 0)
        refuse(F, "a size of " + std::to_string(width) + " by " + std::to_string(signed_height));
    if (width > MAX_IMAGE_PIXELS || height > MAX_IMAGE_PIXELS || width * height > MAX_IMAGE_PIXELS)
        refuse(F, std::to_string(width) + " by " + std::to_string(height) + " pixels are beyond the " +
                      std::to_string(MAX_IMAGE_PIXELS) + " decoded");
    // Width 5 at 24 bits gives (120 + 31) / 32 * 4 = 16 bytes a row; at 8 bits, (40 + 31) / 32 * 4
    // = 8.
    const std::int64_t stride = (width * bits + 31) / 32 * 4;  // rows padded to 4 bytes
    // Padded rows can take more bytes than the pixels alone, so the whole stride * height block is
    // checked against the bytes after pixels_at.
    if (stride * height > file - pixels_at)
        refuse(F, std::to_string(height) + " rows of " + std::to_string(stride) + " bytes at " +
                      std::to_string(pixels_at) + " run past the end of the file");
    checked_pixels(F, width, height, file - pixels_at, 1);

    Image image = empty_image(static_cast<std::int32_t>(width), static_cast<std::int32_t>(height), bits == 8);
    if (bits == 8) {
        std::int64_t colours = load_u32_le(data + BMP_CLR_USED);
        // A count of 0 in the header means a full palette of 256.
        if (colours == 0) colours = 256;
        if (colours > 256) refuse(F, std::to_string(colours) + " palette colours, more than 256");
        const std::int64_t palette_at = BMP_FILE_HEADER + info_size;
        // Each palette entry takes 4 bytes in the file.
        if (colours * 4 > file - palette_at) refuse(F, "the palette runs past the end of the file");
        for (std::int64_t c = 0; c < colours; ++c) {  // B, G, R and a byte of no meaning
            const std::uint8_t* q = data + palette_at + 4 * c;
            image.palette[static_cast<std::size_t>(3 * c)] = q[2];
            image.palette[static_cast<std::size_t>(3 * c + 1)] = q[1];
            image.palette[static_cast<std::size_t>(3 * c + 2)] = q[0];
        }
    }
    for (std::int64_t y = 0; y < height; ++y) {
        // Bottom-up files store the last row first. With a height of 3, output row 0 reads stored
        // row 2.
        const std::uint8_t* row = data + pixels_at + stride * (top_down ? y : height - 1 - y);
        const auto out = static_cast<std::size_t>(y * width);
        if (bits == 8) {
            // An 8-bit row is copied as indices, and stepping by stride skips each row's padding.
            std::memcpy(&image.indices[out], row, static_cast<std::size_t>(width));
            continue;
        }
        // 24-bit rows hold blue, green, red for each pixel, reordered here to red, green, blue
        // with full alpha.
        for (std::int64_t x = 0; x < width; ++x) {
            std::uint8_t* p = &image.rgba[4 * (out + static_cast<std::size_t>(x))];
            p[0] = row[3 * x + 2];
            p[1] = row[3 * x + 1];
            p[2] = row[3 * x];
            p[3] = 255;
        }
    }
    // With -1, no BMP index becomes transparent.
    if (bits == 8) colour_from_palette(image, -1);
    return image;
}

// ---------------------------------------------------------------------------------------
// TGA: true colour of 24 or 32 bits, colour-mapped and grey of 8, each plain or run-length.

constexpr std::int64_t TGA_HEADER_SIZE = 18;
// Bit 8 of the type marks run-length, so type 10 is run-length true colour and type 9 is
// run-length colour-mapped. Descriptor bit 0x20 puts the first stored row at the top, and bit 0x10
// puts the first column at the right.
constexpr int TGA_MAPPED = 1, TGA_TRUE_COLOUR = 2, TGA_GREY = 3, TGA_RLE = 8;
constexpr std::uint8_t TGA_TOP_ORIGIN = 0x20, TGA_RIGHT_ORIGIN = 0x10;

Image decode_tga(const std::uint8_t* data, std::size_t size) {
    const char* const F = "TGA";
    const auto file = static_cast<std::int64_t>(size);
    if (file < TGA_HEADER_SIZE)
        refuse(F, "a file of " + std::to_string(file) + " bytes is shorter than the 18-byte header");
    // An ID of id_length bytes follows the 18-byte header. The colour map's first index, length
    // and entry size describe the map that follows the ID.
    const int id_length = data[0];
    const int map_type = data[1];
    const int type = data[2];
    const std::int64_t map_first = load_u16_le(data + 3);
    const std::int64_t map_length = load_u16_le(data + 5);
    const int map_bits = data[7];
    const std::int64_t width = load_u16_le(data + 12);
    const std::int64_t height = load_u16_le(data + 14);
    const int bits = data[16];
    const std::uint8_t descriptor = data[17];
    // kind drops the run-length bit, so type 10 gives kind 2 with rle set.
    const int kind = type & ~TGA_RLE;
    const bool rle = (type & TGA_RLE) != 0;
    if (type != kind && type != (kind | TGA_RLE)) refuse(F, "image type " + std::to_string(type));
    // Only types 1, 2 and 3 pass; each fixes the pixel sizes it accepts.
    if (kind == TGA_TRUE_COLOUR) {
        if (bits != 24 && bits != 32) refuse(F, std::to_string(bits) + "-bit true colour, not 24 or 32");
    } else if (kind == TGA_GREY || kind == TGA_MAPPED) {
        if (bits != 8) refuse(F, std::to_string(bits) + " bits a pixel for a grey or colour-mapped image, not 8");
    } else {
        refuse(F, "image type " + std::to_string(type));
    }
    // Only map types 0 and 1 are taken, and a colour-mapped image must have a map.
    if (map_type > 1) refuse(F, "colour map type " + std::to_string(map_type));
    if (kind == TGA_MAPPED && map_type != 1) refuse(F, "a colour-mapped image without a colour map");
    // Entry sizes round up to whole bytes: 24 bits give 3, 32 give 4, and 15 or 16 give 2.
    const std::int64_t map_entry = (map_bits + 7) / 8;
    if (map_type == 1 && kind == TGA_MAPPED && map_bits != 24 && map_bits != 32)
        refuse(F, std::to_string(map_bits) + "-bit colour map entries, not 24 or 32");
    const std::int64_t map_at = TGA_HEADER_SIZE + id_length;
    // A map present in a true-colour or grey file is still stepped over, so the pixels start after
    // it.
    const std::int64_t map_size = map_type == 1 ? map_length * map_entry : 0;
    // map_at > file is tested first, so the subtraction stays non-negative.
    if (map_at > file || map_size > file - map_at) refuse(F, "the colour map runs past the end of the file");
    const std::int64_t pixels_at = map_at + map_size;
    const std::int64_t pixel_bytes = bits / 8;
    // A run-length packet of 1 + pixel_bytes bytes stands for up to 128 pixels.
    const std::int64_t available = file - pixels_at;
    // Plain data needs pixel_bytes per pixel. Run-length data needs at least one packet of 1 +
    // pixel_bytes bytes for every 128 pixels.
    const std::int64_t pixels = rle ? checked_pixels(F, width, height, available / (1 + pixel_bytes), 128)
                                    : checked_pixels(F, width, height, available / pixel_bytes, 1);

    // The pixels as stored, in file order, then into rows top first.
    std::vector<std::uint8_t> stored(static_cast<std::size_t>(pixels * pixel_bytes));
    // Plain data is copied whole; checked_pixels has already kept pixels * pixel_bytes within the
    // bytes after pixels_at.
    if (!rle) {
        std::memcpy(stored.data(), data + pixels_at, stored.size());
    } else {
        std::int64_t in = pixels_at;
        std::int64_t done = 0;
        while (done < pixels) {
            // Every packet's header byte must lie inside the file before it is read.
            if (in >= file) refuse(F, "the run-length data ends after " + std::to_string(done) + " pixels");
            const int packet = data[in++];
            // The low 7 bits hold count - 1. 0x83 is a run of 4 copies of one pixel, and 0x03 is 4
            // literal pixels.
            const std::int64_t count = (packet & 0x7F) + 1;
            // A packet may not reach past the last pixel, so writes into stored stay inside it.
            if (count > pixels - done)
                refuse(F,
                       "a run of " + std::to_string(count) + " pixels past the image, after " + std::to_string(done));
            // A run repeats a single stored pixel, so it takes pixel_bytes bytes; a raw packet
            // takes count of them.
            const std::int64_t bytes = (packet & 0x80) ? pixel_bytes : count * pixel_bytes;
            if (bytes > file - in) refuse(F, "the run-length data ends inside a packet");
            std::uint8_t* out = stored.data() + done * pixel_bytes;
            if (packet & 0x80) {
                for (std::int64_t k = 0; k < count; ++k) std::memcpy(out + k * pixel_bytes, data + in, pixel_bytes);
            } else {
                std::memcpy(out, data + in, static_cast<std::size_t>(bytes));
            }
            in += bytes;
            done += count;
        }
    }

    Image image = empty_image(static_cast<std::int32_t>(width), static_cast<std::int32_t>(height), false);
    const bool top = (descriptor & TGA_TOP_ORIGIN) != 0;
    const bool right = (descriptor & TGA_RIGHT_ORIGIN) != 0;
    for (std::int64_t y = 0; y < height; ++y) {
        // Output rows run top first. With a bottom origin, output row 0 reads the last stored row,
        // height - 1; the right-origin flag mirrors columns the same way.
        const std::int64_t row = top ? y : height - 1 - y;
        for (std::int64_t x = 0; x < width; ++x) {
            const std::int64_t column = right ? width - 1 - x : x;
            const std::uint8_t* s = stored.data() + (row * width + column) * pixel_bytes;
            std::uint8_t* p = &image.rgba[static_cast<std::size_t>(4 * (y * width + x))];
            if (kind == TGA_TRUE_COLOUR) {
                p[0] = s[2];
                p[1] = s[1];
                p[2] = s[0];
                p[3] = bits == 32 ? s[3] : 255;
            } else if (kind == TGA_GREY) {
                p[0] = p[1] = p[2] = s[0];
                p[3] = 255;
            } else {
                // Indices count from map_first. With map_first 16 and 32 entries, index 16 is
                // entry 0 and index 48 is refused.
                const std::int64_t entry = std::int64_t{s[0]} - map_first;
                if (entry < 0 || entry >= map_length)
                    refuse(F, "colour index " + std::to_string(s[0]) + " outside the colour map");
                // entry < map_length, together with the earlier map_size check, keeps this entry
                // inside the file.
                const std::uint8_t* m = data + map_at + entry * map_entry;
                p[0] = m[2];
                p[1] = m[1];
                p[2] = m[0];
                // Map entries are stored blue, green, red, with alpha only in 32-bit entries.
                p[3] = map_bits == 32 ? m[3] : 255;
            }
        }
    }
    return image;
}

// ---------------------------------------------------------------------------------------
// PCX: 8 bits, one plane, run-length, with the 256-colour palette at its end.

constexpr std::int64_t PCX_HEADER_SIZE = 128;
constexpr std::int64_t PCX_PALETTE_SIZE = 769;  // a 0x0C byte, then 256 RGB triples
constexpr std::uint8_t PCX_MANUFACTURER = 0x0A;
constexpr std::uint8_t PCX_PALETTE_MARK = 0x0C;
// These are offsets into the 128-byte header; the bounds at 4 to 10 are inclusive pixel
// coordinates.
constexpr std::int64_t PCX_XMIN = 4, PCX_YMIN = 6, PCX_XMAX = 8, PCX_YMAX = 10, PCX_HDPI = 12, PCX_VDPI = 14;
constexpr std::int64_t PCX_PLANES = 65, PCX_BYTES_PER_LINE = 66, PCX_PALETTE_INFO = 68;
constexpr std::uint8_t PCX_RUN = 0xC0;
constexpr int PCX_MAX_RUN = 63;

Image decode_pcx(const std::uint8_t* data, std::size_t size) {
    const char* const F = "PCX";
    const auto file = static_cast<std::int64_t>(size);
    // 128 + 769 bytes at least, so the header fields and the trailing palette both lie inside the
    // file.
    if (file < PCX_HEADER_SIZE + PCX_PALETTE_SIZE)
        refuse(F, "a file of " + std::to_string(file) + " bytes is shorter than its header and palette");
    if (data[0] != PCX_MANUFACTURER) refuse(F, "no PCX (its first byte is not 0x0A)");
    // Encoding 1 is run-length, the only one read.
    if (data[2] != 1) refuse(F, "encoding " + std::to_string(data[2]) + ", not run-length");
    if (data[3] != 8 || data[PCX_PLANES] != 1) refuse(F, "not 8 bits in one plane");
    const std::int64_t xmin = load_u16_le(data + PCX_XMIN), ymin = load_u16_le(data + PCX_YMIN);
    const std::int64_t xmax = load_u16_le(data + PCX_XMAX), ymax = load_u16_le(data + PCX_YMAX);
    // Bounds are inclusive: xmin 0 and xmax 63 give 64. An xmax below xmin gives a size of 0 or
    // less, which is refused.
    const std::int64_t width = xmax - xmin + 1, height = ymax - ymin + 1;
    const std::int64_t line = load_u16_le(data + PCX_BYTES_PER_LINE);
    if (width <= 0 || height <= 0) refuse(F, "a size of " + std::to_string(width) + " by " + std::to_string(height));
    if (line < width) refuse(F, std::to_string(line) + " bytes a line for " + std::to_string(width) + " pixels");
    // The size check above leaves palette_at at 128 or more, so the mark byte read here lies
    // inside the file.
    const std::int64_t palette_at = file - PCX_PALETTE_SIZE;
    if (data[palette_at] != PCX_PALETTE_MARK) refuse(F, "no 256-colour palette at its end");
    const std::int64_t encoded = palette_at - PCX_HEADER_SIZE;
    // Both line and width are checked, since the decode buffer holds line * height bytes, padding
    // included. Each encoded byte may stand for at most 63 of them.
    checked_pixels(F, line, height, encoded, PCX_MAX_RUN);
    checked_pixels(F, width, height, encoded, PCX_MAX_RUN);

    std::vector<std::uint8_t> lines(static_cast<std::size_t>(line * height));
    std::int64_t in = PCX_HEADER_SIZE;
    std::size_t done = 0;
    while (done < lines.size()) {
        // The encoded data may not run into the palette.
        if (in >= palette_at) refuse(F, "the pixel data ends after " + std::to_string(done) + " bytes");
        std::uint8_t value = data[in++];
        std::size_t count = 1;
        // A byte with both top bits set is a count in its low 6 bits, followed by the value to
        // repeat: 0xC5 0x07 gives five 7s. Any other byte is one pixel of its own value.
        if ((value & PCX_RUN) == PCX_RUN) {
            count = value & PCX_MAX_RUN;
            if (in >= palette_at) refuse(F, "the pixel data ends inside a run");
            value = data[in++];
            // A run that passes the buffer's end is refused; a single byte always fits, since the
            // loop only runs while done < size.
            if (count > lines.size() - done) refuse(F, "a run of " + std::to_string(count) + " past the image");
        }
        std::memset(lines.data() + done, value, count);
        done += count;
    }
    Image image = empty_image(static_cast<std::int32_t>(width), static_cast<std::int32_t>(height), true);
    // The palette starts one byte past the mark.
    std::memcpy(image.palette.data(), data + palette_at + 1, image.palette.size());
    // Each decoded line is line bytes long, but only its first width bytes are copied, which drops
    // the padding.
    for (std::int64_t y = 0; y < height; ++y)
        std::memcpy(&image.indices[static_cast<std::size_t>(y * width)], &lines[static_cast<std::size_t>(y * line)],
                    static_cast<std::size_t>(width));
    colour_from_palette(image, -1);
    return image;
}

// Both encoders store width and height in 16 bits, hence the 65535 limit. The buffers must match
// the stated size, so loops that index them by width and height stay inside.
void require_encodable(const char* format, const Image& image) {
    const std::int64_t pixels = std::int64_t{image.width} * image.height;
    if (image.width <= 0 || image.height <= 0 || image.width > 65535 || image.height > 65535 ||
        image.rgba.size() != static_cast<std::size_t>(4 * pixels) ||
        (image.paletted && image.indices.size() != static_cast<std::size_t>(pixels)))
        refuse(format, "an image of " + std::to_string(image.width) + " by " + std::to_string(image.height) +
                           " cannot be written");
}

}  // namespace

Image decode_image(ImageFormat format, const std::uint8_t* data, std::size_t size) {
    switch (format) {
        case ImageFormat::Wal: return decode_wal(data, size);
        case ImageFormat::Bmp: return decode_bmp(data, size);
        case ImageFormat::Tga: return decode_tga(data, size);
        case ImageFormat::Pcx: return decode_pcx(data, size);
    }
    // A format value outside the four named ones reaches here.
    throw EInvalidImage("Invalid image: an unknown format");
}

std::vector<std::uint8_t> encode_tga(const Image& image) {
    require_encodable("TGA", image);
    const auto pixels = static_cast<std::size_t>(image.width) * static_cast<std::size_t>(image.height);
    // The header's zeros mean no ID field and no colour map; only the type, size, bits and
    // descriptor are set.
    std::vector<std::uint8_t> out(TGA_HEADER_SIZE + 4 * pixels, 0);
    out[2] = TGA_TRUE_COLOUR;
    store_u16_le(&out[12], static_cast<std::uint16_t>(image.width));
    store_u16_le(&out[14], static_cast<std::uint16_t>(image.height));
    out[16] = 32;
    out[17] = TGA_TOP_ORIGIN | 8;  // rows top first, as the image holds them; 8 bits of alpha
    // Pixels are stored as blue, green, red, alpha, each moved from its RGBA place.
    for (std::size_t i = 0; i < pixels; ++i) {
        const std::uint8_t* p = &image.rgba[4 * i];
        std::uint8_t* q = &out[TGA_HEADER_SIZE + 4 * i];
        q[0] = p[2];
        q[1] = p[1];
        q[2] = p[0];
        q[3] = p[3];
    }
    return out;
}

std::vector<std::uint8_t> encode_pcx(const Image& image) {
    // Only a paletted image has the indices and palette that an 8-bit PCX holds.
    if (!image.paletted) refuse("PCX", "an image without a palette cannot be written as an 8-bit PCX");
    require_encodable("PCX", image);
    const auto width = static_cast<std::size_t>(image.width);
    // Width 5 gives lines of 6; the extra byte stays 0, since only width bytes of each line are
    // copied into row.
    const std::size_t line = width + width % 2;  // lines of an even length, as the format asks
    std::vector<std::uint8_t> out(PCX_HEADER_SIZE, 0);
    // Each byte may need a count byte in front of it, hence twice the lines, plus the palette
    // block.
    out.reserve(PCX_HEADER_SIZE + 2 * line * static_cast<std::size_t>(image.height) + PCX_PALETTE_SIZE);
    out[0] = PCX_MANUFACTURER;
    out[1] = 5;  // the version with a 256-colour palette
    out[2] = 1;
    out[3] = 8;
    // The minimums stay 0 from the zeroed header, so xmax = width - 1 reads back as width in
    // decode_pcx.
    store_u16_le(&out[PCX_XMAX], static_cast<std::uint16_t>(image.width - 1));
    store_u16_le(&out[PCX_YMAX], static_cast<std::uint16_t>(image.height - 1));
    store_u16_le(&out[PCX_HDPI], 72);
    store_u16_le(&out[PCX_VDPI], 72);
    out[PCX_PLANES] = 1;
    store_u16_le(&out[PCX_BYTES_PER_LINE], static_cast<std::uint16_t>(line));
    // Palette info 1 marks colour.
    store_u16_le(&out[PCX_PALETTE_INFO], 1);
    std::vector<std::uint8_t> row(line, 0);
    for (std::int32_t y = 0; y < image.height; ++y) {
        std::memcpy(row.data(), &image.indices[static_cast<std::size_t>(y) * width], width);
        // Runs stay inside a line, which every reader takes.
        for (std::size_t x = 0; x < line;) {
            // A run grows while the next byte matches, up to 63, the most a count byte can hold.
            std::size_t run = 1;
            while (x + run < line && row[x + run] == row[x] && run < PCX_MAX_RUN) ++run;
            // A lone byte of 0xC0 or above would read as a count, so it gets one too: 0xC3 on its
            // own is written as 0xC1 0xC3.
            if (run > 1 || (row[x] & PCX_RUN) == PCX_RUN) out.push_back(static_cast<std::uint8_t>(PCX_RUN | run));
            out.push_back(row[x]);
            x += run;
        }
    }
    // The mark and palette go last, where decode_pcx looks for them, counted back from the file's
    // end.
    out.push_back(PCX_PALETTE_MARK);
    out.insert(out.end(), image.palette.begin(), image.palette.end());
    return out;
}

}  // namespace models
