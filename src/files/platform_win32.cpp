// The file system, console and stop events of Windows. The only file of the library that
// calls the system there; names travel as UTF-8 and meet the system as UTF-16.
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
#include <shellapi.h>
#include <aclapi.h>

#include <algorithm>
#include <cstring>
#include <cwchar>
#include <string>

#include "file_system.h"
#include "platform_win32.h"

// Defined by the linker at the first byte of the loaded image.
extern "C" IMAGE_DOS_HEADER __ImageBase;  // NOLINT(bugprone-reserved-identifier)

namespace models {

std::uintptr_t code_offset(const void* address) noexcept {
    return reinterpret_cast<std::uintptr_t>(address) - reinterpret_cast<std::uintptr_t>(&__ImageBase);
}

namespace {

// GetLastError onto the rows of the message table: 2, 3, 4 and 5 are the table's own.
EInOutError io_error(DWORD error, const void* where = current_code_address()) {
    switch (error) {
        case ERROR_FILE_NOT_FOUND:
        case ERROR_PATH_NOT_FOUND:
        case ERROR_TOO_MANY_OPEN_FILES:
        case ERROR_ACCESS_DENIED: return EInOutError(static_cast<int>(error), where);
        // Held open by another program without sharing: as POSIX systems' "text file busy".
        case ERROR_SHARING_VIOLATION:
        case ERROR_LOCK_VIOLATION: return EInOutError(EInOutError::ACCESS_DENIED, where);
        case ERROR_HANDLE_DISK_FULL:
        case ERROR_DISK_FULL: return EInOutError(EInOutError::DISK_FULL, where);
        case ERROR_HANDLE_EOF: return EInOutError(EInOutError::READ_BEYOND_END, where);
        default: return EInOutError::system(static_cast<int>(error), where);
    }
}

EInOutError last_error(const void* where = current_code_address()) { return io_error(GetLastError(), where); }

std::wstring wide(const std::string& text) {
    if (text.empty()) return std::wstring();
    const int n = MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    if (n <= 0) throw EInOutError(EInOutError::INVALID_FILENAME);  // not UTF-8: no name Windows has
    std::wstring result(static_cast<std::size_t>(n), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), &result[0], n);
    return result;
}

std::string narrow(const wchar_t* text, int length = -1) {
    const int n = WideCharToMultiByte(CP_UTF8, 0, text, length, nullptr, 0, nullptr, nullptr);
    if (n <= 0) return std::string();
    std::string result(static_cast<std::size_t>(n), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text, length, &result[0], n, nullptr, nullptr);
    if (length < 0) result.resize(result.size() - 1);  // the terminator
    return result;
}

HANDLE handle_of(FileHandle file) { return reinterpret_cast<HANDLE>(file); }
FileHandle file_of(HANDLE handle) { return reinterpret_cast<FileHandle>(handle); }

bool starts_with(const std::wstring& text, const wchar_t* prefix) {
    return text.compare(0, std::wcslen(prefix), prefix) == 0;
}

// ASCII letters alike in either case, as the system compares the names of its namespaces.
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
        const bool letter = full.size() > at + 2 && ((full[at] >= L'A' && full[at] <= L'Z') ||
                                                      (full[at] >= L'a' && full[at] <= L'z'));
        if (letter && full[at + 1] == L':' && full[at + 2] == L'\\') return false;
        if (same_name(full, at, 4, L"UNC\\")) return pipe_share(full, at + 4);
        if (same_name(full, at, 7, L"VOLUME{") && full.find(L"}\\", at) != std::wstring::npos) return false;
        return true;
    }
    if (starts_with(full, L"\\\\")) return pipe_share(full, 2);
    return false;
}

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

}  // namespace

namespace win32 {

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

bool own_access_rules(const void* descriptor) {
    const auto sd = const_cast<PSECURITY_DESCRIPTOR>(descriptor);
    SECURITY_DESCRIPTOR_CONTROL control = 0;
    DWORD revision = 0;
    BOOL present = FALSE, defaulted = FALSE;
    PACL dacl = nullptr;
    if (!GetSecurityDescriptorControl(sd, &control, &revision) ||
        !GetSecurityDescriptorDacl(sd, &present, &dacl, &defaulted))
        return false;
    if (!present) return false;  // the system's defaults, which a new file gets as well
    if ((control & SE_DACL_PROTECTED) != 0 || dacl == nullptr) return true;  // shut off from the folder's, or open to all
    for (DWORD i = 0; i < dacl->AceCount; ++i) {
        void* ace = nullptr;
        if (GetAce(dacl, i, &ace) && (static_cast<ACE_HEADER*>(ace)->AceFlags & INHERITED_ACE) == 0) return true;
    }
    return false;
}

}  // namespace win32

