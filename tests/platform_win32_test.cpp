// The Windows platform file's decisions, one by one, where Wine cannot show what Windows
// does with them: the path limit (Wine has none) and access lists (Wine keeps none).
#include <gtest/gtest.h>

#include <windows.h>
#include <sddl.h>

#include <string>

#include "platform_win32.h"

namespace {

using models::win32::system_name;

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
    const models::win32::SystemName name = system_name(c.given);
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
    {L"D:PAI(A;;FA;;;BA)", true},                                       // shut off from the folder's
    {nullptr, true},                                                    // open to everyone
    {L"O:BA", false},                                                   // no list: the system's defaults
};

class AccessRules : public ::testing::TestWithParam<AccessCase> {};

TEST_P(AccessRules, KeptWhenTheFileHasItsOwn) {
    if (GetParam().descriptor == nullptr) {
        // Made by hand: Wine reads "D:NO_ACCESS_CONTROL" as no list at all.
        SECURITY_DESCRIPTOR open{};
        ASSERT_TRUE(InitializeSecurityDescriptor(&open, SECURITY_DESCRIPTOR_REVISION));
        ASSERT_TRUE(SetSecurityDescriptorDacl(&open, TRUE, nullptr, FALSE));
        EXPECT_EQ(models::win32::own_access_rules(&open), GetParam().own);
        return;
    }
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    ASSERT_TRUE(ConvertStringSecurityDescriptorToSecurityDescriptorW(GetParam().descriptor, SDDL_REVISION_1,
                                                                     &descriptor, nullptr));
    EXPECT_EQ(models::win32::own_access_rules(descriptor), GetParam().own);
    LocalFree(descriptor);
}

INSTANTIATE_TEST_SUITE_P(Descriptors, AccessRules, ::testing::ValuesIn(ACCESS_CASES));

}  // namespace
