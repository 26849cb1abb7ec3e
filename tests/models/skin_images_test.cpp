/*
 * Checks the skin image decoders for WAL, BMP, TGA and PCX, and the TGA and PCX encoders, against
 * pictures built by model_maker. Well-formed files of each variant must decode to the source
 * picture's size and RGBA pixels, plus its indices and palette where the file is paletted. Encoded
 * files must decode back unchanged. Each damaged file in a table is made by spoiling or cutting a
 * good file, and must be refused with an EInvalidImage whose message contains a given phrase.
 * Every prefix of each good file must be refused, or must give an RGBA buffer that matches its
 * stated width and height.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>

#include "model_maker.h"
#include "port.h"
#include "test_support.h"

namespace {

using models::Image;
using models::ImageFormat;
using test_support::Bytes;
using test_support::put_i32;
using test_support::put_u32;

// Writes v little-endian, low byte at at and high byte at at + 1, so 0x1234 gives 0x34 then 0x12.
// The caller must keep at + 1 inside b.
void put_u16(Bytes& b, std::size_t at, std::uint16_t v) {
    b[at] = static_cast<std::uint8_t>(v);
    b[at + 1] = static_cast<std::uint8_t>(v >> 8);
}

// The first pixel whose colour differs, or -1.
long first_difference(const Bytes& got, const Bytes& expected) {
    // Unequal sizes report the pixel just past the shorter buffer, so a size mismatch never yields
    // -1; 12 bytes against 16 gives 12 / 4 = pixel 3.
    if (got.size() != expected.size()) return static_cast<long>(std::min(got.size(), expected.size()) / 4);
    // Byte i belongs to pixel i / 4, because each pixel takes four RGBA bytes.
    for (std::size_t i = 0; i < got.size(); ++i)
        if (got[i] != expected[i]) return static_cast<long>(i / 4);
    return -1;
}

// An odd width, so that BMP rows carry padding and PCX lines a byte behind the pixels.
const Image PICTURE = model_maker::make_picture(37, 21, 5);

// Decoding keeps the picture's palette and indices, and its RGBA matches the picture's except that
// pixels of index 255 get alpha 0.
TEST(SkinImages, WalKeepsItsPaletteAndIndex255IsTransparent) {
    const Image image = models::decode_image(ImageFormat::Wal, model_maker::make_wal(PICTURE).data(),
                                             model_maker::make_wal(PICTURE).size());
    EXPECT_EQ(image.width, 37);
    EXPECT_EQ(image.height, 21);
    EXPECT_TRUE(image.paletted);
    EXPECT_EQ(image.indices, PICTURE.indices);
    EXPECT_EQ(image.palette, PICTURE.palette);
    // Starts from the picture's own RGBA and clears only the alpha byte, offset 3 of each 4, of
    // the index-255 pixels.
    Bytes expected = PICTURE.rgba;
    std::size_t transparent = 0;
    for (std::size_t i = 0; i < PICTURE.indices.size(); ++i)
        if (PICTURE.indices[i] == 255) {
            expected[4 * i + 3] = 0;
            ++transparent;
        }
    // Without at least one index-255 pixel in PICTURE, the transparency rule would pass without
    // being tested.
    EXPECT_GT(transparent, 0u);
    EXPECT_EQ(first_difference(image.rgba, expected), -1);
}

// Covers all four pairs of 8 or 24 bits with bottom-up or top-down rows; each must give PICTURE's
// RGBA, and only the 8-bit files come out paletted.
TEST(SkinImages, BmpOf8And24BitsEitherWayUp) {
    for (const int bits : {8, 24})
        for (const bool top_down : {false, true}) {
            const Bytes file = model_maker::make_bmp(PICTURE, bits, top_down);
            const Image image = models::decode_image(ImageFormat::Bmp, file.data(), file.size());
            EXPECT_EQ(image.width, 37);
            EXPECT_EQ(image.height, 21);
            // The streamed bits and top_down values name the failing combination.
            EXPECT_EQ(first_difference(image.rgba, PICTURE.rgba), -1) << bits << " " << top_down;
            EXPECT_EQ(image.paletted, bits == 8);
            if (bits == 8) {
                EXPECT_EQ(image.indices, PICTURE.indices);
                EXPECT_EQ(image.palette, PICTURE.palette);
            }
        }
}

// Alpha is set to i / 5, so it varies across the picture (pixel 12 gets 2), and a decoder that
// dropped the 32-bit alpha channel would differ.
TEST(SkinImages, TgaOf24And32BitsPlainAndRunLengthBothOrigins) {
    Image picture = PICTURE;
    for (std::size_t i = 0; i < picture.rgba.size() / 4; ++i)
        picture.rgba[4 * i + 3] = static_cast<std::uint8_t>(i / 5);
    for (const int bits : {24, 32})
        for (const bool rle : {false, true})
            for (const bool top : {false, true}) {
                const Bytes file = model_maker::make_tga(picture, bits, rle, top);
                const Image image = models::decode_image(ImageFormat::Tga, file.data(), file.size());
                Bytes expected = picture.rgba;
                // 24-bit TGA carries no alpha, so every decoded pixel is expected opaque at 255.
                if (bits == 24)
                    for (std::size_t i = 0; i < expected.size() / 4; ++i) expected[4 * i + 3] = 255;
                EXPECT_EQ(first_difference(image.rgba, expected), -1) << bits << " " << rle << " " << top;
                if (rle) {
                    // 18 is the TGA header size, and rgba.size() * 3 / 4 is the 24-bit pixel byte
                    // count, 2331 for 777 pixels; run-length files of either depth must be smaller
                    // than a plain 24-bit file.
                    EXPECT_LT(file.size(), 18 + picture.rgba.size() * 3 / 4);
                }
            }
}

TEST(SkinImages, TgaWrittenIsReadBackPixelByPixel) {
    Image picture = PICTURE;
    // The uint8_t cast wraps i modulo 256, so alpha runs through every value several times over
    // the 777 pixels.
    for (std::size_t i = 0; i < picture.rgba.size() / 4; ++i) picture.rgba[4 * i + 3] = static_cast<std::uint8_t>(i);
    const Bytes file = models::encode_tga(picture);
    // An uncompressed file is the 18-byte header plus four bytes a pixel: 18 + 3108 for 37 by 21.
    EXPECT_EQ(file.size(), 18 + picture.rgba.size());
    // Byte 2 is the TGA image type, where 2 means uncompressed true colour, and byte 16 is the
    // pixel depth.
    EXPECT_EQ(file[2], 2);
    EXPECT_EQ(file[16], 32);
    const Image image = models::decode_image(ImageFormat::Tga, file.data(), file.size());
    EXPECT_EQ(image.width, 37);
    EXPECT_EQ(first_difference(image.rgba, picture.rgba), -1);
}

TEST(SkinImages, PcxWrittenWithItsOwnPaletteIsReadBack) {
    // Odd widths 37 and 1 and even widths 38 and 200 cover lines with and without the extra byte
    // after the pixels.
    for (const std::int32_t width : {37, 38, 1, 200}) {
        const Image picture = model_maker::make_picture(width, 9, 7);
        const Bytes file = models::encode_pcx(picture);
        const Image image = models::decode_image(ImageFormat::Pcx, file.data(), file.size());
        EXPECT_EQ(image.width, width);
        EXPECT_EQ(image.height, 9);
        EXPECT_EQ(image.indices, picture.indices) << width;
        EXPECT_EQ(image.palette, picture.palette);
        EXPECT_EQ(first_difference(image.rgba, picture.rgba), -1);
    }
    // A uniform picture takes runs of at most 63, and index 192 and above always as a run.
    Image flat = model_maker::make_picture(130, 2, 1);
    // 0xC5 is 197, at or above 192, so every pixel must go out as a run even where a single byte
    // would otherwise do.
    std::fill(flat.indices.begin(), flat.indices.end(), 0xC5);
    const Bytes file = models::encode_pcx(flat);
    // 130 is even, so no pad byte is added: a 128-byte header, then 2 lines of 3 runs at 2 bytes
    // each, then 769 bytes for the palette block that follows the pixels, 909 bytes in all.
    EXPECT_EQ(file.size(), 128 + 2 * 3 * 2 + 769u);  // 63 + 63 + 4 a line
    EXPECT_EQ(models::decode_image(ImageFormat::Pcx, file.data(), file.size()).indices, flat.indices);
    // encode_pcx needs a paletted image, and refuses this copy with EInvalidImage.
    Image unpaletted = flat;
    unpaletted.paletted = false;
    EXPECT_THROW(models::encode_pcx(unpaletted), models::EInvalidImage);
}

// One damaged-file case: a label that names the test, the decoder to use, a maker that builds the
// bytes afresh, and a phrase the error message must contain.
struct DamagedImage {
    const char* what;
    ImageFormat format;
    std::function<Bytes()> make;
    const char* reason;  // a part of the message
};
// Makes gtest print only the label for a failing case, instead of the raw bytes of the struct.
void PrintTo(const DamagedImage& c, std::ostream* os) { *os << c.what; }

// The file is taken by value, so the spoil changes a copy and the maker's output is returned
// altered.
Bytes spoiled(Bytes file, const std::function<void(Bytes&)>& spoil) {
    spoil(file);
    return file;
}
Bytes wal() { return model_maker::make_wal(PICTURE); }
Bytes bmp8() { return model_maker::make_bmp(PICTURE, 8, false); }
Bytes tga(bool rle) { return model_maker::make_tga(PICTURE, 32, rle, false); }
Bytes pcx() { return models::encode_pcx(PICTURE); }
// Drops the last bytes bytes; bytes must not exceed the file size, or the subtraction wraps.
Bytes cut(Bytes file, std::size_t bytes) {
    file.resize(file.size() - bytes);
    return file;
}

// Several cases set two header words at once with the comma operator; for example, sizes 0x10000
// and 0x10001 multiply to 0x100010000, which needs 33 bits.
const DamagedImage DAMAGED_IMAGES[] = {
    {"WAL shorter than its header", ImageFormat::Wal, [] { return Bytes(891, 3); }, "shorter"},
    {"WAL of Quake 2's kind", ImageFormat::Wal, [] { return spoiled(wal(), [](Bytes& b) { b[0] = 0; }); },
     "not Daikatana's 3"},
    {"WAL sizes whose product overflows 32 bits", ImageFormat::Wal,
     [] { return spoiled(wal(), [](Bytes& b) { put_u32(b, 36, 0x10000), put_u32(b, 40, 0x10001); }); }, "beyond"},
    {"WAL of 0 pixels", ImageFormat::Wal, [] { return spoiled(wal(), [](Bytes& b) { put_u32(b, 36, 0); }); },
     "a size of 0"},
    {"WAL pixels outside the file", ImageFormat::Wal,
     [] { return spoiled(wal(), [](Bytes& b) { put_u32(b, 44, 0xFFFFFFF0u); }); }, "outside the file"},
    {"WAL more pixels than the file holds", ImageFormat::Wal,
     [] { return spoiled(wal(), [](Bytes& b) { put_u32(b, 40, 4000); }); }, "more than the file"},
    {"WAL mip offset outside the file", ImageFormat::Wal,
     [] { return spoiled(wal(), [](Bytes& b) { put_u32(b, 48, 0x7FFFFFFF); }); }, "mip level 1"},
    {"WAL cut inside its smallest level", ImageFormat::Wal, [] { return cut(wal(), 1); }, "mip level"},
    {"BMP without BM", ImageFormat::Bmp, [] { return spoiled(bmp8(), [](Bytes& b) { b[0] = 'P'; }); }, "BM"},
    {"BMP of 16 bits", ImageFormat::Bmp, [] { return spoiled(bmp8(), [](Bytes& b) { put_u16(b, 28, 16); }); },
     "16 bits"},
    {"BMP run-length", ImageFormat::Bmp, [] { return spoiled(bmp8(), [](Bytes& b) { put_u32(b, 30, 1); }); },
     "compression 1"},
    {"BMP of negative width", ImageFormat::Bmp, [] { return spoiled(bmp8(), [](Bytes& b) { put_i32(b, 18, -5); }); },
     "a size of"},
    {"BMP of the most negative height", ImageFormat::Bmp,
     [] { return spoiled(bmp8(), [](Bytes& b) { put_i32(b, 22, -2147483647 - 1); }); }, "beyond"},
    {"BMP sizes whose rows overflow", ImageFormat::Bmp,
     [] { return spoiled(bmp8(), [](Bytes& b) { put_i32(b, 18, 2147483647), put_i32(b, 22, 2); }); }, "beyond"},
    {"BMP pixels outside the file", ImageFormat::Bmp,
     [] { return spoiled(bmp8(), [](Bytes& b) { put_u32(b, 10, 0xFFFFFFFFu); }); }, "outside the file"},
    {"BMP rows past the end", ImageFormat::Bmp, [] { return cut(bmp8(), 1); }, "run past the end"},
    {"BMP palette of 300 colours", ImageFormat::Bmp,
     [] { return spoiled(bmp8(), [](Bytes& b) { put_u32(b, 46, 300); }); }, "300 palette colours"},
    {"BMP header past the end", ImageFormat::Bmp,
     [] { return spoiled(bmp8(), [](Bytes& b) { put_u32(b, 14, 1u << 31); }); }, "information header"},
    {"TGA shorter than its header", ImageFormat::Tga, [] { return Bytes(17, 0); }, "shorter"},
    {"TGA of type 7", ImageFormat::Tga, [] { return spoiled(tga(false), [](Bytes& b) { b[2] = 7; }); }, "type 7"},
    {"TGA of 16 bits", ImageFormat::Tga, [] { return spoiled(tga(false), [](Bytes& b) { b[16] = 16; }); }, "16-bit"},
    {"TGA of 0 pixels", ImageFormat::Tga, [] { return spoiled(tga(false), [](Bytes& b) { put_u16(b, 12, 0); }); },
     "a size of 0"},
    {"TGA short pixel data", ImageFormat::Tga, [] { return cut(tga(false), 1); }, "more than the file"},
    {"TGA the largest size in a small file", ImageFormat::Tga,
     [] { return spoiled(tga(true), [](Bytes& b) { put_u16(b, 12, 65535), put_u16(b, 14, 65535); }); }, "beyond"},
    {"TGA a run past the image", ImageFormat::Tga,
     [] {
         // A 2 by 2, 24-bit run-length file (type 10) of two run packets: 0x82 repeats a pixel 3
         // times and 0x81 repeats one 2 times, five pixels for four.
         Bytes b(18, 0);
         b[2] = 10, b[16] = 24, b[12] = 2, b[14] = 2;
         for (const std::uint8_t byte : {0x82, 1, 2, 3, 0x81, 4, 5, 6}) b.push_back(byte);
         return b;
     },
     "past the image"},
    {"TGA run-length data that ends", ImageFormat::Tga, [] { return cut(tga(true), 3); }, "ends"},
    {"TGA colour map past the end", ImageFormat::Tga,
     [] { return spoiled(tga(false), [](Bytes& b) { b[1] = 1, put_u16(b, 5, 65535), b[7] = 32; }); },
     "colour map runs past"},
    {"TGA colour index outside its map", ImageFormat::Tga,
     [] {
         // A 1 by 1 colour-mapped file (type 1) with a one-entry 24-bit map; the three 9s fill
         // that entry, and the pixel's index 1 lies past it.
         Bytes b(18, 0);
         b[1] = 1, b[2] = 1, b[5] = 1, b[7] = 24, b[12] = 1, b[14] = 1, b[16] = 8;
         for (const std::uint8_t byte : {9, 9, 9, 1}) b.push_back(byte);
         return b;
     },
     "outside the colour map"},
    {"PCX of another kind", ImageFormat::Pcx, [] { return spoiled(pcx(), [](Bytes& b) { b[0] = 0x0B; }); }, "0x0A"},
    {"PCX uncompressed", ImageFormat::Pcx, [] { return spoiled(pcx(), [](Bytes& b) { b[2] = 0; }); }, "encoding 0"},
    {"PCX of 24 bits", ImageFormat::Pcx, [] { return spoiled(pcx(), [](Bytes& b) { b[65] = 3; }); }, "one plane"},
    {"PCX whose xmax is below xmin", ImageFormat::Pcx,
     [] { return spoiled(pcx(), [](Bytes& b) { put_u16(b, 4, 100); }); }, "a size of"},
    {"PCX lines shorter than the width", ImageFormat::Pcx,
     [] { return spoiled(pcx(), [](Bytes& b) { put_u16(b, 66, 3); }); }, "bytes a line"},
    {"PCX without its palette", ImageFormat::Pcx, [] { return cut(pcx(), 1); }, "palette"},
    {"PCX the largest size in a small file", ImageFormat::Pcx,
     [] {
         // Sets xmax and ymax to 65534 and bytes a line to 65535, so the declared picture is far
         // larger than the pixel data the small file can hold.
         return spoiled(pcx(), [](Bytes& b) { put_u16(b, 8, 65534), put_u16(b, 10, 65534), put_u16(b, 66, 65535); });
     },
     "beyond"},
    {"PCX a run past the image", ImageFormat::Pcx,
     [] {
         // Keeps only the 128-byte header and the 769-byte palette block of a 2 by 1 picture, then
         // inserts one run: 0xC5 counts 5 copies of index 7 against a line of 2 pixels.
         Image one = model_maker::make_picture(2, 1, 1);
         Bytes b = models::encode_pcx(one);
         b.erase(b.begin() + 128, b.end() - 769);
         const Bytes run = {0xC5, 7};
         b.insert(b.begin() + 128, run.begin(), run.end());
         return b;
     },
     "past the image"},
    {"PCX pixel data that ends", ImageFormat::Pcx,
     [] {
         Bytes b = pcx();
         b.erase(b.begin() + 148, b.end() - 769);  // enough bytes for the pixels' count, too few for them
         return b;
     },
     "ends"},
};

class DamagedImages : public ::testing::TestWithParam<DamagedImage> {};
TEST_P(DamagedImages, AreRefused) {
    const DamagedImage& c = GetParam();
    const Bytes file = c.make();
    // The case passes only if EInvalidImage is thrown and its message contains reason; any other
    // exception escapes the catch, and gtest reports it as a failure.
    try {
        models::decode_image(c.format, file.data(), file.size());
        // Reached only when decode_image returns normally, which no damaged case may do.
        ADD_FAILURE() << "decoded";
    } catch (const models::EInvalidImage& e) {
        EXPECT_NE(std::string(e.what()).find(c.reason), std::string::npos) << e.what();
    }
}
INSTANTIATE_TEST_SUITE_P(SkinImages, DamagedImages, ::testing::ValuesIn(DAMAGED_IMAGES));

// Every cut of every kind of file is refused or read within its bounds; nothing else.
TEST(SkinImages, EveryCutIsRefusedCleanly) {
    const struct {
        ImageFormat format;
        Bytes file;
    } files[] = {{ImageFormat::Wal, wal()},
                 {ImageFormat::Bmp, bmp8()},
                 {ImageFormat::Bmp, model_maker::make_bmp(PICTURE, 24, true)},
                 {ImageFormat::Tga, tga(false)},
                 {ImageFormat::Tga, tga(true)},
                 {ImageFormat::Pcx, pcx()}};
    // Tries every prefix, from 0 bytes up to one byte short of the whole file; any exception other
    // than EInvalidImage fails the test.
    for (const auto& f : files)
        for (std::size_t size = 0; size < f.file.size(); ++size) {
            const Bytes part(f.file.begin(), f.file.begin() + static_cast<std::ptrdiff_t>(size));
            try {
                const Image image = models::decode_image(f.format, part.data(), part.size());
                // A decode that succeeds on a prefix must still give exactly four bytes a pixel
                // for its stated size; the cast to size_t before multiplying keeps the product out
                // of int range.
                EXPECT_EQ(image.rgba.size(), 4u * static_cast<std::size_t>(image.width) * image.height);
            } catch (const models::EInvalidImage&) {
            }
        }
}

}  // namespace