namespace {

using win32::system_name;
using win32::SystemName;

FileStatus device_status() {
    FileStatus s;
    s.kind = FileStatus::Kind::Other;
    s.read_only = true;  // never replaced either
    return s;
}

FileStatus status_of(const BY_HANDLE_FILE_INFORMATION& info, DWORD type) {
    FileStatus s;
    s.kind = (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) ? FileStatus::Kind::Directory
             : type == FILE_TYPE_DISK                           ? FileStatus::Kind::Regular
                                                                : FileStatus::Kind::Other;
    // A hidden or system file is refused as CreateFile refuses to rewrite it (CREATE_ALWAYS
    // with other attributes), and copy with it: its owner marked it so that programs leave it.
    s.read_only = (info.dwFileAttributes &
                   (FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM)) != 0;
    s.volume = info.dwVolumeSerialNumber;
    s.index = (std::uint64_t{info.nFileIndexHigh} << 32) | info.nFileIndexLow;
    s.size = static_cast<std::int64_t>((std::uint64_t{info.nFileSizeHigh} << 32) | info.nFileSizeLow);
    s.occupied = s.size;
    return s;
}

OVERLAPPED at_offset(std::int64_t offset) {
    OVERLAPPED o{};
    o.Offset = static_cast<DWORD>(static_cast<std::uint64_t>(offset));
    o.OffsetHigh = static_cast<DWORD>(static_cast<std::uint64_t>(offset) >> 32);
    return o;
}

constexpr DWORD MOST_IN_ONE_CALL = DWORD{1} << 30;
constexpr DWORD SHARE_ALL = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

bool is_missing(DWORD error) { return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND; }

// Renames the open file. The new name goes whole, as the system resolves a name given
// alone against the current folder, not the file's own; and in its \\?\ form, which no
// length limit stops.
bool rename_open(HANDLE file, const std::string& to) {
    const SystemName target = system_name(to);
    if (target.device) {
        SetLastError(ERROR_ACCESS_DENIED);
        return false;
    }
    const std::wstring& name = target.name;
    const std::size_t bytes = sizeof(FILE_RENAME_INFO) + name.size() * sizeof(wchar_t);
    std::string storage(bytes, '\0');
    auto* info = reinterpret_cast<FILE_RENAME_INFO*>(&storage[0]);
    info->ReplaceIfExists = TRUE;
    info->RootDirectory = nullptr;
    info->FileNameLength = static_cast<DWORD>(name.size() * sizeof(wchar_t));
    std::memcpy(info->FileName, name.c_str(), name.size() * sizeof(wchar_t));
    return SetFileInformationByHandle(file, FileRenameInfo, info, static_cast<DWORD>(bytes)) != 0;
}

bool delete_on_close(HANDLE file) {
    FILE_DISPOSITION_INFO info{};
    info.DeleteFile = TRUE;
    return SetFileInformationByHandle(file, FileDispositionInfo, &info, sizeof info) != 0;
}

// Wine keeps no access lists of its own: it makes them from a file's mode, and one set
// there sets the mode, badly (the list of a file of mode 600 gives 775). Its files keep their
// modes as a file made anew gets them.
bool lists_of_its_own() {
    static const bool own = GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "wine_get_version") == nullptr;
    return own;
}

