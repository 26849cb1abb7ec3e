// libFuzzer target: a PAK archive of arbitrary bytes, read as the port reads one. Every entry
// the directory takes must have a sound name and its stored bytes inside the file, and decode
// to its filelen bytes or be refused; a DKM among them ports or is refused, in its bounds. The
// same bytes, taken as the game's codes for a size of their first two bytes, must decode to
// that size or be refused, and compress back to themselves.
#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "port.h"

namespace {

void port_entry(const std::vector<std::uint8_t>& bytes) {
    try {
        const models::PortedModel p = models::port_model(bytes.data(), bytes.size(), {{"skins/x.tga", 8, 8}});
        if (p.md2.size() != static_cast<std::size_t>(models::load_md2_header(p.md2.data()).ofs_end)) __builtin_trap();
    } catch (const models::Error&) {
    }
}

void read_archive(const std::uint8_t* data, std::size_t size) {
    const auto file = static_cast<std::int64_t>(size);
    models::ArchiveHeader header;
    try {
        header = models::load_archive_header(data, file);
    } catch (const models::EInvalidArchive&) {
        return;
    }
    const models::ArchiveDirectory d = models::read_archive_directory(header, data + header.dirofs, file);
    std::set<std::string> keys;  // no two names that differ only in case
    for (const models::ArchiveEntry& e : d.entries)
        if (!keys.insert(models::game_path_key(e.name)).second) __builtin_trap();
    for (const models::ArchiveEntry& e : d.entries) {
        if (!models::game_path_problem(e.name).empty() || e.filepos < 0 || e.stored_size() < 0 ||
            e.filepos + e.stored_size() > file || e.filelen > models::MAX_ENTRY_SIZE)
            __builtin_trap();
        try {
            const std::vector<std::uint8_t> bytes =
                models::decode_entry(e, data + e.filepos, static_cast<std::size_t>(e.stored_size()));
            if (bytes.size() != static_cast<std::size_t>(e.filelen)) __builtin_trap();
            port_entry(bytes);
        } catch (const models::EInvalidArchive&) {
        }
    }
}

void decode_codes(const std::uint8_t* data, std::size_t size) {
    if (size < 2) return;
    models::ArchiveEntry e;
    e.name = "x";
    e.filelen = data[0] | (data[1] << 8);
    e.compresslen = static_cast<std::int32_t>(size - 2);
    e.compresstype = 4;
    try {
        if (models::decode_entry(e, data + 2, size - 2).size() != static_cast<std::size_t>(e.filelen)) __builtin_trap();
    } catch (const models::EInvalidArchive&) {
    }
    const std::vector<std::uint8_t> codes = models::compress_entry(data, size);
    e.filelen = static_cast<std::int32_t>(size);
    e.compresslen = static_cast<std::int32_t>(codes.size());
    if (models::decode_entry(e, codes.data(), codes.size()) != std::vector<std::uint8_t>(data, data + size))
        __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    read_archive(data, size);
    decode_codes(data, size);
    return 0;
}
