// Names on Windows: UTF-8 as the program has them, UTF-16 as the system takes them, and the
// system's own forms of a name (\\?\ full names, devices, pipes, links' texts, patterns).
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>  // before the others, which need its types

#include <cwchar>
#include <string>

#include "platform_process.h"
#include "win32.h"

namespace platform {
namespace win32 {

using models::EInOutError;
using models::Error;

std::wstring wide(const std::string& text) {
    if (text.empty()) return std::wstring();
    const int n = MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    if (n <= 0) throw EInOutError(EInOutError::INVALID_FILENAME);  // not UTF-8: no name Windows has
    std::wstring result(static_cast<std::size_t>(n), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), &result[0], n);
    return result;
}

std::string narrow(const wchar_t* text, int length) {
    const int n = WideCharToMultiByte(CP_UTF8, 0, text, length, nullptr, 0, nullptr, nullptr);
    if (n <= 0) return std::string();
    std::string result(static_cast<std::size_t>(n), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text, length, &result[0], n, nullptr, nullptr);
    if (length < 0) result.resize(result.size() - 1);  // the terminator
    return result;
}

bool starts_with(const std::wstring& text, const wchar_t* prefix) {
    return text.compare(0, std::wcslen(prefix), prefix) == 0;
}

bool same_name(const std::wstring& text, std::size_t at, std::size_t length, const wchar_t* name) {
    if (length != std::wcslen(name) || at + length > text.size()) return false;
    for (std::size_t i = 0; i < length; ++i) {
        wchar_t c = text[at + i];
        if (c >= L'a' && c <= L'z') c = static_cast<wchar_t>(c - L'a' + L'A');
        wchar_t d = name[i];
        if (d >= L'a' && d <= L'z') d = static_cast<wchar_t>(d - L'a' + L'A');
        if (c != d) return false;
    }
    return true;
}

namespace {

// server\share\... names a machine's pipes or mailslots when the share is one of theirs.
bool pipe_share(const std::wstring& name, std::size_t server) {
    const std::size_t share = name.find(L'\\', server);
    if (share == std::wstring::npos) return false;
    const std::size_t end = name.find(L'\\', share + 1);
    const std::size_t length = (end == std::wstring::npos ? name.size() : end) - share - 1;
    return same_name(name, share + 1, length, L"PIPE") || same_name(name, share + 1, length, L"MAILSLOT");
}

// A full name that leads to a device or a pipe rather than to a file of a volume. In the
// device namespaces (\\.\, \\?\) only a drive's folder, a volume's and a share's lead to
// files; the rest are devices (pipe\, COM1, C: the volume itself, GLOBALROOT\).
bool device_name(const std::wstring& full) {
    if (starts_with(full, L"\\\\.\\") || starts_with(full, L"\\\\?\\")) {
        const std::size_t at = 4;
        const bool letter =
            full.size() > at + 2 && ((full[at] >= L'A' && full[at] <= L'Z') || (full[at] >= L'a' && full[at] <= L'z'));
        if (letter && full[at + 1] == L':' && full[at + 2] == L'\\') return false;
        if (same_name(full, at, 4, L"UNC\\")) return pipe_share(full, at + 4);
        if (same_name(full, at, 7, L"VOLUME{") && full.find(L"}\\", at) != std::wstring::npos) return false;
        return true;
    }
    if (starts_with(full, L"\\\\")) return pipe_share(full, 2);
    return false;
}

}  // namespace

// A full device name in the form WaitNamedPipe takes (\\.\pipe\x, \\server\pipe\x) when it
// names a pipe; empty for any other.
std::wstring pipe_form(const std::wstring& full) {
    if (starts_with(full, L"\\\\.\\") || starts_with(full, L"\\\\?\\")) {
        if (same_name(full, 4, 5, L"PIPE\\")) return L"\\\\.\\" + full.substr(4);
        if (same_name(full, 4, 4, L"UNC\\") && pipe_share(full, 8)) return L"\\\\" + full.substr(8);
        return std::wstring();
    }
    return pipe_share(full, 2) ? full : std::wstring();
}

std::wstring full_name(const std::wstring& name) {
    const DWORD needed = GetFullPathNameW(name.c_str(), 0, nullptr, nullptr);
    if (needed == 0) return std::wstring();
    std::wstring full(needed, L'\0');
    const DWORD length = GetFullPathNameW(name.c_str(), needed, &full[0], nullptr);
    if (length == 0 || length >= needed) return std::wstring();
    full.resize(length);
    return full;
}

SystemName system_name(const std::string& path) {
    SystemName result;
    const std::wstring given = wide(path);
    // Already the system's own form, which it takes as it stands.
    if (starts_with(given, L"\\\\?\\")) {
        result.device = device_name(given);
        result.name = given;
        return result;
    }
    // The system's own reading of the name: the current folder (or a drive's) in front of
    // a relative name, '/' as '\', "." and ".." resolved, trailing dots and blanks dropped,
    // and a reserved device name (NUL, CON, COM1 and, by version, NUL.dkm) as \\.\NUL.
    const std::wstring full = full_name(given);
    if (full.empty()) {
        result.name = given;  // the system tells what is wrong with it
        return result;
    }
    result.device = device_name(full);
    if (result.device) result.name = full;
    else if (starts_with(full, L"\\\\.\\")) result.name = L"\\\\?\\" + full.substr(4);
    else if (starts_with(full, L"\\\\")) result.name = L"\\\\?\\UNC\\" + full.substr(2);
    else result.name = L"\\\\?\\" + full;
    return result;
}

std::size_t root_length(const std::wstring& full) {
    if (!starts_with(full, L"\\\\?\\")) return std::wstring::npos;
    const std::size_t at = 4;
    const bool letter =
        full.size() > at + 2 && ((full[at] >= L'A' && full[at] <= L'Z') || (full[at] >= L'a' && full[at] <= L'z'));
    if (letter && full[at + 1] == L':' && full[at + 2] == L'\\') return at + 3;
    if (same_name(full, at, 4, L"UNC\\")) {
        const std::size_t server = full.find(L'\\', at + 4);
        if (server == std::wstring::npos || server == at + 4) return std::wstring::npos;
        const std::size_t share = full.find(L'\\', server + 1);
        if (share == server + 1) return std::wstring::npos;
        return share == std::wstring::npos ? full.size() : share + 1;
    }
    if (same_name(full, at, 7, L"VOLUME{")) {
        const std::size_t end = full.find(L"}\\", at);
        if (end != std::wstring::npos) return end + 2;
    }
    return std::wstring::npos;
}

bool link_text(const std::uint8_t* data, std::size_t size, const std::wstring& folder, std::wstring& text) {
    // REPARSE_DATA_BUFFER: the tag, the length of what follows and a reserved word; then for
    // both kinds the substitute name's offset and length and the print name's, in bytes into
    // the path buffer, which for a symbolic link comes behind a word of flags.
    constexpr std::uint32_t MOUNT_POINT = 0xA0000003u, SYMBOLIC_LINK = 0xA000000Cu, LINK_IS_RELATIVE = 1;
    const auto u16 = [&](std::size_t at) { return static_cast<std::size_t>(data[at] | data[at + 1] << 8); };
    const auto u32 = [&](std::size_t at) {
        return std::uint32_t{data[at]} | std::uint32_t{data[at + 1]} << 8 | std::uint32_t{data[at + 2]} << 16 |
               std::uint32_t{data[at + 3]} << 24;
    };
    if (size < 16) return false;
    const std::uint32_t tag = u32(0);
    if (tag != MOUNT_POINT && tag != SYMBOLIC_LINK) return false;  // no name the walk can follow
    const std::size_t buffer = tag == SYMBOLIC_LINK ? 20 : 16;
    if (size < buffer) return false;
    const std::size_t offset = u16(8), length = u16(10);
    if (length % 2 != 0 || offset > size - buffer || length > size - buffer - offset) return false;
    std::wstring name(length / 2, L'\0');
    for (std::size_t i = 0; i < name.size(); ++i) name[i] = static_cast<wchar_t>(u16(buffer + offset + 2 * i));
    if (tag == SYMBOLIC_LINK && (u32(16) & LINK_IS_RELATIVE) != 0) {
        if (name.empty()) return false;
        // Read from the link's own folder, or from its volume's root for a leading '\\'.
        const std::size_t root = root_length(folder);
        if (root == std::wstring::npos) return false;
        text = name[0] == L'\\' ? folder.substr(0, root) + name.substr(1)
                                : folder + (folder.size() > root ? L"\\" : L"") + name;
        return true;
    }
    // The system's own form, \??\C:\..., \??\UNC\..., \??\Volume{...}\: the same in the \\?\ form.
    if (!starts_with(name, L"\\??\\")) return false;
    text = L"\\\\?\\" + name.substr(4);
    return root_length(text) != std::wstring::npos;
}

}  // namespace win32

using namespace win32;

bool names_several_files(const std::string& path) {
    // The '?' of the system's own forms, \\?\ and \\.\, is no pattern.
    const bool system_form = path.rfind("\\\\?\\", 0) == 0 || path.rfind("\\\\.\\", 0) == 0;
    return path.find_first_of("*?", system_form ? 4 : 0) != std::string::npos;
}

std::size_t files_matching(const std::string& pattern, std::size_t most) {
    std::wstring name;
    try {
        name = wide(pattern);
    } catch (const Error&) {
        return 0;  // no UTF-8: no name Windows has can match it
    }
    WIN32_FIND_DATAW found{};
    const HANDLE search = FindFirstFileExW(name.c_str(), FindExInfoBasic, &found, FindExSearchNameMatch, nullptr, 0);
    if (search == INVALID_HANDLE_VALUE) return 0;
    std::size_t count = 0;
    do {
        if ((found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0) ++count;
    } while (count < most && FindNextFileW(search, &found));
    FindClose(search);
    return count;
}

}  // namespace platform