// The older output's access rules go to the file that replaces it, as its permission bits
// do on POSIX systems and as copy, which rewrites the file in place, keeps them. Rules that
// come from the folder the new file has from its making already.
void keep_access_rules(HANDLE file, const std::wstring& target) {
    if (!lists_of_its_own()) return;
    const HANDLE old = CreateFileW(target.c_str(), READ_CONTROL, SHARE_ALL, nullptr, OPEN_EXISTING, 0, nullptr);
    if (old == INVALID_HANDLE_VALUE) {
        if (is_missing(GetLastError())) return;  // no older output
        throw last_error();
    }
    PACL dacl = nullptr;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    const DWORD got =
        GetSecurityInfo(old, SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr, &dacl, nullptr, &descriptor);
    CloseHandle(old);
    if (got != ERROR_SUCCESS) throw io_error(got);
    DWORD set = ERROR_SUCCESS;
    if (win32::own_access_rules(descriptor)) {
        SECURITY_DESCRIPTOR_CONTROL control = 0;
        DWORD revision = 0;
        GetSecurityDescriptorControl(descriptor, &control, &revision);
        const SECURITY_INFORMATION which =
            DACL_SECURITY_INFORMATION | ((control & SE_DACL_PROTECTED) != 0 ? PROTECTED_DACL_SECURITY_INFORMATION
                                                                             : UNPROTECTED_DACL_SECURITY_INFORMATION);
        set = SetSecurityInfo(file, SE_FILE_OBJECT, which, nullptr, nullptr, dacl, nullptr);
    }
    LocalFree(descriptor);
    if (set != ERROR_SUCCESS) throw io_error(set);
}

// The new file of the run in progress, for the console's stop events, which Windows
// delivers on a thread of its own. The lock keeps the handler from a handle that is being
// closed (its number could by then be another file's) and from the new file once it has
// become the output.
SRWLOCK pending_lock = SRWLOCK_INIT;
HANDLE pending_file = nullptr;
bool stopping = false;

class PendingLock {
public:
    PendingLock() { AcquireSRWLockExclusive(&pending_lock); }
    ~PendingLock() { ReleaseSRWLockExclusive(&pending_lock); }
    PendingLock(const PendingLock&) = delete;
    PendingLock& operator=(const PendingLock&) = delete;
};

class Win32FileSystem final : public FileSystem {
public:
    FileStatus status(const std::string& path) override {
        const SystemName name = system_name(path);
        if (name.device) {
            // Never opened: a pipe's server would see a client. Whether a pipe of that name
            // is there the system tells without a connection.
            const std::wstring pipe = pipe_form(name.name);
            if (!pipe.empty() && !WaitNamedPipeW(pipe.c_str(), 1) && GetLastError() == ERROR_FILE_NOT_FOUND)
                return FileStatus{};
            return device_status();
        }
        const HANDLE h = CreateFileW(name.name.c_str(), 0, SHARE_ALL, nullptr, OPEN_EXISTING,
                                     FILE_FLAG_BACKUP_SEMANTICS, nullptr);
        if (h == INVALID_HANDLE_VALUE) {
            if (is_missing(GetLastError())) return FileStatus{};
            throw last_error();
        }
        BY_HANDLE_FILE_INFORMATION info{};
        const BOOL ok = GetFileInformationByHandle(h, &info);
        const DWORD type = GetFileType(h);
        CloseHandle(h);
        if (!ok) return device_status();  // a device reached some other way has no such information
        return status_of(info, type);
    }

    // Windows' own links (reparse points) are replaced as the names they are.
    FileStatus link_status(const std::string& path) override { return status(path); }
    std::string read_link(const std::string& path) override { return path; }

    FileStatus status(FileHandle file) override {
        BY_HANDLE_FILE_INFORMATION info{};
        if (!GetFileInformationByHandle(handle_of(file), &info)) {
            // A pipe or a console has no such information: it is no regular file.
            if (GetFileType(handle_of(file)) != FILE_TYPE_DISK) return device_status();
            throw last_error();
        }
        FileStatus s = status_of(info, GetFileType(handle_of(file)));
        FILE_STANDARD_INFO standard{};
        if (GetFileInformationByHandleEx(handle_of(file), FileStandardInfo, &standard, sizeof standard))
            s.occupied = standard.AllocationSize.QuadPart;  // a sparse or compressed file takes less
        return s;
    }

    PathParts split_folder(const std::string& path) override { return split_path(path); }
    std::uint32_t caller() override { return 0; }

