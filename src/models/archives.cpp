// PAK archives: the header, the directory of either kind, the checks that keep a hostile
// entry from reaching a file, and the game's compression both ways.
#include <algorithm>
#include <cstring>
#include <string>
#include <unordered_map>
#include <vector>

#include "byte_order.h"
#include "port.h"

namespace models {

namespace {

constexpr std::uint8_t PAK_IDENT[4] = {'P', 'A', 'C', 'K'};

// The codes of the compressed form: each range's first code and what it stands for.
constexpr int LITERAL_LAST = 63;   // 0-63: c + 1 stored bytes
constexpr int ZEROS_FIRST = 64;    // 64-127: c - 62 zero bytes
constexpr int REPEAT_FIRST = 128;  // 128-191: the next byte c - 126 times
constexpr int COPY_FIRST = 192;    // 192-253: c - 190 bytes from o + 2 back
constexpr int CODE_NOTHING = 254;
constexpr int CODE_END = 255;
constexpr std::size_t MAX_LITERAL = LITERAL_LAST + 1;
constexpr std::size_t MAX_ZEROS = 127 - 62;
constexpr std::size_t MAX_REPEAT = 191 - 126;
constexpr std::size_t MAX_COPY = 253 - 190;
constexpr std::size_t MIN_DISTANCE = 2;
constexpr std::size_t MAX_DISTANCE = 255 + 2;

[[noreturn]] void refuse(const std::string& what) { throw EInvalidArchive("Invalid archive: " + what); }

std::string hex_byte(unsigned value) {
    const char* digits = "0123456789ABCDEF";
    return std::string("0x") + digits[(value >> 4) & 15] + digits[value & 15];
}

char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

std::string lowered(const std::string& text) {
    std::string out = text;
    for (char& c : out) c = lower(c);
    return out;
}

// The names that Windows takes for a device in any folder, with any extension: a file of
// that name cannot be made, and writing to it writes to the device. Superscript digits count
// as digits there (Latin-1 and UTF-8 forms).
bool reserved_on_windows(const std::string& part) {
    std::string stem = lowered(part.substr(0, part.find('.')));
    while (!stem.empty() && stem.back() == ' ') stem.pop_back();  // "con .txt" is the device too
    static const char* const DEVICES[] = {"con", "nul", "aux", "prn", "conin$", "conout$"};
    for (const char* device : DEVICES)
        if (stem == device) return true;
    if (stem.size() < 4 || (stem.compare(0, 3, "com") != 0 && stem.compare(0, 3, "lpt") != 0)) return false;
    const std::string digit = stem.substr(3);
    if (digit.size() == 1 && digit[0] >= '1' && digit[0] <= '9') return true;
    static const char* const SUPERSCRIPTS[] = {"\xB9", "\xB2", "\xB3", "\xC2\xB9", "\xC2\xB2", "\xC2\xB3"};
    for (const char* superscript : SUPERSCRIPTS)
        if (digit == superscript) return true;
    return false;
}

ArchiveEntry load_entry(const std::uint8_t* p, ArchiveKind kind) {
    ArchiveEntry e;
    const auto* name = reinterpret_cast<const char*>(p);
    e.name.assign(name, static_cast<std::size_t>(std::find(name, name + PAK_NAME_SIZE, '\0') - name));
    e.filepos = load_i32_le(p + ENTRY_FILEPOS);
    e.filelen = load_i32_le(p + ENTRY_FILELEN);
    if (kind == ArchiveKind::Daikatana) {
        e.compresslen = load_i32_le(p + ENTRY_COMPRESSLEN);
        e.compresstype = load_i32_le(p + ENTRY_COMPRESSTYPE);
    }
    return e;
}

// Whether the entry's stored bytes lie inside the file, in 64 bits so that no sum wraps.
bool stored_inside(const ArchiveEntry& e, std::int64_t file_size) {
    const std::int64_t size = e.stored_size();
    return e.filepos >= 0 && size >= 0 && e.filepos <= file_size && size <= file_size - e.filepos;
}

std::int32_t entry_size(ArchiveKind kind) {
    return kind == ArchiveKind::Daikatana ? DAIKATANA_ENTRY_SIZE : QUAKE_ENTRY_SIZE;
}

// How many entries of that kind the directory holds whose stored bytes lie inside the file.
std::int64_t entries_inside(ArchiveKind kind, const std::uint8_t* directory, std::int32_t dirlen,
                            std::int64_t file_size) {
    const std::int32_t size = entry_size(kind);
    std::int64_t inside = 0;
    for (std::int32_t at = 0; at < dirlen; at += size)
        if (stored_inside(load_entry(directory + at, kind), file_size)) ++inside;
    return inside;
}

// Why a sound name's entry cannot be taken, or empty.
std::string entry_problem(const ArchiveEntry& e, std::int64_t file_size) {
    if (e.name.size() >= static_cast<std::size_t>(PAK_NAME_SIZE)) return "no NUL in its 56-byte name";
    std::string problem = game_path_problem(e.name);
    if (!problem.empty()) return problem;
    if (e.filepos < 0) return "a negative filepos " + std::to_string(e.filepos);
    if (e.filelen < 0) return "a negative filelen " + std::to_string(e.filelen);
    if (e.compressed() && e.compresslen < 0) return "a negative compresslen " + std::to_string(e.compresslen);
    if (e.filelen > MAX_ENTRY_SIZE)
        return "a filelen of " + std::to_string(e.filelen) + " bytes, beyond the " + std::to_string(MAX_ENTRY_SIZE) +
               " decoded in memory";
    if (!stored_inside(e, file_size))
        return "its " + std::to_string(e.stored_size()) + " stored bytes at filepos " + std::to_string(e.filepos) +
               " run past the end of the archive (" + std::to_string(file_size) + " bytes)";
    return {};
}

}  // namespace

ArchiveHeader load_archive_header(const std::uint8_t* p, std::int64_t file_size) {
    if (file_size < PAK_HEADER_SIZE)
        refuse("a file of " + std::to_string(file_size) + " bytes is shorter than the 12-byte header");
    if (std::memcmp(p, PAK_IDENT, sizeof PAK_IDENT) != 0) refuse("no PAK archive (its first 4 bytes are not PACK)");
    ArchiveHeader h{load_i32_le(p + 4), load_i32_le(p + 8)};
    if (h.dirofs < 0 || h.dirlen < 0 || h.dirofs > file_size || h.dirlen > file_size - h.dirofs)
        refuse("the directory of " + std::to_string(h.dirlen) + " bytes at " + std::to_string(h.dirofs) +
               " lies outside the file of " + std::to_string(file_size) + " bytes");
    if (h.dirlen % DAIKATANA_ENTRY_SIZE != 0 && h.dirlen % QUAKE_ENTRY_SIZE != 0)
        refuse("a directory of " + std::to_string(h.dirlen) + " bytes is neither 72-byte nor 64-byte entries");
    return h;
}

ArchiveDirectory read_archive_directory(const ArchiveHeader& header, const std::uint8_t* directory,
                                        std::int64_t file_size) {
    ArchiveDirectory d;
    const bool daikatana = header.dirlen % DAIKATANA_ENTRY_SIZE == 0;
    const bool quake = header.dirlen % QUAKE_ENTRY_SIZE == 0;
    if (!daikatana && !quake)
        refuse("a directory of " + std::to_string(header.dirlen) + " bytes is neither 72-byte nor 64-byte entries");
    if (daikatana && quake && header.dirlen > 0) {
        // Both sizes divide it: the kind whose entries all lie inside the file, Daikatana's
        // when both do; when neither does, the one with more of them inside.
        const std::int64_t dk = entries_inside(ArchiveKind::Daikatana, directory, header.dirlen, file_size);
        const std::int64_t q = entries_inside(ArchiveKind::Quake, directory, header.dirlen, file_size);
        const bool dk_all = dk == header.dirlen / DAIKATANA_ENTRY_SIZE;
        const bool q_all = q == header.dirlen / QUAKE_ENTRY_SIZE;
        d.kind = dk_all || (!q_all && dk >= q) ? ArchiveKind::Daikatana : ArchiveKind::Quake;
    } else {
        d.kind = daikatana ? ArchiveKind::Daikatana : ArchiveKind::Quake;
    }

    const std::int32_t size = entry_size(d.kind);
    std::vector<ArchiveEntry> sound;
    for (std::int32_t at = 0; at < header.dirlen; at += size) {
        ArchiveEntry e = load_entry(directory + at, d.kind);
        if (e.name.size() >= static_cast<std::size_t>(PAK_NAME_SIZE))
            e.name.assign(reinterpret_cast<const char*>(directory + at), PAK_NAME_SIZE);
        std::string problem = entry_problem(e, file_size);
        if (problem.empty()) sound.push_back(std::move(e));
        else d.refused.push_back({std::move(e.name), std::move(problem)});
    }

    // Of names that differ only in case the game reads the later: the earlier is refused.
    std::unordered_map<std::string, std::size_t> last;
    for (std::size_t i = 0; i < sound.size(); ++i) last[game_path_key(sound[i].name)] = i;
    for (std::size_t i = 0; i < sound.size(); ++i) {
        if (last[game_path_key(sound[i].name)] == i) d.entries.push_back(std::move(sound[i]));
        else d.refused.push_back({std::move(sound[i].name), "a later entry has the same name"});
    }
    return d;
}

std::string game_path_problem(const std::string& name) {
    if (name.empty()) return "an empty name";
    for (const char c : name) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte == 0x7F) return "a control byte (" + hex_byte(byte) + ") in its name";
    }
    if (name[0] == '/' || name[0] == '\\') return "an absolute name (a leading / or \\)";
    if (name.size() >= 2 && name[1] == ':' &&
        ((name[0] >= 'A' && name[0] <= 'Z') || (name[0] >= 'a' && name[0] <= 'z')))
        return "a drive letter";
    if (name.find('\\') != std::string::npos) return "a \\ in its name";
    // A ':' names a second stream of a file on Windows; the others are refused by its file
    // systems, so the entry could be written on one system and not on another.
    for (const char c : std::string(":*?\"<>|"))
        if (name.find(c) != std::string::npos)
            return std::string("a '") + c + "', which Windows does not allow in a name";
    std::size_t start = 0;
    for (;;) {
        const std::size_t end = std::min(name.find('/', start), name.size());
        const std::string part = name.substr(start, end - start);
        if (part.empty()) return "an empty part";
        if (part == "." || part == "..") return "a '" + part + "' part";
        if (part.back() == '.' || part.back() == ' ') return "a part that ends in a dot or a blank (" + part + ")";
        if (reserved_on_windows(part)) return "a part that Windows reserves (" + part + ")";
        if (end == name.size()) return {};
        start = end + 1;
    }
}

