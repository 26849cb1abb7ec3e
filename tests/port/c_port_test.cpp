// The port through the C interface: archives read from memory, entries decoded, skin images
// decoded and encoded, and one model ported, each giving what the port's own routines give
// (the code the program's --port runs), with statuses and messages for what they refuse, and
// the C++ layer over them.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "velmora/velmora.h"
#include "velmora/velmora.hpp"

#include "model_maker.h"
#include "port.h"
#include "test_support.h"

namespace {

using test_support::Bytes;

// Five files: a compressed model, a stored skin, 3000 compressed zeros, a name with a '..' part
// that the reader must refuse, and an empty file; the other four must stand.
std::vector<model_maker::ArchiveFile> archive_files() {
    Bytes model = model_maker::make_model(model_maker::game_model(7));
    Bytes wal = model_maker::make_wal(model_maker::make_picture(32, 16, 3));
    Bytes zeros(3000, 0);
    return {{"models/e1/m_frog.dkm", model, true},
            {"skins/m_frog.wal", wal, false},
            {"sound/quiet.wav", zeros, true},
            {"../outside.txt", {1, 2, 3}, false},
            {"empty", {}, false}};
}

TEST(PortInterface, ArchiveEntriesDecodeToTheirFiles) {
    for (const models::ArchiveKind kind : {models::ArchiveKind::Daikatana, models::ArchiveKind::Quake}) {
        std::vector<model_maker::ArchiveFile> files = archive_files();
        // Quake entries carry no compression fields, so every file is stored there.
        if (kind == models::ArchiveKind::Quake)
            for (auto& f : files) f.compressed = false;  // Quake's archives store alone
        const Bytes pak = model_maker::make_archive(kind, files);

        velmora_archive* archive = velmora_create_archive();
        ASSERT_NE(archive, nullptr);
        ASSERT_EQ(velmora_read_archive(archive, pak.data(), pak.size()), VELMORA_OK)
            << velmora_archive_error_message(archive);
        EXPECT_EQ(velmora_archive_kind_of(archive),
                  kind == models::ArchiveKind::Daikatana ? VELMORA_ARCHIVE_DAIKATANA : VELMORA_ARCHIVE_QUAKE);
        ASSERT_EQ(velmora_archive_refused_count(archive), 1u);
        EXPECT_STREQ(velmora_archive_refused_name(archive, 0), "../outside.txt");
        EXPECT_NE(std::string(velmora_archive_refused_reason(archive, 0)), "");
        // An index past the refused count gives nullptr rather than reading out of range.
        EXPECT_EQ(velmora_archive_refused_name(archive, 1), nullptr);

        ASSERT_EQ(velmora_archive_entry_count(archive), 4u);
        // Index 3, the refused name, is skipped, so the four kept entries shift down.
        const std::size_t wanted[] = {0, 1, 2, 4};  // the files that stand, in directory order
        for (std::size_t i = 0; i < 4; ++i) {
            const model_maker::ArchiveFile& file = files[wanted[i]];
            velmora_archive_entry entry{};
            ASSERT_EQ(velmora_archive_entry_at(archive, i, &entry), VELMORA_OK);
            EXPECT_EQ(entry.name, file.name);
            EXPECT_EQ(entry.filelen, static_cast<std::int32_t>(file.data.size()));
            EXPECT_EQ(entry.compresstype != 0, file.compressed);
            // The buffer is one byte larger and filled with 0xEE, and size starts at 99, so the
            // test sees that size is written and exactly the file's bytes come back.
            Bytes out(file.data.size() + 1, 0xEE);
            std::size_t size = 99;
            ASSERT_EQ(velmora_decode_entry(archive, i, out.data(), out.size(), &size), VELMORA_OK);
            ASSERT_EQ(size, file.data.size());
            out.resize(size);
            EXPECT_EQ(out, file.data) << file.name;
            // For the empty file, size minus one would wrap to the largest size_t, so that check
            // is skipped.
            if (!file.data.empty()) {
                // A buffer one byte short is refused, size is reset to 0 and a message set.
                EXPECT_EQ(velmora_decode_entry(archive, i, out.data(), file.data.size() - 1, &size),
                          VELMORA_ERROR_BUFFER_TOO_SMALL);
                EXPECT_EQ(size, 0u);
                EXPECT_NE(std::string(velmora_archive_error_message(archive)), "");
            }
        }
        velmora_archive_entry past{};
        // Index 4 equals the count, the first one past the end.
        EXPECT_EQ(velmora_archive_entry_at(archive, 4, &past), VELMORA_ERROR_ARGUMENT);

        // The C++ layer gives the same.
        velmora::Archive same(pak.data(), pak.size());
        ASSERT_EQ(same.entries().size(), 4u);
        EXPECT_EQ(same.decode(0), files[0].data);
        ASSERT_EQ(same.refused().size(), 1u);
        EXPECT_EQ(same.refused()[0].name, "../outside.txt");
        velmora_free_archive(archive);
    }
}

TEST(PortInterface, DamagedArchivesAreRefusedWithAMessage) {
    velmora_archive* archive = velmora_create_archive();
    ASSERT_NE(archive, nullptr);
    const Bytes not_a_pak(64, 'x');
    // 64 bytes of 'x' lack the archive's magic; a failed read leaves no entries behind.
    EXPECT_EQ(velmora_read_archive(archive, not_a_pak.data(), not_a_pak.size()), VELMORA_ERROR_INVALID_ARCHIVE);
    EXPECT_NE(std::string(velmora_archive_error_message(archive)), "");
    EXPECT_EQ(velmora_archive_entry_count(archive), 0u);
    // Five bytes are shorter than the header; null data with a length of 0 counts as empty input,
    // but null data with a length of 12, or a null handle, is an argument error.
    EXPECT_EQ(velmora_read_archive(archive, not_a_pak.data(), 5), VELMORA_ERROR_INVALID_ARCHIVE);
    EXPECT_EQ(velmora_read_archive(archive, nullptr, 0), VELMORA_ERROR_INVALID_ARCHIVE);
    EXPECT_EQ(velmora_read_archive(archive, nullptr, 12), VELMORA_ERROR_ARGUMENT);
    EXPECT_EQ(velmora_read_archive(nullptr, not_a_pak.data(), 12), VELMORA_ERROR_ARGUMENT);

    // The formats note's damaged case: "01 AA" with a filelen of 2 copies nothing it has.
    Bytes pak = model_maker::make_archive(models::ArchiveKind::Daikatana, {{"a", {7, 7}, true}});
    const std::size_t entry = model_maker::archive_entry_at(pak, models::ArchiveKind::Daikatana, 0);
    // The entry's filepos, read from offset 56, locates its code bytes to overwrite.
    const std::int32_t filepos = test_support::get_i32(pak, entry + 56);
    pak[static_cast<std::size_t>(filepos)] = 0x01;
    pak[static_cast<std::size_t>(filepos) + 1] = 0xAA;
    // Setting compresslen to 2 makes the decoder see only 01 AA: 0x01 asks for two stored bytes
    // and just one follows.
    test_support::put_i32(pak, entry + 64, 2);
    // The directory itself is sound, so reading succeeds and the fault shows only when the entry
    // is decoded.
    ASSERT_EQ(velmora_read_archive(archive, pak.data(), pak.size()), VELMORA_OK);
    ASSERT_EQ(velmora_archive_entry_count(archive), 1u);
    std::uint8_t out[2];
    std::size_t size = 0;
    EXPECT_EQ(velmora_decode_entry(archive, 0, out, sizeof out, &size), VELMORA_ERROR_INVALID_ARCHIVE);
    EXPECT_NE(std::string(velmora_archive_error_message(archive)), "");
    velmora::Archive same(pak.data(), pak.size());
    EXPECT_THROW(same.decode(0), velmora::EInvalidArchive);
    EXPECT_THROW(velmora::Archive(not_a_pak.data(), not_a_pak.size()), velmora::EInvalidArchive);
    velmora_free_archive(archive);
    // Freeing a null handle is accepted.
    velmora_free_archive(nullptr);
}

TEST(PortInterface, SkinImagesDecodeAndEncodeAsThePortsOwn) {
    // One 40×24 picture written as a WAL, an 8-bit BMP and a run-length 32-bit TGA, each decoded
    // through the C interface and compared with the port's own decode_image.
    const models::Image picture = model_maker::make_picture(40, 24, 9);
    const struct {
        const char* name;
        velmora_image_format format;
        models::ImageFormat kind;
        Bytes file;
    } rows[] = {
        {"wal", VELMORA_IMAGE_WAL, models::ImageFormat::Wal, model_maker::make_wal(picture)},
        {"bmp8", VELMORA_IMAGE_BMP, models::ImageFormat::Bmp, model_maker::make_bmp(picture, 8, false)},
        {"tga32_rle", VELMORA_IMAGE_TGA, models::ImageFormat::Tga, model_maker::make_tga(picture, 32, true, true)}};
    velmora_image* image = velmora_create_image();
    ASSERT_NE(image, nullptr);
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        const models::Image own = models::decode_image(row.kind, row.file.data(), row.file.size());
        ASSERT_EQ(velmora_decode_image(image, row.format, row.file.data(), row.file.size()), VELMORA_OK)
            << velmora_image_error_message(image);
        ASSERT_EQ(velmora_image_width(image), 40);
        ASSERT_EQ(velmora_image_height(image), 24);
        // The interface reports paletted as 1 or 0, as the port's image does.
        EXPECT_EQ(velmora_image_paletted(image), own.paletted ? 1 : 0);
        const std::uint8_t* rgba = velmora_image_rgba(image);
        ASSERT_NE(rgba, nullptr);
        // Four bytes per pixel, 40×24×4 in all, as in the port's own rgba.
        EXPECT_EQ(Bytes(rgba, rgba + 40 * 24 * 4), own.rgba);

        const std::uint8_t* bytes = nullptr;
        std::size_t size = 0;
        ASSERT_EQ(velmora_encode_image(image, VELMORA_IMAGE_TGA, &bytes, &size), VELMORA_OK);
        EXPECT_EQ(Bytes(bytes, bytes + size), models::encode_tga(own));
        // PCX is written only from a paletted image; otherwise it is refused and bytes is set back
        // to nullptr.
        const velmora_status pcx = velmora_encode_image(image, VELMORA_IMAGE_PCX, &bytes, &size);
        if (own.paletted) {
            ASSERT_EQ(pcx, VELMORA_OK);
            EXPECT_EQ(Bytes(bytes, bytes + size), models::encode_pcx(own));
        } else {
            EXPECT_EQ(pcx, VELMORA_ERROR_INVALID_IMAGE);
            EXPECT_EQ(bytes, nullptr);
        }
        velmora::Image same(row.format, row.file.data(), row.file.size());
        EXPECT_EQ(same.rgba(), own.rgba);
        EXPECT_EQ(same.encode(VELMORA_IMAGE_TGA), models::encode_tga(own));
    }
    const std::uint8_t* bytes = nullptr;
    std::size_t size = 0;
    // WAL is not an encoding the interface writes, so it is an argument error rather than an image
    // error.
    EXPECT_EQ(velmora_encode_image(image, VELMORA_IMAGE_WAL, &bytes, &size), VELMORA_ERROR_ARGUMENT);