    FileHandle open_input(const std::string& path) override {
        // What InputFile says of any open file that is no regular file, said before opening:
        // opening a pipe would connect to it.
        const SystemName name = system_name(path);
        if (name.device) throw EInvalidArgument("The input " + path + " is not a regular file");
        // Shared for reading, writing and deletion, so that another program may hold it.
        const HANDLE h = CreateFileW(name.name.c_str(), GENERIC_READ, SHARE_ALL, nullptr, OPEN_EXISTING,
                                     FILE_ATTRIBUTE_NORMAL | FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
        if (h == INVALID_HANDLE_VALUE) throw last_error();
        return file_of(h);
    }

    std::size_t read_at(FileHandle file, std::int64_t offset, std::uint8_t* data, std::size_t size) override {
        if (offset < 0) throw io_error(ERROR_NEGATIVE_SEEK);
        OVERLAPPED o = at_offset(offset);
        DWORD got = 0;
        const DWORD ask = static_cast<DWORD>(size < MOST_IN_ONE_CALL ? size : MOST_IN_ONE_CALL);
        if (!ReadFile(handle_of(file), data, ask, &got, &o)) {
            if (GetLastError() == ERROR_HANDLE_EOF) return 0;
            throw last_error();
        }
        return got;
    }

    bool create_new(const std::string& path, FileHandle& file) override {
        const SystemName name = system_name(path);
        if (name.device) throw EInOutError(EInOutError::ACCESS_DENIED);
        // No sharing: while it is open no other run can open it, and so none can remove it.
        // DELETE access lets the run remove or rename it through its own handle, WRITE_DAC
        // lets it take the older output's access rules. Written through: NTFS then puts each
        // write on the disk before it returns, and the rename too, as the documentation of
        // FILE_FLAG_WRITE_THROUGH promises for the metadata changes made through the handle
        // (MoveFileEx's MOVEFILE_WRITE_THROUGH promises it only for a move that copies).
        const HANDLE h = CreateFileW(name.name.c_str(), GENERIC_WRITE | DELETE | READ_CONTROL | WRITE_DAC, 0, nullptr,
                                     CREATE_NEW, FILE_ATTRIBUTE_HIDDEN | FILE_FLAG_WRITE_THROUGH, nullptr);
        if (h == INVALID_HANDLE_VALUE) {
            if (GetLastError() == ERROR_FILE_EXISTS || GetLastError() == ERROR_ALREADY_EXISTS) return false;
            throw last_error();
        }
        file = file_of(h);
        return true;
    }

    Lock lock_existing(const std::string& path, FileHandle& file) override {
        const SystemName name = system_name(path);
        if (name.device) return Lock::InUse;
        // Opening without sharing succeeds only where no other handle is open: a live run's is.
        const HANDLE h = CreateFileW(name.name.c_str(), DELETE | FILE_READ_ATTRIBUTES, 0, nullptr, OPEN_EXISTING,
                                     FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
        if (h == INVALID_HANDLE_VALUE) return is_missing(GetLastError()) ? Lock::Missing : Lock::InUse;
        BY_HANDLE_FILE_INFORMATION info{};
        if (!GetFileInformationByHandle(h, &info) ||
            (info.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) != 0) {
            CloseHandle(h);
            return Lock::InUse;
        }
        file = file_of(h);
        return Lock::Taken;
    }

    std::size_t write_at(FileHandle file, std::int64_t offset, const std::uint8_t* data, std::size_t size) override {
        OVERLAPPED o = at_offset(offset);
        DWORD put = 0;
        const DWORD ask = static_cast<DWORD>(size < MOST_IN_ONE_CALL ? size : MOST_IN_ONE_CALL);
        if (!WriteFile(handle_of(file), data, ask, &put, &o)) throw last_error();
        return put;
    }

    // Windows files carry no permission bits and no owner the run could give; their access
    // rules go with the rename (keep_access_rules).
    void set_permissions(FileHandle, std::uint32_t) override {}
    bool set_owner(FileHandle, std::uint32_t, std::uint32_t) override { return true; }
    std::uint32_t new_file_permissions() override { return 0; }

    std::int64_t copy_range(FileHandle, std::int64_t, FileHandle, std::int64_t, std::int64_t) override {
        return COPY_REFUSED;  // no positioned copy between open files: the run copies them
    }

    void reserve(FileHandle file, std::int64_t size) override {
        FILE_ALLOCATION_INFO info{};
        info.AllocationSize.QuadPart = size;
        if (SetFileInformationByHandle(handle_of(file), FileAllocationInfo, &info, sizeof info)) return;
        if (GetLastError() == ERROR_DISK_FULL || GetLastError() == ERROR_HANDLE_DISK_FULL) throw last_error();
    }

    void start_writeback(FileHandle) override {}

    void flush(FileHandle file) override {
        if (!FlushFileBuffers(handle_of(file))) throw last_error();
    }

    void close(FileHandle file) override {
        PendingLock lock;
        if (pending_file == handle_of(file)) pending_file = nullptr;
        if (!CloseHandle(handle_of(file))) throw last_error();
    }

    void replace(FileHandle file, const std::string&, const std::string& to) override {
        const SystemName target = system_name(to);
        if (target.device) throw EInOutError(EInOutError::ACCESS_DENIED);
        keep_access_rules(handle_of(file), target.name);
        // The new file was hidden while it was being made; the output is not.
        FILE_BASIC_INFO basic{};
        if (!GetFileInformationByHandleEx(handle_of(file), FileBasicInfo, &basic, sizeof basic)) throw last_error();
        basic.FileAttributes = (basic.FileAttributes & ~DWORD{FILE_ATTRIBUTE_HIDDEN}) | FILE_ATTRIBUTE_NORMAL;
        if (basic.FileAttributes != FILE_ATTRIBUTE_NORMAL) basic.FileAttributes &= ~DWORD{FILE_ATTRIBUTE_NORMAL};
        if (!SetFileInformationByHandle(handle_of(file), FileBasicInfo, &basic, sizeof basic)) throw last_error();
        // A stop that has marked the file for deletion must not see it become the output.
        PendingLock lock;
        if (stopping) throw EInOutError(EInOutError::ACCESS_DENIED);
        if (!rename_open(handle_of(file), to)) throw last_error();
        if (pending_file == handle_of(file)) pending_file = nullptr;  // the output now: a stop keeps it
    }

    void remove_open(FileHandle file, const std::string&) override {
        if (!delete_on_close(handle_of(file))) throw last_error();
    }

    // The rename was written through (create_new); it is a change of the volume's own records.
    void flush_folder_of(const std::string&) override {}

    // The system's full form has dropped the trailing dots and blanks. The folder's own entry
    // for it holds the long name of a short one, in the case it was made in: FindFirstFileW
    // gives it for the \\?\ form too, which GetLongPathNameW passes through unchanged under Wine.
    std::string stored_name(const std::string& path) override {
        const SystemName name = system_name(path);
        if (name.device || names_several_files(path)) return path;
        WIN32_FIND_DATAW found{};
        const HANDLE search = FindFirstFileW(name.name.c_str(), &found);
        if (search == INVALID_HANDLE_VALUE) return path;  // gone since the probe: the run tells
        FindClose(search);
        return split_path(path).folder + narrow(found.cFileName);
    }
};

std::wstring console_text(const std::string& text) {
    if (text.empty()) return std::wstring();
    // Bytes that are no UTF-8 (a skin name cut inside a character) show as U+FFFD.
    const int n = MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    if (n <= 0) throw last_error();
    std::wstring result(static_cast<std::size_t>(n), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), &result[0], n);
    return result;
}

// A console shows text in its own code page, which is seldom UTF-8; UTF-16 it always
// shows as written. Files and pipes get the UTF-8 bytes, for the programs that read them.
void write_all(DWORD which, const std::string& text) {
    const HANDLE out = GetStdHandle(which);
    DWORD mode = 0;
    if (GetConsoleMode(out, &mode)) {
        const std::wstring wide_text = console_text(text);
        std::size_t done = 0;
        while (done < wide_text.size()) {
            constexpr std::size_t MOST_AT_ONCE = 8192;  // older consoles take no more in one call
            const DWORD ask = static_cast<DWORD>(std::min(wide_text.size() - done, MOST_AT_ONCE));
            DWORD put = 0;
            if (!WriteConsoleW(out, wide_text.data() + done, ask, &put, nullptr)) throw last_error();
            if (put == 0) throw EInOutError(EInOutError::DISK_FULL);
            done += put;
        }
        return;
    }
    std::size_t done = 0;
    while (done < text.size()) {
        DWORD put = 0;
        if (!WriteFile(out, text.data() + done, static_cast<DWORD>(text.size() - done), &put, nullptr))
            throw last_error();
        if (put == 0) throw EInOutError(EInOutError::DISK_FULL);
        done += put;
    }
}

// Lines end as a Windows console program's do.
class Win32Console final : public Console {
public:
    void write_line(const std::string& line) override { write_all(STD_OUTPUT_HANDLE, line + "\r\n"); }