std::string game_path_key(const std::string& name) {
    std::string key = name;
    for (char& c : key) c = c == '\\' ? '/' : lower(c);
    return key;
}

namespace {

template <typename Bytes>
void decode_into(const ArchiveEntry& entry, const std::uint8_t* stored, std::size_t stored_size, Bytes& out) {
    if (entry.filelen < 0) refuse("a negative filelen " + std::to_string(entry.filelen));
    if (entry.filelen > MAX_ENTRY_SIZE)
        refuse("a filelen of " + std::to_string(entry.filelen) + " bytes, beyond the " +
               std::to_string(MAX_ENTRY_SIZE) + " decoded in memory");
    const auto filelen = static_cast<std::size_t>(entry.filelen);
    if (!entry.compressed()) {
        if (stored_size < filelen)
            refuse("the entry stores " + std::to_string(stored_size) + " of its " + std::to_string(filelen) + " bytes");
        make_room(out, filelen);
        if (filelen > 0) std::memcpy(out.data(), stored, filelen);
        return;
    }

    // No code writes more than MAX_ZEROS bytes for each byte it takes, so an entry that claims
    // more cannot be whole: refused before its buffer is made.
    if (filelen / MAX_ZEROS > stored_size)
        refuse("a filelen of " + std::to_string(filelen) + " bytes is more than " + std::to_string(stored_size) +
               " stored bytes of codes can give");
    make_room(out, filelen);  // every byte of it written below
    std::size_t in = 0;
    std::size_t written = 0;
    const auto at = [&](std::size_t code_at) {
        return " (code " + hex_byte(stored[code_at]) + " at byte " + std::to_string(code_at) + ")";
    };
    const auto need_input = [&](std::size_t n, std::size_t code_at) {
        if (n > stored_size - in)
            refuse("the codes read past the " + std::to_string(stored_size) + " stored bytes" + at(code_at));
    };
    const auto need_room = [&](std::size_t n, std::size_t code_at) {
        if (n > filelen - written)
            refuse("the codes write past the filelen of " + std::to_string(filelen) + " bytes" + at(code_at));
    };
    // The output is complete at filelen bytes: a terminator or padding behind is not read.
    while (written < filelen) {
        if (in >= stored_size)
            refuse("the codes end after " + std::to_string(written) + " of the " + std::to_string(filelen) + " bytes");
        const std::size_t code_at = in;
        const int c = stored[in++];
        if (c <= LITERAL_LAST) {
            const auto n = static_cast<std::size_t>(c + 1);
            need_input(n, code_at);
            need_room(n, code_at);
            std::memcpy(out.data() + written, stored + in, n);
            in += n;
            written += n;
        } else if (c < REPEAT_FIRST) {
            const auto n = static_cast<std::size_t>(c - 62);
            need_room(n, code_at);
            std::memset(out.data() + written, 0, n);
            written += n;
        } else if (c < COPY_FIRST) {
            const auto n = static_cast<std::size_t>(c - 126);
            need_input(1, code_at);
            need_room(n, code_at);
            std::memset(out.data() + written, stored[in++], n);
            written += n;
        } else if (c < CODE_NOTHING) {
            need_input(1, code_at);
            const std::size_t distance = stored[in++] + MIN_DISTANCE;
            const auto n = static_cast<std::size_t>(c - 190);
            if (distance > written)
                refuse("the codes copy from " + std::to_string(distance) + " bytes back, before the start of the " +
                       std::to_string(written) + " written" + at(code_at));
            need_room(n, code_at);
            // One byte at a time: a copy may repeat what it has just written.
            for (std::size_t k = 0; k < n; ++k, ++written) out[written] = out[written - distance];
        } else if (c == CODE_END) {
            refuse("the codes end after " + std::to_string(written) + " of the " + std::to_string(filelen) + " bytes");
        }
    }
}

}  // namespace

