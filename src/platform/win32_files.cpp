// The file system of Windows: the only code that calls the system for a file there, with
// names that travel as UTF-8 and meet the system as UTF-16 (win32_names.cpp).
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>  // before the others, which need its types

#include <winioctl.h>
#include <winternl.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "file_system.h"
#include "platform_process.h"
#include "win32.h"

namespace platform {
namespace win32 {

using files::AccessDenied;
using files::EInOutErrorWithCause;
using files::FileHandle;
using files::FileStatus;
using files::FileSystem;
using files::FolderHandle;
using models::current_code_address;
using models::EInOutError;
using models::Error;
using models::PathParts;
using models::split_path;

EInOutError io_error(DWORD error, const void* where) {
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

EInOutError last_error(const void* where) { return io_error(GetLastError(), where); }

// A refusal of access as AccessDenied, with its cause in words; any other failure as io_error
// has it. denied is what ERROR_ACCESS_DENIED means for the call at hand.
[[noreturn]] void refuse(DWORD error, const char* denied, const void* where) {
    switch (error) {
        case ERROR_ACCESS_DENIED: throw AccessDenied(denied, where);
        case ERROR_SHARING_VIOLATION:
        case ERROR_LOCK_VIOLATION: throw AccessDenied("another program has it open", where);
        case ERROR_WRITE_PROTECT: throw AccessDenied("the disk is write-protected", where);
        default: throw io_error(error, where);
    }
}

namespace {

HANDLE handle_of(FileHandle file) { return reinterpret_cast<HANDLE>(file); }
FileHandle file_of(HANDLE handle) { return reinterpret_cast<FileHandle>(handle); }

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
    s.read_only =
        (info.dwFileAttributes & (FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM)) != 0;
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

// What the system keeps of an open file or folder. Wine answers GetFileInformationByHandle
// from the name it has for the file, which it still has as it was once the folder that holds
// the file has been renamed; the file's own records (its basic, standard and id information)
// answer all the same.
bool information(HANDLE handle, BY_HANDLE_FILE_INFORMATION& info) {
    if (GetFileInformationByHandle(handle, &info)) return true;
    FILE_BASIC_INFO basic{};
    FILE_STANDARD_INFO standard{};
    FILE_ID_INFO id{};
    if (!GetFileInformationByHandleEx(handle, FileBasicInfo, &basic, sizeof basic) ||
        !GetFileInformationByHandleEx(handle, FileStandardInfo, &standard, sizeof standard) ||
        !GetFileInformationByHandleEx(handle, FileIdInfo, &id, sizeof id))
        return false;
    info = BY_HANDLE_FILE_INFORMATION{};
    info.dwFileAttributes = basic.FileAttributes;
    info.dwVolumeSerialNumber = static_cast<DWORD>(id.VolumeSerialNumber);
    info.nFileSizeHigh = static_cast<DWORD>(static_cast<std::uint64_t>(standard.EndOfFile.QuadPart) >> 32);
    info.nFileSizeLow = static_cast<DWORD>(standard.EndOfFile.QuadPart);
    info.nNumberOfLinks = standard.NumberOfLinks;
    std::uint64_t index = 0;
    std::memcpy(&index, id.FileId.Identifier, sizeof index);
    info.nFileIndexHigh = static_cast<DWORD>(index >> 32);
    info.nFileIndexLow = static_cast<DWORD>(index);
    return true;
}

HANDLE folder_handle(FolderHandle folder) { return reinterpret_cast<HANDLE>(static_cast<std::intptr_t>(folder)); }
FolderHandle held(HANDLE handle) { return static_cast<FolderHandle>(reinterpret_cast<std::intptr_t>(handle)); }

// A name in a held folder, opened relative to that folder's handle: the system looks the
// name up in that folder, whatever has become of the names that led to it. The status is
// the system's own; 0 on success.
NTSTATUS open_in(HANDLE folder, const std::wstring& name, ACCESS_MASK access, ULONG attributes, ULONG share,
                 ULONG disposition, ULONG options, HANDLE& opened) {
    UNICODE_STRING text;
    text.Buffer = const_cast<wchar_t*>(name.c_str());
    text.Length = static_cast<USHORT>(name.size() * sizeof(wchar_t));
    text.MaximumLength = text.Length;
    OBJECT_ATTRIBUTES object;
    InitializeObjectAttributes(&object, &text, OBJ_CASE_INSENSITIVE, folder, nullptr);
    IO_STATUS_BLOCK io{};
    opened = nullptr;
    return NtCreateFile(&opened, access | SYNCHRONIZE, &object, &io, nullptr, attributes, share, disposition,
                        options | FILE_SYNCHRONOUS_IO_NONALERT, nullptr, 0);
}

DWORD error_of(NTSTATUS status) { return RtlNtStatusToDosError(status); }

// A name longer than a name may be (NTFS: 255 characters) never reaches the system.
std::wstring name_in_folder(const std::string& name) {
    const std::wstring wide_name = wide(name);
    if (wide_name.size() > 32767 || wide_name.find_first_of(L"\\/") != std::wstring::npos)
        throw EInOutError(EInOutError::INVALID_FILENAME);
    return wide_name;
}

// FILE_RENAME_INFORMATION of the system's own interface (ntifs.h), which the headers of
// user programs leave out: the new name relative to the folder that RootDirectory holds.
struct RenameInformation {
    BOOLEAN ReplaceIfExists;
    HANDLE RootDirectory;
    ULONG FileNameLength;
    WCHAR FileName[1];
};

extern "C" NTSTATUS NTAPI NtSetInformationFile(HANDLE, PIO_STATUS_BLOCK, PVOID, ULONG, FILE_INFORMATION_CLASS);

// Renames the open file to name in the held folder, through the file's own handle: the
// system's call itself, since the Win32 one reads a name given alone against the current
// folder wherever RootDirectory points.
NTSTATUS rename_in(HANDLE file, HANDLE folder, const std::wstring& name) {
    const std::size_t bytes = sizeof(RenameInformation) + name.size() * sizeof(wchar_t);
    std::string storage(bytes, '\0');
    auto* info = reinterpret_cast<RenameInformation*>(&storage[0]);
    info->ReplaceIfExists = TRUE;
    info->RootDirectory = folder;
    info->FileNameLength = static_cast<ULONG>(name.size() * sizeof(wchar_t));
    std::memcpy(info->FileName, name.c_str(), name.size() * sizeof(wchar_t));
    IO_STATUS_BLOCK io{};
    return NtSetInformationFile(file, &io, info, static_cast<ULONG>(bytes), FileRenameInformation);
}

bool delete_on_close(HANDLE file) {
    FILE_DISPOSITION_INFO info{};
    info.DeleteFile = TRUE;
    return SetFileInformationByHandle(file, FileDispositionInfo, &info, sizeof info) != 0;
}

// The full name the system has for an open file or folder now, in the \\?\ form.
std::wstring final_name(HANDLE handle) {
    std::wstring name(MAX_PATH, L'\0');
    for (;;) {
        const DWORD length = GetFinalPathNameByHandleW(handle, &name[0], static_cast<DWORD>(name.size()),
                                                       FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
        if (length == 0) throw last_error();
        if (length < name.size()) {
            name.resize(length);
            return name;
        }
        name.resize(length + 1);
    }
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

// Access to a folder on the way: enough to open names in it and to see whose it is.
constexpr ACCESS_MASK FOLDER_ACCESS = FILE_TRAVERSE | FILE_READ_ATTRIBUTES | READ_CONTROL;

class Win32FileSystem final : public FileSystem {
public:
    bool concurrent_reads() const override { return true; }  // pread, and ReadFile at an offset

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
        const HANDLE h =
            CreateFileW(name.name.c_str(), 0, SHARE_ALL, nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
        if (h == INVALID_HANDLE_VALUE) {
            const DWORD error = GetLastError();
            // A name that ends in a separator (y.dkm\) asks for a folder: where a file stands,
            // the system refuses the name (123) as POSIX systems say ENOTDIR, and no file has it.
            const std::size_t root = root_length(name.name);
            const bool folder_form = root != std::wstring::npos && name.name.size() > root && name.name.back() == L'\\';
            if (is_missing(error) || (error == ERROR_INVALID_NAME && folder_form)) return FileStatus{};
            // The report shows Windows' own number, as for any failure outside the table.
            if (error == ERROR_INVALID_NAME)
                throw EInOutErrorWithCause(io_error(error),
                                           path +
                                               ": Invalid filename. Windows takes no \" < > | in a name, and a "
                                               "colon only after a drive letter");
            throw io_error(error);
        }
        BY_HANDLE_FILE_INFORMATION info{};
        const BOOL ok = information(h, info);
        const DWORD type = GetFileType(h);
        CloseHandle(h);
        if (!ok) return device_status();  // a device reached some other way has no such information
        return status_of(info, type);
    }

    FileStatus status(FileHandle file) override {
        BY_HANDLE_FILE_INFORMATION info{};
        if (!information(handle_of(file), info)) {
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
    std::uint32_t caller() override { return CALLER; }

    bool open_input(const std::string& path, FileHandle& file) override {
        // A device or a pipe is told by the name's form, before opening: opening a pipe would
        // connect to it.
        const SystemName name = system_name(path);
        if (name.device) return false;
        // Shared for reading, writing and deletion, so that another program may hold it.
        const HANDLE h = CreateFileW(name.name.c_str(), GENERIC_READ, SHARE_ALL, nullptr, OPEN_EXISTING,
                                     FILE_ATTRIBUTE_NORMAL | FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
        if (h == INVALID_HANDLE_VALUE) {
            // A folder cannot be opened as a file; it is none.
            const DWORD error = GetLastError();
            const DWORD attributes = GetFileAttributesW(name.name.c_str());
            if (error == ERROR_ACCESS_DENIED && attributes != INVALID_FILE_ATTRIBUTES &&
                (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0)
                return false;
            refuse(error, "you may not read it");
        }
        file = file_of(h);
        return true;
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

    // Every name is read whole by the system's own rule first (the current folder or a
    // drive's in front of a relative one, '/' as '\', "." and ".." resolved, trailing dots
    // and blanks dropped), as any program's name is; what the walk then holds is the drive,
    // share or volume the full name starts at.
    PathNames path_names(const std::string& path) override {
        PathNames names;
        names.absolute = true;
        const SystemName name = system_name(path);
        const std::size_t root = root_length(name.name);
        if (name.device || root == std::wstring::npos) return names;
        for (std::size_t start = root;;) {
            const std::size_t separator = name.name.find(L'\\', start);
            const std::size_t end = separator == std::wstring::npos ? name.name.size() : separator;
            names.parts.push_back(narrow_part(name.name.substr(start, end - start)));
            if (separator == std::wstring::npos) return names;
            start = separator + 1;
        }
    }

    FolderHandle open_start(const std::string& path) override {
        const SystemName name = system_name(path);
        const std::size_t root = root_length(name.name);
        if (name.device || root == std::wstring::npos) throw EInOutError(EInOutError::ACCESS_DENIED);
        const HANDLE h = CreateFileW(name.name.substr(0, root).c_str(), FOLDER_ACCESS, SHARE_ALL, nullptr,
                                     OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
        if (h == INVALID_HANDLE_VALUE) throw last_error();
        return held(h);
    }

    Found look_up(FolderHandle folder, const std::string& name, Look look) override {
        if (name == "..") return parent_of(folder_handle(folder));
        const std::wstring part = name_in_folder(name);
        Found found;
        HANDLE h = nullptr;
        // Opened as what it is, a reparse point (a junction, a link, a mount point) as
        // itself: nothing on the way is followed that the walk has not seen.
        NTSTATUS st = NTSTATUS(0xC0000103L);  // STATUS_NOT_A_DIRECTORY
        if (look == Look::Part)
            st = open_in(folder_handle(folder), part, FOLDER_ACCESS, 0, SHARE_ALL, FILE_OPEN,
                         FILE_DIRECTORY_FILE | FILE_OPEN_REPARSE_POINT, h);
        if (st != 0)
            st = open_in(folder_handle(folder), part, FILE_READ_ATTRIBUTES | READ_CONTROL, 0, SHARE_ALL, FILE_OPEN,
                         FILE_OPEN_REPARSE_POINT, h);
        if (st != 0 && error_of(st) == ERROR_ACCESS_DENIED)  // its rules may not be read: no list to keep
            st = open_in(folder_handle(folder), part, FILE_READ_ATTRIBUTES, 0, SHARE_ALL, FILE_OPEN,
                         FILE_OPEN_REPARSE_POINT, h);
        if (st != 0) {
            if (is_missing(error_of(st))) return found;
            throw io_error(error_of(st));
        }
        try {
            BY_HANDLE_FILE_INFORMATION info{};
            FILE_ATTRIBUTE_TAG_INFO tag{};
            if (!information(h, info)) throw last_error();
            if ((info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0 &&
                !GetFileInformationByHandleEx(h, FileAttributeTagInfo, &tag, sizeof tag))
                throw last_error();
            found.status = status_of(info, GetFileType(h));
            const bool surrogate = (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0 &&
                                   IsReparseTagNameSurrogate(tag.ReparseTag);
            if (look == Look::Target) {
                // The output's own name is replaced as the name it is, a link among them.
                if (!surrogate && found.status.kind == FileStatus::Kind::Regular)
                    found.access_list = own_access_rules_of(h);
            } else if (surrogate) {
                // A junction, a link or a mount point on the way: read, and followed by the
                // walk under the rule for links, as a POSIX system's.
                found.status.kind = FileStatus::Kind::Link;
                found.status.owner = owner_of(h);
                found.link = link_text(h, folder_handle(folder));
            } else if (found.status.kind == FileStatus::Kind::Directory) {
                if ((info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) h = reopened(h, folder, part, info);
                found.entered = true;
                found.folder = held(h);
                h = nullptr;
            }
        } catch (const Error&) {
            if (h != nullptr) CloseHandle(h);
            throw;
        }
        if (h != nullptr) CloseHandle(h);
        return found;
    }

    FileStatus status(FolderHandle folder) override {
        BY_HANDLE_FILE_INFORMATION info{};
        if (!information(folder_handle(folder), info)) throw last_error();
        FileStatus s = status_of(info, FILE_TYPE_DISK);
        // Windows has no bit that keeps others from planting links in a folder they may write;
        // every folder keeps the rule.
        s.guards_links = true;
        // A folder whose owner cannot be read lends its links no one's trust: only the
        // caller's own are followed there.
        const std::uint32_t owner = owner_of(folder_handle(folder));
        s.owner = owner == UNKNOWN_OWNER ? CALLER : owner;
        return s;
    }

    void close(FolderHandle folder) noexcept override { CloseHandle(folder_handle(folder)); }

    FolderHandle make_folder(FolderHandle folder, const std::string& name) override {
        // Made or opened in one step, as what stands there: a junction or a link is opened as
        // itself and refused, never followed.
        HANDLE h = nullptr;
        const NTSTATUS st = open_in(folder_handle(folder), name_in_folder(name), FOLDER_ACCESS, FILE_ATTRIBUTE_NORMAL,
                                    SHARE_ALL, FILE_OPEN_IF, FILE_DIRECTORY_FILE | FILE_OPEN_REPARSE_POINT, h);
        if (st != 0) {
            const DWORD error = error_of(st);
            if (error == ERROR_DIRECTORY) throw EInOutError(EInOutError::INVALID_FILENAME);  // a file stands there
            throw io_error(error);
        }
        BY_HANDLE_FILE_INFORMATION info{};
        if (!information(h, info)) {
            const EInOutError error = last_error();
            CloseHandle(h);
            throw error;
        }
        if ((info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
            CloseHandle(h);
            throw EInOutError(EInOutError::ACCESS_DENIED);
        }
        return held(h);
    }

    std::vector<FolderEntry> list_folder(FolderHandle folder) override {
        // The held handle may only traverse: the folder itself, opened again through it (an
        // empty name relative to a handle is that folder), lists.
        HANDLE h = nullptr;
        const NTSTATUS st = open_in(folder_handle(folder), std::wstring(), FILE_LIST_DIRECTORY, 0, SHARE_ALL, FILE_OPEN,
                                    FILE_DIRECTORY_FILE, h);
        if (st != 0) throw io_error(error_of(st));
        std::vector<FolderEntry> entries;
        alignas(8) static thread_local std::uint8_t buffer[64 * 1024];
        for (;;) {
            if (!GetFileInformationByHandleEx(h, FileIdBothDirectoryInfo, buffer, sizeof buffer)) {
                const DWORD error = GetLastError();
                CloseHandle(h);
                if (error == ERROR_NO_MORE_FILES) return entries;
                throw io_error(error);
            }
            for (std::size_t at = 0;;) {
                const auto* info = reinterpret_cast<const FILE_ID_BOTH_DIR_INFO*>(buffer + at);
                std::string name;
                try {
                    name = narrow(info->FileName, static_cast<int>(info->FileNameLength / sizeof(wchar_t)));
                } catch (const Error&) {
                    CloseHandle(h);
                    throw;
                }
                if (name != "." && name != "..") {
                    FolderEntry entry{name, FileStatus::Kind::Regular};
                    if ((info->FileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) entry.kind = FileStatus::Kind::Link;
                    else if ((info->FileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0)
                        entry.kind = FileStatus::Kind::Directory;
                    entries.push_back(std::move(entry));
                }
                if (info->NextEntryOffset == 0) break;
                at += info->NextEntryOffset;
            }
        }
    }

    bool create_new(FolderHandle folder, const std::string& name, FileHandle& file) override {
        // No sharing: while it is open no other run can open it, and so none can remove it.
        // DELETE access lets the run remove or rename it through its own handle, WRITE_DAC
        // lets it take the older output's access rules. Written through: NTFS then puts each
        // write on the disk before it returns, and the rename too, as the documentation of
        // FILE_FLAG_WRITE_THROUGH promises for the metadata changes made through the handle
        // (MoveFileEx's MOVEFILE_WRITE_THROUGH promises it only for a move that copies).
        const std::wstring wide_name = name_in_folder(name);
        // Made and handed to the stop handler under its lock: a stop on the console's own
        // thread then comes before the making, and nothing is made, or after, and the file goes.
        PendingLock lock;
        if (stopping) throw EInOutError(EInOutError::ACCESS_DENIED);
        HANDLE h = nullptr;
        const NTSTATUS st = open_in(folder_handle(folder), wide_name, GENERIC_WRITE | DELETE | READ_CONTROL | WRITE_DAC,
                                    FILE_ATTRIBUTE_HIDDEN, 0, FILE_CREATE,
                                    FILE_NON_DIRECTORY_FILE | FILE_WRITE_THROUGH | FILE_OPEN_REPARSE_POINT, h);
        if (st != 0) {
            const DWORD error = error_of(st);
            if (error == ERROR_FILE_EXISTS || error == ERROR_ALREADY_EXISTS) return false;
            refuse(error, "you may not write in that folder");
        }
        pending_file = h;
        file = file_of(h);
        return true;
    }

    Lock lock_existing(FolderHandle folder, const std::string& name, FileHandle& file) override {
        // Opening without sharing succeeds only where no other handle is open: a live run's is.
        HANDLE h = nullptr;
        const NTSTATUS st =
            open_in(folder_handle(folder), name_in_folder(name), DELETE | FILE_READ_ATTRIBUTES | READ_CONTROL, 0, 0,
                    FILE_OPEN, FILE_NON_DIRECTORY_FILE | FILE_OPEN_REPARSE_POINT, h);
        if (st != 0) return is_missing(error_of(st)) ? Lock::Missing : Lock::InUse;
        // A file of other names (a hard link someone made to it) is no run's leftover, nor is
        // one of another owner: a shared folder whose inherited rules let every user delete
        // would otherwise give up their files at these names. Where files have no owner (FAT,
        // exFAT) anyone may delete them anyway.
        BY_HANDLE_FILE_INFORMATION info{};
        const std::uint32_t owner = owner_of(h);
        if (!information(h, info) ||
            (info.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) != 0 ||
            info.nNumberOfLinks != 1 || (owner != CALLER && owner != UNKNOWN_OWNER)) {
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
    // rules go as the access list.
    void set_permissions(FileHandle, std::uint32_t) override {}
    bool set_owner(FileHandle, std::uint32_t, std::uint32_t) override { return true; }

    void set_access_list(FileHandle file, const std::string& list) override { set_access_rules(handle_of(file), list); }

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

    void replace(FileHandle file, FolderHandle folder, const std::string&, const std::string& to) override {
        // The new file was hidden while it was being made; the output is not.
        FILE_BASIC_INFO basic{};
        if (!GetFileInformationByHandleEx(handle_of(file), FileBasicInfo, &basic, sizeof basic)) throw last_error();
        basic.FileAttributes = (basic.FileAttributes & ~DWORD{FILE_ATTRIBUTE_HIDDEN}) | FILE_ATTRIBUTE_NORMAL;
        if (basic.FileAttributes != FILE_ATTRIBUTE_NORMAL) basic.FileAttributes &= ~DWORD{FILE_ATTRIBUTE_NORMAL};
        if (!SetFileInformationByHandle(handle_of(file), FileBasicInfo, &basic, sizeof basic)) throw last_error();
        // A stop that has marked the file for deletion must not see it become the output.
        PendingLock lock;
        if (stopping) throw EInOutError(EInOutError::ACCESS_DENIED);
        const NTSTATUS st = rename_in(handle_of(file), folder_handle(folder), name_in_folder(to));
        // The target's rights and its read-only attribute were looked at when the run began:
        // a refusal now is another program's handle on it, which a rename over it meets.
        if (st != 0) refuse(error_of(st), "another program has it open");
        if (pending_file == handle_of(file)) pending_file = nullptr;  // the output now: a stop keeps it
    }

    // Marked for deletion, the file goes at its close, and so its name: a stop that marks it
    // again changes nothing.
    void remove_open(FileHandle file, FolderHandle, const std::string&) override {
        if (!delete_on_close(handle_of(file))) throw last_error();
    }

    // The rename was written through (create_new); it is a change of the volume's own records.
    bool hold_for_flush(FolderHandle, FolderHandle&) override { return false; }
    void flush(FolderHandle) override {}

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
        // The name as typed ends in the file's own name, with its folder before it, unless it
        // ends in a part of dots (and blanks) alone: y.dkm\. and y.dkm\x\.. open y.dkm, since
        // the system's reading drops such a part with what it undoes. The folder that holds
        // the file is then the one of the name the system read.
        const PathParts typed = split_path(path);
        if (typed.name.find_first_not_of(". ") != std::string::npos) return typed.folder + narrow(found.cFileName);
        const std::wstring full = full_name(wide(path));
        if (full.empty()) return path;
        return split_path(narrow(full.c_str(), static_cast<int>(full.size()))).folder + narrow(found.cFileName);
    }

private:
    static std::string narrow_part(const std::wstring& part) {
        return narrow(part.c_str(), static_cast<int>(part.size()));
    }

    // The parent of a held folder: the folder its present full name is in, once that shows
    // to hold this very folder under its name (a name on the way may have been swapped). The
    // root's parent is the root, as on POSIX systems.
    Found parent_of(HANDLE folder) {
        const std::wstring full = final_name(folder);
        const std::size_t root = root_length(full);
        if (root == std::wstring::npos) throw EInOutError(EInOutError::ACCESS_DENIED);
        const bool at_root = full.size() <= root;
        const std::size_t separator = at_root ? root : full.find_last_of(L'\\');
        const HANDLE h =
            CreateFileW(full.substr(0, std::max(separator, root)).c_str(), FOLDER_ACCESS, SHARE_ALL, nullptr,
                        OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
        if (h == INVALID_HANDLE_VALUE) throw last_error();
        if (!at_root) {
            HANDLE child = nullptr;
            const NTSTATUS st = open_in(h, full.substr(separator + 1), FILE_READ_ATTRIBUTES, 0, SHARE_ALL, FILE_OPEN,
                                        FILE_DIRECTORY_FILE | FILE_OPEN_REPARSE_POINT, child);
            BY_HANDLE_FILE_INFORMATION mine{}, named{};
            const bool same = st == 0 && information(child, named) && information(folder, mine) &&
                              mine.dwVolumeSerialNumber == named.dwVolumeSerialNumber &&
                              mine.nFileIndexHigh == named.nFileIndexHigh && mine.nFileIndexLow == named.nFileIndexLow;
            if (child != nullptr) CloseHandle(child);
            if (!same) {
                CloseHandle(h);
                throw EInOutError(EInOutError::ACCESS_DENIED);
            }
        }
        Found found;
        found.status.kind = FileStatus::Kind::Directory;
        found.entered = true;
        found.folder = held(h);
        return found;
    }

    // A folder that is a reparse point of another kind (a cloud file's placeholder, a
    // deduplicated one) is entered as the system enters it, and only if that is the very
    // folder that was looked at.
    static HANDLE reopened(HANDLE looked, FolderHandle folder, const std::wstring& part,
                           const BY_HANDLE_FILE_INFORMATION& info) {
        HANDLE h = nullptr;
        const NTSTATUS st =
            open_in(folder_handle(folder), part, FOLDER_ACCESS, 0, SHARE_ALL, FILE_OPEN, FILE_DIRECTORY_FILE, h);
        CloseHandle(looked);
        if (st != 0) throw io_error(error_of(st));
        BY_HANDLE_FILE_INFORMATION now{};
        if (!information(h, now) || now.dwVolumeSerialNumber != info.dwVolumeSerialNumber ||
            now.nFileIndexHigh != info.nFileIndexHigh || now.nFileIndexLow != info.nFileIndexLow) {
            CloseHandle(h);
            throw EInOutError(EInOutError::ACCESS_DENIED);
        }
        return h;
    }

    // Where a junction, a link or a mount point leads, as a full name; refused where the
    // system's reparse data says nothing the walk can follow.
    static std::string link_text(HANDLE reparse_point, HANDLE folder) {
        std::string data(MAXIMUM_REPARSE_DATA_BUFFER_SIZE, '\0');
        DWORD got = 0;
        if (!DeviceIoControl(reparse_point, FSCTL_GET_REPARSE_POINT, nullptr, 0, &data[0],
                             static_cast<DWORD>(data.size()), &got, nullptr))
            throw last_error();
        std::wstring text;
        if (!win32::link_text(reinterpret_cast<const std::uint8_t*>(data.data()), got, final_name(folder), text))
            throw EInOutError(EInOutError::ACCESS_DENIED);
        return narrow(text.c_str(), static_cast<int>(text.size()));
    }
};

}  // namespace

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

}  // namespace win32
}  // namespace platform

namespace files {

FileSystem& platform_files() {
    static platform::win32::Win32FileSystem files;
    return files;
}

}  // namespace files
