// The file system, console and stop events of Windows. The only file of the library that
// calls the system there; names travel as UTF-8 and meet the system as UTF-16.
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
#include <shellapi.h>

#include <atomic>
#include <csignal>
#include <cstring>
#include <string>

#include "file_system.h"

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

FileStatus status_of(const BY_HANDLE_FILE_INFORMATION& info, DWORD type) {
    FileStatus s;
    s.kind = (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) ? FileStatus::Kind::Directory
             : type == FILE_TYPE_DISK                           ? FileStatus::Kind::Regular
                                                                : FileStatus::Kind::Other;
    s.read_only = (info.dwFileAttributes & FILE_ATTRIBUTE_READONLY) != 0;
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

bool is_missing(DWORD error) { return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND; }

// Renames the open file; the new name goes whole, as the system resolves a name given
// alone against the current folder, not the file's own.
bool rename_open(HANDLE file, const std::string& to) {
    const std::wstring relative = wide(to);
    const DWORD needed = GetFullPathNameW(relative.c_str(), 0, nullptr, nullptr);
    if (needed == 0) return false;
    std::wstring name(needed, L'\0');
    const DWORD length = GetFullPathNameW(relative.c_str(), needed, &name[0], nullptr);
    if (length == 0 || length >= needed) return false;
    name.resize(length);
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

class Win32FileSystem final : public FileSystem {
public:
    FileStatus status(const std::string& path) override {
        const HANDLE h = CreateFileW(wide(path).c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                     nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
        if (h == INVALID_HANDLE_VALUE) {
            if (is_missing(GetLastError())) return FileStatus{};
            throw last_error();
        }
        BY_HANDLE_FILE_INFORMATION info{};
        const BOOL ok = GetFileInformationByHandle(h, &info);
        const DWORD type = GetFileType(h);
        CloseHandle(h);
        if (!ok) {
            FileStatus other;
            other.kind = FileStatus::Kind::Other;  // a device or a pipe has no such information
            return other;
        }
        return status_of(info, type);
    }

    // Windows' own links (reparse points) are replaced as the names they are.
    FileStatus link_status(const std::string& path) override { return status(path); }
    std::string read_link(const std::string& path) override { return path; }

    FileStatus status(FileHandle file) override {
        BY_HANDLE_FILE_INFORMATION info{};
        if (!GetFileInformationByHandle(handle_of(file), &info)) {
            // A pipe or a console has no such information: it is no regular file.
            if (GetFileType(handle_of(file)) != FILE_TYPE_DISK) {
                FileStatus s;
                s.kind = FileStatus::Kind::Other;
                return s;
            }
            throw last_error();
        }
        FileStatus s = status_of(info, GetFileType(handle_of(file)));
        // A sparse file takes less than its length; the system says how much it takes.
        FILE_STANDARD_INFO standard{};
        if (GetFileInformationByHandleEx(handle_of(file), FileStandardInfo, &standard, sizeof standard))
            s.occupied = standard.AllocationSize.QuadPart;
        return s;
    }

    PathParts split_folder(const std::string& path) override { return split_path(path); }
    std::uint32_t caller() override { return 0; }

    FileHandle open_input(const std::string& path) override {
        // Shared for reading, writing and deletion, so that another program may hold it.
        const HANDLE h = CreateFileW(wide(path).c_str(), GENERIC_READ,
                                     FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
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
        // No sharing: while it is open no other run can open it, and so none can remove it.
        // DELETE access lets the run remove or rename it through its own handle.
        const HANDLE h = CreateFileW(wide(path).c_str(), GENERIC_WRITE | DELETE, 0, nullptr, CREATE_NEW,
                                     FILE_ATTRIBUTE_HIDDEN, nullptr);
        if (h == INVALID_HANDLE_VALUE) {
            if (GetLastError() == ERROR_FILE_EXISTS || GetLastError() == ERROR_ALREADY_EXISTS) return false;
            throw last_error();
        }
        file = file_of(h);
        return true;
    }

    Lock lock_existing(const std::string& path, FileHandle& file) override {
        // Opening without sharing succeeds only where no other handle is open: a live run's is.
        const HANDLE h = CreateFileW(wide(path).c_str(), DELETE | FILE_READ_ATTRIBUTES, 0, nullptr, OPEN_EXISTING,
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

    // Windows files carry no permission bits and no owner the run could give; a new file
    // gets the folder's defaults.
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
        if (!CloseHandle(handle_of(file))) throw last_error();
    }

    void replace(FileHandle file, const std::string&, const std::string& to) override {
        // The new file was hidden while it was being made; the output is not.
        FILE_BASIC_INFO basic{};
        if (!GetFileInformationByHandleEx(handle_of(file), FileBasicInfo, &basic, sizeof basic)) throw last_error();
        basic.FileAttributes = (basic.FileAttributes & ~DWORD{FILE_ATTRIBUTE_HIDDEN}) | FILE_ATTRIBUTE_NORMAL;
        if (basic.FileAttributes != FILE_ATTRIBUTE_NORMAL) basic.FileAttributes &= ~DWORD{FILE_ATTRIBUTE_NORMAL};
        if (!SetFileInformationByHandle(handle_of(file), FileBasicInfo, &basic, sizeof basic)) throw last_error();
        if (!rename_open(handle_of(file), to)) throw last_error();
    }

    void remove_open(FileHandle file, const std::string&) override {
        if (!delete_on_close(handle_of(file))) throw last_error();
    }

    // The rename through the handle is a change of the volume's own records, which NTFS logs.
    void flush_folder_of(const std::string&) override {}
};

void write_all(DWORD which, const std::string& text) {
    const HANDLE out = GetStdHandle(which);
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
                if (GetLastError() == ERROR_BROKEN_PIPE || GetLastError() == ERROR_HANDLE_EOF) return;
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

// The new file of the run in progress, for the console's stop events, which Windows
// delivers on a thread of its own. The file is opened without sharing, so no name could
// reach it: it is marked for deletion through its own handle, and goes when the process does.
std::atomic<HANDLE> pending_file{nullptr};

BOOL WINAPI remove_pending_and_stop(DWORD event) {
    switch (event) {
        case CTRL_C_EVENT:
        case CTRL_BREAK_EVENT:
        case CTRL_CLOSE_EVENT:
        case CTRL_LOGOFF_EVENT:
        case CTRL_SHUTDOWN_EVENT:
            if (const HANDLE file = pending_file.load()) delete_on_close(file);
            return FALSE;  // and the stop goes on as it would have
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
    pending_file.store(file == 0 ? nullptr : handle_of(file));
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

}  // namespace models
