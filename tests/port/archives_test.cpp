/*
 * Tests the port's archive reader from both ends: the entry decoder gets hand-built code streams
 * through an entry marked compressed, the compressor's output must decode back to its input, and
 * whole archives from model_maker go through load_archive_header and read_archive_directory.
 * Damaged streams, headers and directory entries must be refused with an EInvalidArchive whose
 * message holds a given reason, matched as a substring. A spoiled directory entry must not take
 * the sound entries beside it down with it. Single names are then checked with game_path_problem
 * and game_path_key.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>

#include "model_maker.h"
#include "port.h"
#include "test_support.h"

namespace {

using models::ArchiveEntry;
using models::ArchiveKind;
using test_support::Bytes;
using test_support::put_i32;

// Builds an entry that decode_entry runs as codes rather than copying, with compresslen set to the
// number of code bytes handed over, so each test sets both the promised output size and the stored
// length.
ArchiveEntry compressed_entry(std::int32_t filelen, std::size_t stored) {
    ArchiveEntry e;
    e.name = "x";
    e.filelen = filelen;
    e.compresslen = static_cast<std::int32_t>(stored);
    e.compresstype = 4;
    return e;
}

Bytes decode(const Bytes& codes, std::int32_t filelen) {
    return models::decode_entry(compressed_entry(filelen, codes.size()), codes.data(), codes.size());
}

// Gives the decoder's message, or "decoded" when nothing was thrown, so tests can look for the
// reason in the text; any other exception escapes and fails the test.
std::string decode_error(const Bytes& codes, std::int32_t filelen) {
    try {
        decode(codes, filelen);
    } catch (const models::EInvalidArchive& e) {
        return e.what();
    }
    return "decoded";
}

Bytes repeated(std::uint8_t byte, std::size_t n) { return Bytes(n, byte); }

// The left side is taken by value so it can be extended in place and returned; the tables build
// their streams by joining pieces this way.
Bytes operator+(Bytes a, const Bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// The three crafted cases that public readers of the game's archives agree on.
TEST(Decoder, TheThreeCraftedCases) {
    // Traced: 0x01 stores the next 2 bytes 'A','B'; 0x41 writes 3 zeros; 0x82 writes 0x43 four
    // times; 0xFE writes nothing; 0xC0 0x07 copies 2 bytes from 7+2=9 back, which at an output of
    // 9 bytes is 'A','B', giving the 11; the 0xFF and the last 0x00 are then never needed.
    EXPECT_EQ(decode({0x01, 0x41, 0x42, 0x41, 0x82, 0x43, 0xFE, 0xC0, 0x07, 0xFF, 0x00}, 11),
              (Bytes{'A', 'B', 0, 0, 0, 'C', 'C', 'C', 'C', 'A', 'B'}));
    // One stored byte fills a filelen of 1, so the trailing 0x00 is never read.
    EXPECT_EQ(decode({0x00, 0x5A, 0x00}, 1), (Bytes{'Z'}));
    // 0x01 asks for two stored bytes but only 0xAA follows.
    EXPECT_NE(decode_error({0x01, 0xAA}, 2).find("read past"), std::string::npos);
}

struct CodeCase {
    const char* what;
    Bytes codes;
    Bytes expected;
};
void PrintTo(const CodeCase& c, std::ostream* os) { *os << c.what; }

// Bytes 1, 2, 3 and on, so a copy from far back shows exactly which bytes it took; past 255 they
// wrap to 0.
Bytes counting(std::size_t n) {
    Bytes b(n);
    for (std::size_t i = 0; i < n; ++i) b[i] = static_cast<std::uint8_t>(i + 1);
    return b;
}

// Each range at both of its ends, the codes that write nothing, and the ends of the stream
// that are never read once the output is whole.
const CodeCase CODE_CASES[] = {
    {"one stored byte (0x00)", {0x00, 0x11}, {0x11}},
    {"64 stored bytes (0x3F)", Bytes{0x3F} + counting(64), counting(64)},
    {"2 zeros (0x40)", {0x40}, {0, 0}},
    {"65 zeros (0x7F)", {0x7F}, repeated(0, 65)},
    {"a byte twice (0x80)", {0x80, 0x33}, {0x33, 0x33}},
    {"a byte 65 times (0xBF)", {0xBF, 0x44}, repeated(0x44, 65)},
    {"2 bytes copied from 2 back (0xC0 0x00)", {0x01, 0x01, 0x02, 0xC0, 0x00}, {1, 2, 1, 2}},
    {"63 bytes copied from 2 back, over what it writes (0xFD)",
     {0x01, 0x01, 0x02, 0xFD, 0x00},
     Bytes{1, 2} + Bytes{1, 2} +
         [] {
             // The copy of 63 bytes starts 2 back and reads what it has just written, so 1,2 keeps
             // repeating: 2 stored plus 63 copied is 65 bytes, shown as two pairs and these 61.
             Bytes b;
             for (int i = 0; i < 61; ++i) b.push_back(static_cast<std::uint8_t>(1 + i % 2));
             return b;
         }()},
    {"a copy from 257 back (offset 255)",
     Bytes{0x3F} + counting(64) + Bytes{0x3F} + counting(64) + Bytes{0x3F} + counting(64) + Bytes{0x3F} + counting(64) +
         Bytes{0x00, 0xEE, 0xC1, 0xFF},
     counting(64) + counting(64) + counting(64) + counting(64) + Bytes{0xEE} + Bytes{1, 2, 3}},
    {"0xFE writes nothing", {0xFE, 0xFE, 0x00, 0x07, 0xFE}, {0x07}},
    {"an empty entry reads no code", {}, {}},
    {"the terminator after the output is not needed", {0x00, 0x09}, {0x09}},
    {"padding behind the output is not read", {0x00, 0x09, 0x05, 0xFF}, {0x09}},
};

class DecoderCodes : public ::testing::TestWithParam<CodeCase> {};
// The expected size is passed as filelen, so the codes must fill the output exactly, neither short
// nor over.
TEST_P(DecoderCodes, WritesWhatTheCodeSays) {
    const CodeCase& c = GetParam();
    EXPECT_EQ(decode(c.codes, static_cast<std::int32_t>(c.expected.size())), c.expected);
}
INSTANTIATE_TEST_SUITE_P(Archives, DecoderCodes, ::testing::ValuesIn(CODE_CASES));

struct DamagedCase {
    const char* what;
    Bytes codes;
    std::int32_t filelen;
    const char* reason;  // a part of the message
};
void PrintTo(const DamagedCase& c, std::ostream* os) { *os << c.what; }

const DamagedCase DAMAGED_CASES[] = {
    {"stored bytes past the end", {0x03, 0x01, 0x02}, 4, "read past the 3 stored bytes"},
    {"a repeat without its byte", {0x80}, 2, "read past"},
    {"a copy without its offset", {0x01, 0x01, 0x02, 0xC0}, 4, "read past"},
    {"stored bytes past filelen", {0x02, 0x01, 0x02, 0x03}, 2, "write past the filelen of 2"},
    {"zeros past filelen", {0x41}, 2, "write past"},
    {"a repeat past filelen", {0x81, 0x05}, 2, "write past"},
    {"a copy past filelen", {0x01, 0x01, 0x02, 0xC1, 0x00}, 4, "write past"},
    {"a copy from before the start", {0xC0, 0x00}, 2, "before the start"},
    {"a copy one byte too far back", {0x01, 0x01, 0x02, 0xC0, 0x01}, 4, "copy from 3 bytes back"},
    {"the end code before filelen", {0x00, 0x01, 0xFF}, 2, "end after 1 of the 2"},
    {"codes that run out before filelen", {0x00, 0x01, 0xFE}, 2, "end after 1 of the 2"},
    {"no codes at all", {}, 1, "end after 0 of the 1"},
    {"a size no codes of that length can give", {0x7F}, 131, "more than 1 stored bytes of codes can give"},
};

class DecoderDamaged : public ::testing::TestWithParam<DamagedCase> {};
// The message is printed on failure so a wrong reason shows what was said instead.
TEST_P(DecoderDamaged, IsRefused) {
    const DamagedCase& c = GetParam();
    EXPECT_NE(decode_error(c.codes, c.filelen).find(c.reason), std::string::npos) << decode_error(c.codes, c.filelen);
}
INSTANTIATE_TEST_SUITE_P(Archives, DecoderDamaged, ::testing::ValuesIn(DAMAGED_CASES));

// A default entry is decoded as stored: its first filelen bytes are copied, and fewer stored bytes
// than filelen is refused.
TEST(Decoder, StoredEntriesAndTheBound) {
    ArchiveEntry stored;
    stored.filelen = 3;
    const Bytes bytes = {7, 8, 9, 10};
    EXPECT_EQ(models::decode_entry(stored, bytes.data(), 4), (Bytes{7, 8, 9}));
    EXPECT_THROW(models::decode_entry(stored, bytes.data(), 2), models::EInvalidArchive);
    // A size past the bound is refused before a buffer is made, whatever is stored.
    const Bytes zeros = {0x7F};
    // A one-byte stream with a filelen one past MAX_ENTRY_SIZE must fail on the size alone, and a
    // negative filelen likewise.
    EXPECT_NE(decode_error(zeros, static_cast<std::int32_t>(models::MAX_ENTRY_SIZE + 1)).find("beyond"),
              std::string::npos);
    EXPECT_NE(decode_error(zeros, -1).find("negative"), std::string::npos);
}

// Cutting a stream anywhere gives a clean refusal, never a read past what is given.
TEST(Decoder, EveryCutOfAStreamIsRefused) {
    // A model followed by 300 zeros, so the stream holds both stored runs and zero runs to be cut
    // through.
    Bytes data = test_support::three_vertex_model(2);
    data.insert(data.end(), 300, 0);
    const Bytes codes = models::compress_entry(data.data(), data.size());
    // Prefixes run up to two bytes short of the stream; the prefix missing only the last byte is
    // left out, since the end code is not needed once the output is whole.
    for (std::size_t cut = 0; cut + 1 < codes.size(); ++cut) {
        const Bytes part(codes.begin(), codes.begin() + static_cast<std::ptrdiff_t>(cut));
        EXPECT_THROW(decode(part, static_cast<std::int32_t>(data.size())), models::EInvalidArchive) << cut;
    }
}

// The same seed always gives the same bytes, so a failure repeats; each byte takes the top 8 bits
// of the 32-bit state, whose low bits repeat with short periods, and unsigned overflow wraps by
// the language's rules.
Bytes pseudo_random(std::size_t n, std::uint32_t seed) {
    Bytes b(n);
    for (auto& byte : b) {
        seed = seed * 1103515245u + 12345u;
        byte = static_cast<std::uint8_t>(seed >> 24);
    }
    return b;
}

TEST(Compressor, RoundTripsAndUsesTheCodes) {
    Bytes text;
    // 200 copies of "models/" plus a counter byte, 1600 bytes with long repeats for copy codes to
    // find.
    for (int i = 0; i < 200; ++i) text = text + Bytes{'m', 'o', 'd', 'e', 'l', 's', '/', static_cast<std::uint8_t>(i)};
    const Bytes inputs[] = {
        {},
        {0x42},
        repeated(0, 1000),
        repeated(0xAB, 1000),
        pseudo_random(5000, 1),
        text,
        model_maker::make_model({}),
        Bytes{1, 2} + repeated(0, 2) + Bytes{3} + repeated(9, 3) + Bytes{1, 2, 0, 0, 3},
    };
    for (const Bytes& data : inputs) {
        const Bytes codes = models::compress_entry(data.data(), data.size());
        EXPECT_EQ(decode(codes, static_cast<std::int32_t>(data.size())), data) << data.size();
        EXPECT_EQ(codes.back(), 0xFF) << "the game's loader stops at the end code";
        // Incompressible data may grow only by about one code byte per 64 stored bytes plus two:
        // 5000 random bytes may take at most 5000+78+2=5080.
        EXPECT_LE(codes.size(), data.size() + data.size() / 64 + 2);
    }
    // The repeating text must shrink to 60%, 1600 bytes to at most 960.
    EXPECT_LE(models::compress_entry(text.data(), text.size()).size(), text.size() * 6 / 10);
    // 0x7F writes 65 zeros, so 1000 zeros need 16 such codes (15×65=975, one more for 25) and the
    // end code, 17 bytes within the 20 allowed.
    EXPECT_LE(models::compress_entry(inputs[2].data(), 1000).size(), 20u);
}

// ---------------------------------------------------------------------------------------
// Header and directory.

std::string header_error(const Bytes& file) {
    try {
        models::load_archive_header(file.data(), static_cast<std::int64_t>(file.size()));
    } catch (const models::EInvalidArchive& e) {
        return e.what();
    }
    return "read";
}

// The header is read as a magic at 0, dirofs at 4 and dirlen at 8, so 11 bytes are one short of
// what it needs.
TEST(ArchiveHeader, RefusesWhatIsNoArchive) {
    Bytes file = model_maker::make_archive(ArchiveKind::Daikatana, {{"a", {1, 2, 3}, false}});
    EXPECT_EQ(header_error(file), "read");
    EXPECT_NE(header_error(Bytes(file.begin(), file.begin() + 11)).find("shorter"), std::string::npos);
    Bytes other = file;
    other[0] = 'X';
    EXPECT_NE(header_error(other).find("PACK"), std::string::npos);
    // Each pair places the directory outside the file: a negative offset, a negative length, a
    // start at the file's end, the largest offset, and 15 plus 2147483640, whose sum overflows 32
    // bits and must still be caught.
    const struct {
        std::int32_t dirofs, dirlen;
    } outside[] = {
        {-1, 72}, {0, -72}, {static_cast<std::int32_t>(file.size()), 72}, {2147483647, 72}, {15, 2147483640}};
    for (const auto& o : outside) {
        Bytes lying = file;
        put_i32(lying, 4, o.dirofs);
        put_i32(lying, 8, o.dirlen);
        EXPECT_NE(header_error(lying).find("outside the file"), std::string::npos) << o.dirofs << " " << o.dirlen;
    }
    // A dirlen of 70 is a multiple of neither the 64-byte nor the 72-byte entry.
    Bytes odd = file;
    put_i32(odd, 8, 70);
    put_i32(odd, 4, 0);
    EXPECT_NE(header_error(odd).find("neither"), std::string::npos);
}

models::ArchiveDirectory directory_of(const Bytes& file) {
    const models::ArchiveHeader h = models::load_archive_header(file.data(), static_cast<std::int64_t>(file.size()));
    // The directory starts at dirofs but the whole file size is passed, so each entry's filepos
    // and length are checked against the file.
    return models::read_archive_directory(h, file.data() + h.dirofs, static_cast<std::int64_t>(file.size()));
}

// Names and sizes differ by index (100+i bytes, seeded by i); only even entries are compressed,
// and only when asked.
std::vector<model_maker::ArchiveFile> files(std::size_t n, bool compressed) {
    std::vector<model_maker::ArchiveFile> out;
    for (std::size_t i = 0; i < n; ++i)
        out.push_back({"models/e1/m" + std::to_string(i) + ".dkm",
                       pseudo_random(100 + i, static_cast<std::uint32_t>(i)), compressed && i % 2 == 0});
    return out;
}

// Both kinds, and the directory lengths that both entry sizes divide (8 of 72 bytes are 9 of
// 64): the kind whose entries all lie inside the file.
TEST(ArchiveDirectory, TellsTheKinds) {
    // 8 entries of 72 bytes fill 576 bytes, as 9 of 64 do, and 16 of 72 fill 1152, as 18 of 64 do,
    // so those directories could be either kind.
    for (const std::size_t n : {std::size_t{0}, std::size_t{1}, std::size_t{3}, std::size_t{8}, std::size_t{9},
                                std::size_t{16}, std::size_t{18}}) {
        for (const ArchiveKind kind : {ArchiveKind::Daikatana, ArchiveKind::Quake}) {
            const auto listed = files(n, kind == ArchiveKind::Daikatana);
            const Bytes file = model_maker::make_archive(kind, listed);
            const models::ArchiveDirectory d = directory_of(file);
            // An empty directory leaves nothing to tell the kind by.
            if (n > 0) {
                EXPECT_EQ(d.kind, kind) << n;
            }
            EXPECT_TRUE(d.refused.empty()) << n << ": " << (d.refused.empty() ? "" : d.refused[0].reason);
            ASSERT_EQ(d.entries.size(), n);
            for (std::size_t i = 0; i < n; ++i) {
                const ArchiveEntry& e = d.entries[i];
                EXPECT_EQ(e.name, listed[i].name);
                const Bytes got =
                    models::decode_entry(e, file.data() + e.filepos, static_cast<std::size_t>(e.stored_size()));
                EXPECT_EQ(got, listed[i].data) << n << " " << i;
                EXPECT_EQ(e.compressed(), kind == ArchiveKind::Daikatana && i % 2 == 0);
            }
        }
    }
}

struct HostileCase {
    const char* what;
    // What is done to the directory entry of the first of two files (the second stays sound).
    void (*spoil)(Bytes& archive, std::size_t entry);
    const char* reason;
};
void PrintTo(const HostileCase& c, std::ostream* os) { *os << c.what; }

// The whole name field is zeroed first so no tail of the old name survives; longer text is cut to
// the field, so 56 letters leave no NUL.
void name(Bytes& archive, std::size_t entry, const std::string& text) {
    std::fill(archive.begin() + static_cast<std::ptrdiff_t>(entry),
              archive.begin() + static_cast<std::ptrdiff_t>(entry) + models::PAK_NAME_SIZE, 0);
    std::memcpy(archive.data() + entry, text.data(), std::min<std::size_t>(text.size(), models::PAK_NAME_SIZE));
}

const HostileCase HOSTILE_CASES[] = {
    {"negative filepos", [](Bytes& a, std::size_t e) { put_i32(a, e + 56, -4); }, "negative filepos"},
    {"filepos past the end", [](Bytes& a, std::size_t e) { put_i32(a, e + 56, 1 << 30); }, "run past the end"},
    {"filelen past the end", [](Bytes& a, std::size_t e) { put_i32(a, e + 60, 100000); }, "run past the end"},
    {"negative filelen", [](Bytes& a, std::size_t e) { put_i32(a, e + 60, -1); }, "negative filelen"},
    {"huge filelen", [](Bytes& a, std::size_t e) { put_i32(a, e + 60, 2147483647); }, "beyond the"},
    {"compressed, huge filelen",
     [](Bytes& a, std::size_t e) {
         // Offsets into the entry as the table uses them: compresstype at 68, compresslen at 64,
         // filelen at 60; 10 code bytes here claim 64 MiB.
         put_i32(a, e + 68, 4);
         put_i32(a, e + 64, 10);
         put_i32(a, e + 60, (64 << 20));
     },
     "beyond the"},
    {"compressed, negative compresslen",
     [](Bytes& a, std::size_t e) {
         // A compressed entry whose code length is negative.
         put_i32(a, e + 68, 4);
         put_i32(a, e + 64, -10);
     },
     "negative compresslen"},
    {"compressed, compresslen past the end",
     [](Bytes& a, std::size_t e) {
         // A different nonzero compresstype, and 16 MiB of codes claimed, far past the file's end.
         put_i32(a, e + 68, 1);
         put_i32(a, e + 64, 1 << 24);
     },
     "run past the end"},
    {"filepos plus filelen wraps 32 bits",
     [](Bytes& a, std::size_t e) {
         // 2147483600 plus 100 passes the largest 32-bit signed value, so a sum taken in 32 bits
         // would wrap negative and look in range.
         put_i32(a, e + 56, 2147483600);
         put_i32(a, e + 60, 100);
     },
     "run past the end"},
    {"a .. part", [](Bytes& a, std::size_t e) { name(a, e, "models/../../etc/passwd"); }, "'..' part"},
    {"a . part", [](Bytes& a, std::size_t e) { name(a, e, "models/./x.dkm"); }, "'.' part"},
    {"a leading /", [](Bytes& a, std::size_t e) { name(a, e, "/etc/x"); }, "absolute"},
    {"a leading \\", [](Bytes& a, std::size_t e) { name(a, e, "\\windows\\x"); }, "absolute"},
    {"a drive letter", [](Bytes& a, std::size_t e) { name(a, e, "c:x.dkm"); }, "drive letter"},
    {"a backslash", [](Bytes& a, std::size_t e) { name(a, e, "models\\x.dkm"); }, "a \\"},
    {"a control byte", [](Bytes& a, std::size_t e) { name(a, e, "models/\x1b[2Jx.dkm"); }, "control byte (0x1B)"},
    {"a DEL byte", [](Bytes& a, std::size_t e) { name(a, e, "models/\x7fx.dkm"); }, "control byte (0x7F)"},
    {"no NUL in 56 bytes", [](Bytes& a, std::size_t e) { name(a, e, std::string(56, 'a')); }, "no NUL"},
    {"an empty name", [](Bytes& a, std::size_t e) { name(a, e, ""); }, "empty name"},
    {"con with an extension", [](Bytes& a, std::size_t e) { name(a, e, "models/con.dkm"); }, "Windows reserves"},
    {"NUL in capitals", [](Bytes& a, std::size_t e) { name(a, e, "NUL"); }, "Windows reserves"},
    {"com9 as a folder", [](Bytes& a, std::size_t e) { name(a, e, "Com9/x.wal"); }, "Windows reserves"},
    {"a part ending in a dot", [](Bytes& a, std::size_t e) { name(a, e, "models./x.dkm"); }, "ends in a dot"},
    {"a part ending in a blank", [](Bytes& a, std::size_t e) { name(a, e, "models/x.dkm "); }, "ends in a dot"},
    {"an empty part", [](Bytes& a, std::size_t e) { name(a, e, "models//x.dkm"); }, "empty part"},
    {"a second stream on Windows", [](Bytes& a, std::size_t e) { name(a, e, "models/x.dkm:y"); }, "':'"},
    {"the same name as a later entry, in other case", [](Bytes& a, std::size_t e) { name(a, e, "MODELS/E1/M1.DKM"); },
     "a later entry has the same name"},
};

class HostileEntries : public ::testing::TestWithParam<HostileCase> {};
TEST_P(HostileEntries, AreRefusedAndTheRestStands) {
    for (const ArchiveKind kind : {ArchiveKind::Daikatana, ArchiveKind::Quake}) {
        const HostileCase& c = GetParam();
        // Quake's 64-byte entries hold no compresslen or compresstype, so writing at 64 and 68
        // would spoil the next entry instead; those cases run only for Daikatana.
        if (kind == ArchiveKind::Quake && std::string(c.what).find("compress") != std::string::npos) continue;
        Bytes archive = model_maker::make_archive(kind, files(2, false));
        // Only the first entry is spoiled; the second, m1, must come through alone.
        c.spoil(archive, model_maker::archive_entry_at(archive, kind, 0));
        const models::ArchiveDirectory d = directory_of(archive);
        EXPECT_EQ(d.kind, kind);
        ASSERT_EQ(d.refused.size(), 1u);
        EXPECT_NE(d.refused[0].reason.find(c.reason), std::string::npos) << d.refused[0].reason;
        ASSERT_EQ(d.entries.size(), 1u);
        EXPECT_EQ(d.entries[0].name, "models/e1/m1.dkm");
    }
}
INSTANTIATE_TEST_SUITE_P(Archives, HostileEntries, ::testing::ValuesIn(HOSTILE_CASES));

TEST(ArchiveDirectory, OfNamesThatDifferInCaseTheLaterWins) {
    // The first and third names differ only in case; the earlier is refused and the later kept in
    // directory order.
    const Bytes archive = model_maker::make_archive(
        ArchiveKind::Daikatana,
        {{"Skins/Frog.wal", {1}, false}, {"models/a.dkm", {2}, true}, {"skins/frog.WAL", {3}, true}});
    const models::ArchiveDirectory d = directory_of(archive);
    ASSERT_EQ(d.entries.size(), 2u);
    EXPECT_EQ(d.entries[0].name, "models/a.dkm");
    EXPECT_EQ(d.entries[1].name, "skins/frog.WAL");
    ASSERT_EQ(d.refused.size(), 1u);
    EXPECT_EQ(d.refused[0].name, "Skins/Frog.wal");
    // The key lowers the case and turns a backslash into a slash, so both spellings share one key.
    EXPECT_EQ(models::game_path_key("Skins\\Frog.WAL"), "skins/frog.wal");
}

struct PathCase {
    const char* name;
    const char* problem;  // a part of the reason, or "" for a sound name
};
void PrintTo(const PathCase& c, std::ostream* os) { *os << c.name; }

// A reserved device name counts only as the whole part before its first dot, blanks included as in
// "con .txt", so con2, console, com10 and lpt0 pass; a leading dot, or two dots inside a part, are
// allowed.
const PathCase PATH_CASES[] = {
    {"models/e1/m_frog.dkm", ""},
    {"skins/hiro_bod_1.wal", ""},
    {"a", ""},
    {"models/con2.dkm", ""},
    {"models/console.dkm", ""},
    {"models/com10.dkm", ""},
    {"models/lpt0.dkm", ""},
    {"models/.hidden", ""},
    {"models/x..y", ""},
    {"", "empty name"},
    {"..", "'..' part"},
    {"a/../b", "'..' part"},
    {"a/..", "'..' part"},
    {".", "'.' part"},
    {"/a", "absolute"},
    {"\\a", "absolute"},
    {"C:/a", "drive letter"},
    {"z:a", "drive letter"},
    {"a\\b", "a \\"},
    {"a\tb", "control byte (0x09)"},
    {"a\nb", "control byte (0x0A)"},
    {"a/", "empty part"},
    {"a//b", "empty part"},
    {"con", "Windows reserves"},
    {"CON.txt", "Windows reserves"},
    {"con .txt", "Windows reserves"},
    {"a/aux.tar.gz", "Windows reserves"},
    {"prn/a", "Windows reserves"},
    {"nul.dkm", "Windows reserves"},
    {"com1", "Windows reserves"},
    {"COM5.wal", "Windows reserves"},
    {"lpt1.x", "Windows reserves"},
    {"Lpt9", "Windows reserves"},
    {"com\xB9.x", "Windows reserves"},
    {"conin$", "Windows reserves"},
    {"a./b", "ends in a dot"},
    {"a/b.", "ends in a dot"},
    {"a /b", "ends in a dot"},
    {"a/b ", "ends in a dot"},
    {"ab:c", "':'"},
    {"a?b", "'?'"},
    {"a*b", "'*'"},
    {"a|b", "'|'"},
};

class GamePaths : public ::testing::TestWithParam<PathCase> {};
TEST_P(GamePaths, SayWhyANameCannotBeAFile) {
    const PathCase& c = GetParam();
    const std::string problem = models::game_path_problem(c.name);
    // An empty problem in the table marks a name that must pass with no reason at all.
    if (*c.problem == 0) {
        EXPECT_EQ(problem, "");
    } else {
        EXPECT_NE(problem.find(c.problem), std::string::npos) << problem;
    }
}
INSTANTIATE_TEST_SUITE_P(Archives, GamePaths, ::testing::ValuesIn(PATH_CASES));

}  // namespace