    void wait_for_line() override {
        const HANDLE in = GetStdHandle(STD_INPUT_HANDLE);
        if (in == nullptr || in == INVALID_HANDLE_VALUE) return;  // no standard input at all
        for (;;) {
            char c = 0;
            DWORD got = 0;
            if (!ReadFile(in, &c, 1, &got, nullptr)) {
                // Ctrl-C ends a console read so; the stop handler is at work by then.
                if (GetLastError() == ERROR_BROKEN_PIPE || GetLastError() == ERROR_HANDLE_EOF ||
                    GetLastError() == ERROR_OPERATION_ABORTED)
                    return;
                throw last_error();
            }
            if (got == 0 || c == '\n') return;
        }
    }

    void write_warning(const std::string& line) override {
        try {
            write_all(STD_ERROR_HANDLE, line + "\r\n");
        } catch (const EInOutError&) {
            // dropped: a warning never changes how the run ends
        }
    }
};

// The new file is opened without sharing, so no name could reach it: it is marked for
// deletion through its own handle, and goes when the process does.
BOOL WINAPI remove_pending_and_stop(DWORD event) {
    switch (event) {
        case CTRL_C_EVENT:
        case CTRL_BREAK_EVENT:
        case CTRL_CLOSE_EVENT:
        case CTRL_LOGOFF_EVENT:
        case CTRL_SHUTDOWN_EVENT: {
            PendingLock lock;
            if (pending_file != nullptr) delete_on_close(pending_file);
            stopping = true;
            return FALSE;  // and the stop goes on as it would have
        }
        default: return FALSE;
    }
}

}  // namespace

