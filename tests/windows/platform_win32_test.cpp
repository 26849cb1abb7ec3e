// The Windows platform file's decisions, one by one, where Wine cannot show what Windows
// does with them: the path limit (Wine has none) and access lists (Wine keeps none).
#include <gtest/gtest.h>

#include <windows.h>  // before the others, which need its types

#include <sddl.h>

#include <cstdint>
#include <string>
#include <vector>

#include "platform_win32.h"

namespace {

using files::win32::system_name;

std::wstring current_folder() {
    std::wstring folder(GetCurrentDirectoryW(0, nullptr), L'\0');
    folder.resize(GetCurrentDirectoryW(static_cast<DWORD>(folder.size()), &folder[0]));
    return folder;
}

struct NameCase {
    const char* given;
    bool device;
    std::wstring system;  // "." in front stands for the current folder
};
void PrintTo(const NameCase& c, std::ostream* os) { *os << c.given; }

const std::string LONG_FOLDERS = [] {
    std::string folders;
    for (int i = 0; i < 30; ++i) folders += "folder" + std::to_string(1000 + i) + "\\";
    return folders;  // 330 characters
}();
const std::wstring WIDE_LONG_FOLDERS(LONG_FOLDERS.begin(), LONG_FOLDERS.end());
const std::string LONG_NAME = "C:\\" + LONG_FOLDERS + "ogre.dkm";
const std::string LONG_RELATIVE = LONG_FOLDERS + "ogre.dkm";

const NameCase NAME_CASES[] = {
    // Files: the \\?\ full form, whatever the length, as the system itself reads the name.
    {"C:\\models\\ogre.dkm", false, L"\\\\?\\C:\\models\\ogre.dkm"},
    {"C:/models/./old/../ogre.dkm", false, L"\\\\?\\C:\\models\\ogre.dkm"},
    {"ogre.dkm", false, L"\\\\?\\.\\ogre.dkm"},
    {"ogre.dkm. .", false, L"\\\\?\\.\\ogre.dkm"},  // the system drops trailing dots and blanks
    {"\\\\server\\share\\ogre.dkm", false, L"\\\\?\\UNC\\server\\share\\ogre.dkm"},
    {"\\\\server\\pipes\\ogre.dkm", false, L"\\\\?\\UNC\\server\\pipes\\ogre.dkm"},  // a share like any
    {"\\\\.\\C:\\models\\ogre.dkm", false, L"\\\\?\\C:\\models\\ogre.dkm"},
    {"\\\\?\\C:\\models\\..\\ogre.dkm", false, L"\\\\?\\C:\\models\\..\\ogre.dkm"},  // taken as it stands
    {"\\\\?\\Volume{01234567-89ab-cdef-0123-456789abcdef}\\ogre.dkm", false,
     L"\\\\?\\Volume{01234567-89ab-cdef-0123-456789abcdef}\\ogre.dkm"},
    {LONG_NAME.c_str(), false, L"\\\\?\\C:\\" + WIDE_LONG_FOLDERS + L"ogre.dkm"},
    {LONG_RELATIVE.c_str(), false, L"\\\\?\\.\\" + WIDE_LONG_FOLDERS + L"ogre.dkm"},
    // Devices and pipes, never opened.
    {"NUL", true, L"\\\\.\\NUL"},
    {"CON", true, L"\\\\.\\CON"},
    {"COM1", true, L"\\\\.\\COM1"},
    {"\\\\.\\pipe\\x.dkm", true, L"\\\\.\\pipe\\x.dkm"},
    {"//./pipe/x.dkm", true, L"\\\\.\\pipe\\x.dkm"},
    {"\\\\?\\pipe\\x.dkm", true, L"\\\\?\\pipe\\x.dkm"},
    {"\\\\server\\pipe\\x.dkm", true, L"\\\\server\\pipe\\x.dkm"},
    {"\\\\?\\UNC\\server\\PIPE\\x.dkm", true, L"\\\\?\\UNC\\server\\PIPE\\x.dkm"},
    {"\\\\server\\mailslot\\x.dkm", true, L"\\\\server\\mailslot\\x.dkm"},
    {"\\\\.\\C:", true, L"\\\\.\\C:"},  // the volume itself
    {"\\\\.\\PhysicalDrive0", true, L"\\\\.\\PhysicalDrive0"},
    {"\\\\?\\GLOBALROOT\\Device\\Null", true, L"\\\\?\\GLOBALROOT\\Device\\Null"},
};

class SystemNames : public ::testing::TestWithParam<NameCase> {};

TEST_P(SystemNames, FilesInTheirFullFormDevicesByTheirForm) {
    const NameCase& c = GetParam();
    std::wstring expected = c.system;
    if (expected.compare(0, 6, L"\\\\?\\.\\") == 0) expected = L"\\\\?\\" + current_folder() + expected.substr(5);
    const files::win32::SystemName name = system_name(c.given);
    EXPECT_EQ(name.device, c.device);
    EXPECT_TRUE(name.name == expected) << "length " << name.name.size() << " for " << expected.size();
}

INSTANTIATE_TEST_SUITE_P(Names, SystemNames, ::testing::ValuesIn(NAME_CASES));

// Only rules of the file's own go to its replacement: those from the folder it has already.
struct AccessCase {
    const wchar_t* descriptor;  // in the system's own notation (SDDL); none for a null list
    bool own;
};
void PrintTo(const AccessCase& c, std::ostream* os) {
    if (c.descriptor == nullptr) *os << "a null list";
    for (const wchar_t* p = c.descriptor; p && *p; ++p) *os << static_cast<char>(*p);
}

const AccessCase ACCESS_CASES[] = {
    {L"D:AI(A;ID;FA;;;SY)(A;ID;FA;;;BA)(A;ID;0x1200a9;;;BU)", false},  // all from the folder
    {L"D:AI(A;;FR;;;WD)(A;ID;FA;;;BA)", true},                         // one entry of its own
    {L"D:AI(D;;FW;;;BU)(A;ID;FA;;;BU)", true},                         // a denial of its own
    {L"D:PAI(A;;FA;;;BA)", true},                                      // shut off from the folder's
    {nullptr, true},                                                   // open to everyone
    {L"O:BA", false},                                                  // no list: the system's defaults
};

class AccessRules : public ::testing::TestWithParam<AccessCase> {};

TEST_P(AccessRules, KeptWhenTheFileHasItsOwn) {
    if (GetParam().descriptor == nullptr) {
        // Made by hand: Wine reads "D:NO_ACCESS_CONTROL" as no list at all.
        SECURITY_DESCRIPTOR open{};
        ASSERT_TRUE(InitializeSecurityDescriptor(&open, SECURITY_DESCRIPTOR_REVISION));
        ASSERT_TRUE(SetSecurityDescriptorDacl(&open, TRUE, nullptr, FALSE));
        EXPECT_EQ(files::win32::own_access_rules(&open), GetParam().own);
        return;
    }
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    ASSERT_TRUE(ConvertStringSecurityDescriptorToSecurityDescriptorW(GetParam().descriptor, SDDL_REVISION_1,
                                                                     &descriptor, nullptr));
    EXPECT_EQ(files::win32::own_access_rules(descriptor), GetParam().own);
    LocalFree(descriptor);
}

INSTANTIATE_TEST_SUITE_P(Descriptors, AccessRules, ::testing::ValuesIn(ACCESS_CASES));

// Where the walk of a name starts: the drive, share or volume of a \\?\ full name.
struct RootCase {
    const wchar_t* full;
    std::size_t root;  // npos: no file of a volume
};
void PrintTo(const RootCase& c, std::ostream* os) {
    for (const wchar_t* p = c.full; *p; ++p) *os << static_cast<char>(*p);
}

const RootCase ROOT_CASES[] = {
    {L"\\\\?\\C:\\models\\ogre.md2", 7},
    {L"\\\\?\\C:\\", 7},
    {L"\\\\?\\UNC\\server\\share\\models\\ogre.md2", 21},
    {L"\\\\?\\UNC\\server\\share", 20},
    {L"\\\\?\\Volume{01234567-89ab-cdef-0123-456789abcdef}\\ogre.md2", 49},
    {L"\\\\?\\C:", std::wstring::npos},  // the volume itself
    {L"\\\\?\\pipe\\x.md2", std::wstring::npos},
    {L"\\\\?\\UNC\\\\share\\x", std::wstring::npos},
    {L"C:\\models\\ogre.md2", std::wstring::npos},  // not in the full form
};

class RootLength : public ::testing::TestWithParam<RootCase> {};

TEST_P(RootLength, IsTheDriveShareOrVolume) { EXPECT_EQ(files::win32::root_length(GetParam().full), GetParam().root); }

INSTANTIATE_TEST_SUITE_P(Names, RootLength, ::testing::ValuesIn(ROOT_CASES));

// The system's reparse data as FSCTL_GET_REPARSE_POINT gives it: the tag, the length of what
// follows, a reserved word, the substitute and print names' offsets and lengths, for a
// symbolic link a word of flags, then the names (here the substitute name alone, printed
// name empty), all little-endian.
std::vector<std::uint8_t> reparse_data(std::uint32_t tag, const std::wstring& name, std::uint32_t flags = 0) {
    const bool link = tag == 0xA000000Cu;
    std::vector<std::uint8_t> data;
    const auto put16 = [&](std::size_t v) {
        data.push_back(static_cast<std::uint8_t>(v));
        data.push_back(static_cast<std::uint8_t>(v >> 8));
    };
    const auto put32 = [&](std::uint32_t v) {
        put16(v & 0xFFFF);
        put16(v >> 16);
    };
    put32(tag);
    put16((link ? 12 : 8) + name.size() * 2);
    put16(0);
    put16(0);                // substitute name at the start of the path buffer
    put16(name.size() * 2);  // its length in bytes
    put16(name.size() * 2);  // the print name behind it, empty
    put16(0);
    if (link) put32(flags);
    for (const wchar_t c : name) put16(static_cast<std::size_t>(c));
    return data;
}

struct LinkCase {
    const char* name;
    std::vector<std::uint8_t> data;
    const wchar_t* text;  // none: refused
};
void PrintTo(const LinkCase& c, std::ostream* os) { *os << c.name; }

constexpr std::uint32_t MOUNT_POINT = 0xA0000003u, SYMBOLIC_LINK = 0xA000000Cu;
const std::wstring FOLDER = L"\\\\?\\C:\\work\\a";

const LinkCase LINK_CASES[] = {
    {"a junction", reparse_data(MOUNT_POINT, L"\\??\\C:\\target"), L"\\\\?\\C:\\target"},
    {"a mount point of a volume", reparse_data(MOUNT_POINT, L"\\??\\Volume{01234567-89ab-cdef-0123-456789abcdef}\\"),
     L"\\\\?\\Volume{01234567-89ab-cdef-0123-456789abcdef}\\"},
    {"a link to a share", reparse_data(SYMBOLIC_LINK, L"\\??\\UNC\\server\\share\\models"),
     L"\\\\?\\UNC\\server\\share\\models"},
    {"a relative link", reparse_data(SYMBOLIC_LINK, L"..\\shared", 1), L"\\\\?\\C:\\work\\a\\..\\shared"},
    {"a link relative to its volume's root", reparse_data(SYMBOLIC_LINK, L"\\shared", 1), L"\\\\?\\C:\\shared"},
    {"a link to a device", reparse_data(SYMBOLIC_LINK, L"\\??\\pipe\\x"), nullptr},
    {"a link in the system's own namespace", reparse_data(SYMBOLIC_LINK, L"\\Device\\HarddiskVolume1\\x"), nullptr},
    {"another kind of reparse point", reparse_data(0x9000001Au, L"\\??\\C:\\x"), nullptr},
    {"data cut short",
     [] {
         std::vector<std::uint8_t> d = reparse_data(MOUNT_POINT, L"\\??\\C:\\target");
         d.resize(d.size() - 2);
         return d;
     }(),
     nullptr},
    {"a name past the data",
     [] {
         std::vector<std::uint8_t> d = reparse_data(MOUNT_POINT, L"\\??\\C:\\target");
         d[8] = 0x40;  // the substitute name's offset
         return d;
     }(),
     nullptr},
};

class LinkText : public ::testing::TestWithParam<LinkCase> {};

TEST_P(LinkText, IsAFullNameOrRefused) {
    const LinkCase& c = GetParam();
    std::wstring text;
    const bool read = files::win32::link_text(c.data.data(), c.data.size(), FOLDER, text);
    EXPECT_EQ(read, c.text != nullptr);
    if (c.text != nullptr) {
        EXPECT_TRUE(text == c.text) << std::string(text.begin(), text.end());
    }
}

INSTANTIATE_TEST_SUITE_P(ReparseData, LinkText, ::testing::ValuesIn(LINK_CASES));

// The walk follows a link anywhere only for the caller and the system's own accounts; any
// other owner gets an id of its own, the same each time, to compare with the folder's.
TEST(OwnerIds, TheCallerAndTheSystemAreOneAndOthersEachTheirOwn) {
    const auto id_of = [](const wchar_t* text) {
        PSID sid = nullptr;
        EXPECT_TRUE(ConvertStringSidToSidW(text, &sid)) << "no SID";
        const std::uint32_t id = files::win32::owner_id(sid);
        LocalFree(sid);
        return id;
    };
    EXPECT_EQ(id_of(L"S-1-5-18"), files::win32::CALLER) << "SYSTEM";
    EXPECT_EQ(id_of(L"S-1-5-32-544"), files::win32::CALLER) << "Administrators";
    EXPECT_EQ(id_of(L"S-1-5-80-956008885-3418522649-1831038044-1853292631-2271478464"), files::win32::CALLER)
        << "TrustedInstaller";
    HANDLE token = nullptr;
    ASSERT_TRUE(OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token));
    char user[256];
    DWORD size = sizeof user;
    ASSERT_TRUE(GetTokenInformation(token, TokenUser, user, size, &size));
    CloseHandle(token);
    EXPECT_EQ(files::win32::owner_id(reinterpret_cast<TOKEN_USER*>(user)->User.Sid), files::win32::CALLER)
        << "the caller";
    const std::uint32_t one = id_of(L"S-1-5-21-1-2-3-1001"), other = id_of(L"S-1-5-21-1-2-3-1002");
    EXPECT_NE(one, files::win32::CALLER);
    EXPECT_NE(other, files::win32::CALLER);
    EXPECT_NE(one, other);
    EXPECT_EQ(id_of(L"S-1-5-21-1-2-3-1001"), one) << "the same account, the same id";
    EXPECT_EQ(files::win32::owner_id(nullptr), files::win32::UNKNOWN_OWNER);
}

}  // namespace