std::vector<std::uint8_t> decode_entry(const ArchiveEntry& entry, const std::uint8_t* stored, std::size_t stored_size) {
    std::vector<std::uint8_t> out;
    decode_into(entry, stored, stored_size, out);
    return out;
}

void decode_entry(const ArchiveEntry& entry, const std::uint8_t* stored, std::size_t stored_size, ScratchBytes& out) {
    decode_into(entry, stored, stored_size, out);
}

std::vector<std::uint8_t> compress_entry(const std::uint8_t* data, std::size_t size) {
    std::vector<std::uint8_t> out;
    out.reserve(size + size / MAX_LITERAL + 2);
    std::size_t literal_start = 0;
    std::size_t literals = 0;
    const auto flush_literals = [&] {
        while (literals > 0) {
            const std::size_t n = std::min(literals, MAX_LITERAL);
            out.push_back(static_cast<std::uint8_t>(n - 1));
            out.insert(out.end(), data + literal_start, data + literal_start + n);
            literal_start += n;
            literals -= n;
        }
    };

    // The last position of each 3-byte hash, and before it the previous one of the same
    // hash, for the matches within the copy codes' reach.
    constexpr std::size_t HASH_BITS = 12;
    constexpr int CHAIN_STEPS = 16;
    std::vector<std::int64_t> head(std::size_t{1} << HASH_BITS, -1);
    constexpr std::size_t RING = 512;  // above MAX_DISTANCE: a slot is reused only once out of reach
    std::vector<std::int64_t> previous(RING, -1);
    const auto hash = [&](std::size_t i) {
        const std::uint32_t v = data[i] | (std::uint32_t{data[i + 1]} << 8) | (std::uint32_t{data[i + 2]} << 16);
        return (v * 2654435761u) >> (32 - HASH_BITS);
    };
    const auto insert = [&](std::size_t i) {
        if (i + 2 >= size) return;
        const std::uint32_t h = hash(i);
        previous[i % RING] = head[h];
        head[h] = static_cast<std::int64_t>(i);
    };

    std::size_t i = 0;
    while (i < size) {
        // A run of one byte: zeros take one code byte, others two.
        std::size_t run = 1;
        while (i + run < size && data[i + run] == data[i] && run < std::max(MAX_ZEROS, MAX_REPEAT)) ++run;
        std::size_t run_len = std::min(run, data[i] == 0 ? MAX_ZEROS : MAX_REPEAT);

        std::size_t best_len = 0;
        std::size_t best_distance = 0;
        if (i + 2 < size) {
            std::int64_t candidate = head[hash(i)];
            for (int step = 0; step < CHAIN_STEPS && candidate >= 0; ++step) {
                const std::size_t distance = i - static_cast<std::size_t>(candidate);
                if (distance > MAX_DISTANCE) break;
                if (distance >= MIN_DISTANCE) {
                    std::size_t len = 0;
                    while (len < MAX_COPY && i + len < size && data[i + len] == data[i + len - distance]) ++len;
                    if (len > best_len) {
                        best_len = len;
                        best_distance = distance;
                    }
                }
                candidate = previous[static_cast<std::size_t>(candidate) % RING];
            }
        }

        std::size_t taken = 0;
        if (data[i] == 0 && run_len >= 2 && run_len >= best_len) {
            flush_literals();
            out.push_back(static_cast<std::uint8_t>(ZEROS_FIRST + run_len - 2));
            taken = run_len;
        } else if (run_len >= 3 && run_len >= best_len) {
            flush_literals();
            out.push_back(static_cast<std::uint8_t>(REPEAT_FIRST + run_len - 2));
            out.push_back(data[i]);
            taken = run_len;
        } else if (best_len >= 3) {
            flush_literals();
            out.push_back(static_cast<std::uint8_t>(COPY_FIRST + best_len - 2));
            out.push_back(static_cast<std::uint8_t>(best_distance - MIN_DISTANCE));
            taken = best_len;
        } else {
            if (literals == 0) literal_start = i;
            ++literals;
            taken = 1;
        }
        for (std::size_t k = 0; k < taken; ++k) insert(i + k);
        i += taken;
    }
    flush_literals();
    out.push_back(CODE_END);
    return out;
}

}  // namespace models