FileSystem& platform_files() {
    static Win32FileSystem files;
    return files;
}

Console& platform_console() {
    static Win32Console console;
    return console;
}

void install_interrupt_cleanup() { SetConsoleCtrlHandler(remove_pending_and_stop, TRUE); }

void set_interrupt_cleanup(const std::string&, FileHandle file) noexcept {
    PendingLock lock;
    pending_file = file == 0 ? nullptr : handle_of(file);
}

std::vector<std::string> command_line_arguments(int, char**) {
    // The UTF-16 command line itself: any name Windows allows arrives whole, as UTF-8.
    int count = 0;
    wchar_t** words = CommandLineToArgvW(GetCommandLineW(), &count);
    std::vector<std::string> arguments;
    if (words == nullptr) return arguments;
    for (int i = 0; i < count; ++i) arguments.push_back(narrow(words[i]));
    LocalFree(words);
    return arguments;
}

bool names_several_files(const std::string& path) {
    // The '?' of the system's own forms, \\?\ and \\.\, is no pattern.
    const bool system_form = path.rfind("\\\\?\\", 0) == 0 || path.rfind("\\\\.\\", 0) == 0;
    return path.find_first_of("*?", system_form ? 4 : 0) != std::string::npos;
}

void hold_own_console(Console& console) noexcept {
    // A console that a drop or a double-click opened holds this process alone; a shell's
    // holds the shell too. Streams that are no console were set up by whoever started it.
    DWORD processes[2];
    if (GetConsoleProcessList(processes, 2) != 1) return;
    for (const DWORD which : {STD_INPUT_HANDLE, STD_OUTPUT_HANDLE, STD_ERROR_HANDLE}) {
        DWORD mode = 0;
        if (!GetConsoleMode(GetStdHandle(which), &mode)) return;
    }
    try {
        console.write_warning("Press Enter to close this window.");
        console.wait_for_line();
    } catch (const Error&) {
        // the window closes as it would have
    }
}

std::string program_file_name(const std::string& typed) {
    std::wstring path(MAX_PATH, L'\0');
    for (;;) {
        const DWORD length = GetModuleFileNameW(nullptr, &path[0], static_cast<DWORD>(path.size()));
        if (length == 0) return typed;
        if (length < path.size()) {
            path.resize(length);
            break;
        }
        path.resize(2 * path.size());  // cut short: ask again with more room
    }
    // The name as its folder holds it, in the case it was made in, whatever was typed.
    const std::string module = narrow(path.c_str());
    WIN32_FIND_DATAW found{};
    const HANDLE search = FindFirstFileW(path.c_str(), &found);
    if (search == INVALID_HANDLE_VALUE) return module;
    FindClose(search);
    return split_path(module).folder + narrow(found.cFileName);
}

}  // namespace models