    const Bytes junk(100, 0xFF);
    // A failed decode clears the image held before: width 0, no pixels, and encoding fails.
    EXPECT_EQ(velmora_decode_image(image, VELMORA_IMAGE_WAL, junk.data(), junk.size()), VELMORA_ERROR_INVALID_IMAGE);
    EXPECT_NE(std::string(velmora_image_error_message(image)), "");
    EXPECT_EQ(velmora_image_width(image), 0);
    EXPECT_EQ(velmora_image_rgba(image), nullptr);
    EXPECT_EQ(velmora_encode_image(image, VELMORA_IMAGE_TGA, &bytes, &size), VELMORA_ERROR_INVALID_IMAGE);
    // Null data with length 0 is refused as an image, while the value 9 lies outside the formats
    // and is an argument error.
    EXPECT_EQ(velmora_decode_image(image, VELMORA_IMAGE_PCX, nullptr, 0), VELMORA_ERROR_INVALID_IMAGE);
    EXPECT_EQ(velmora_decode_image(image, static_cast<velmora_image_format>(9), junk.data(), junk.size()),
              VELMORA_ERROR_ARGUMENT);
    EXPECT_THROW(velmora::Image(VELMORA_IMAGE_BMP, junk.data(), junk.size()), velmora::EInvalidImage);
    velmora_free_image(image);
}

// The port through the C interface gives the port's own file and facts; read back as data,
// the file holds what the facts say, and every normal is one of Quake 2's table.
TEST(PortInterface, APortedModelIsThePortsOwn) {
    const Bytes dkm = model_maker::make_model(model_maker::game_model(11));
    const std::vector<models::PortSkin> own_skins = {{"models/e1/m_frog/skin.tga", 64, 32}};
    // The port's own routine on the same model and skin is the reference the C interface must
    // match.
    const models::PortedModel own = models::port_model(dkm.data(), dkm.size(), own_skins);

    velmora_port* port = velmora_create_port();
    ASSERT_NE(port, nullptr);
    const velmora_port_skin skins[] = {{"models/e1/m_frog/skin.tga", 64, 32}};
    ASSERT_EQ(velmora_port_model(port, dkm.data(), dkm.size(), skins, 1), VELMORA_OK)
        << velmora_port_error_message(port);
    std::size_t size = 0;
    const std::uint8_t* md2 = velmora_port_md2(port, &size);
    ASSERT_NE(md2, nullptr);
    const Bytes file(md2, md2 + size);
    // The C interface must give the very same MD2 bytes.
    EXPECT_EQ(file, own.md2);

    velmora_port_summary summary{};
    ASSERT_EQ(velmora_port_summary_of(port, &summary), VELMORA_OK);
    EXPECT_EQ(summary.version, own.version);
    EXPECT_EQ(summary.triangles, own.triangles);
    EXPECT_EQ(summary.hidden_triangles, own.hidden_triangles);
    EXPECT_EQ(summary.hidden_gl_commands, own.hidden_gl_commands);
    EXPECT_EQ(summary.normals_replaced, own.normals_replaced);
    EXPECT_EQ(summary.drawn_skin, own.drawn_skin);
    EXPECT_EQ(summary.md2_size, size);
    EXPECT_GT(summary.hidden_triangles, 0);  // the game model's hardpoint
    ASSERT_EQ(velmora_port_warning_count(port), own.warnings.size());
    for (std::size_t i = 0; i < own.warnings.size(); ++i) {
        EXPECT_EQ(velmora_port_warning_rule(port, i), own.warnings[i].rule);
        EXPECT_EQ(velmora_port_warning_message(port, i), own.warnings[i].message);
    }
    ASSERT_EQ(velmora_port_difference_count(port), own.differences.size());
    for (std::size_t i = 0; i < own.differences.size(); ++i)
        EXPECT_EQ(velmora_port_difference(port, i), own.differences[i]);
    EXPECT_EQ(velmora_port_console_line_count(port), own.console_lines.size());

    // The MD2 is read back through the C++ layer, and its counts must agree with the summary.
    const velmora::Model model(file.data(), file.size());
    EXPECT_EQ(model.info().num_triangles, summary.triangles);
    EXPECT_EQ(model.info().num_frames, summary.frames);
    EXPECT_EQ(model.info().num_vertices, summary.vertices);
    EXPECT_EQ(model.skins(), std::vector<std::string>{"models/e1/m_frog/skin.tga"});
    for (std::int32_t f = 0; f < model.info().num_frames; ++f)
        for (const velmora_vertex& v : model.frame(f).vertices) ASSERT_LT(v.normal_index, 162);

    // The C++ port_model, given the skin as a list, must match the port's own result.
    const velmora::PortedModel same =
        velmora::port_model(dkm.data(), dkm.size(), {{"models/e1/m_frog/skin.tga", 64, 32}});
    EXPECT_EQ(same.md2, own.md2);
    EXPECT_EQ(same.differences, own.differences);

    // A failure leaves no file, says why, and raises in C++.
    EXPECT_EQ(velmora_port_model(port, dkm.data(), 100, skins, 1), VELMORA_ERROR_TRUNCATED);
    EXPECT_NE(std::string(velmora_port_error_message(port)), "");
    EXPECT_EQ(velmora_port_md2(port, &size), nullptr);
    EXPECT_EQ(size, 0u);
    EXPECT_EQ(velmora_port_summary_of(port, &summary), VELMORA_ERROR_ARGUMENT);
    // The C++ layer raises EInOutError for the same cut input.
    EXPECT_THROW(velmora::port_model(dkm.data(), 100, {}), velmora::EInOutError);
    // A skin without a name, or a null skin list with a count of 1, is an argument error.
    const velmora_port_skin unnamed[] = {{nullptr, 1, 1}};
    EXPECT_EQ(velmora_port_model(port, dkm.data(), dkm.size(), unnamed, 1), VELMORA_ERROR_ARGUMENT);
    EXPECT_EQ(velmora_port_model(port, dkm.data(), dkm.size(), nullptr, 1), VELMORA_ERROR_ARGUMENT);
    EXPECT_EQ(velmora_port_model(nullptr, dkm.data(), dkm.size(), skins, 1), VELMORA_ERROR_ARGUMENT);
    velmora_free_port(port);
}

}  // namespace
