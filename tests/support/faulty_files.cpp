/*
 * Wraps another file system and passes every call through, except that each operation a fault can
 * be put on first asks fails(), which counts that operation's calls or bytes in done_ and fires at
 * most once per object, after which raise() throws fault.error or the method returns a short
 * count. Operations on the new file and its folder call note() before fails(), so the `before`
 * hook and the steps record see even the attempt that then fails. folder_paths_ maps each held
 * folder handle to the path it was reached by, built up through open_start, look_up, make_folder
 * and hold_for_flush, so that create_new can record the new file's full path in created. full_
 * latches after a short write and refuses every write after it.
 */
#include "faulty_files.h"

#include <algorithm>

namespace test_support {

using files::FileHandle;
using files::FileStatus;
using models::EInOutError;

// A code equal to one of the five named constants keeps that row; any other, such as 13, becomes
// EInOutError::system(13).
EInOutError FaultyFiles::error_of(int code) {
    switch (code) {
        case EInOutError::FILE_NOT_FOUND:
        case EInOutError::INVALID_FILENAME:
        case EInOutError::TOO_MANY_OPEN_FILES:
        case EInOutError::ACCESS_DENIED:
        case EInOutError::DISK_FULL: return EInOutError(code);
        default: return EInOutError::system(code);
    }
}

// The counter is compared before it grows. Example: a fault on Write with after = 100 and 64-byte
// writes lets the writes at 0 and 64 done bytes pass, and fails the third, at 128. Operations
// counted by calls pass at = -1, so they fire only when fault.offset is -1.
bool FaultyFiles::fails(Op op, std::uint64_t amount, std::int64_t at) {
    auto& done = done_[static_cast<int>(op)];
    const bool now =
        !fault_happened && fault.op == op && done >= fault.after && (fault.offset < 0 || at == fault.offset);
    // A zero amount counts as one call, and the failing call is counted too.
    done += amount > 0 ? amount : 1;
    if (now) fault_happened = true;
    return now;
}

// Not faultable; with vanished set it returns a default status without asking inner_, so every
// path reads as missing.
FileStatus FaultyFiles::status(const std::string& path) { return vanished ? FileStatus{} : inner_.status(path); }

FileStatus FaultyFiles::status(FileHandle file) {
    if (fails(Op::InputStatus)) raise();
    return inner_.status(file);
}

bool FaultyFiles::open_input(const std::string& path, FileHandle& file) {
    if (fails(Op::OpenInput)) raise();
    if (!inner_.open_input(path, file)) return false;
    // Kept only once inner_ has opened it, so that close() can tell the input from the output.
    input_ = file;
    return true;
}

std::size_t FaultyFiles::read_at(FileHandle file, std::int64_t offset, std::uint8_t* data, std::size_t size) {
    // Zero-size reads are neither counted nor failed. The short count leaves data untouched and
    // never reaches inner_.
    if (size > 0 && fails(Op::Read, size, offset)) {
        if (fault.short_count) return 0;  // as at the end of the file
        raise();
    }
    return inner_.read_at(file, offset, data, size);
}

files::FolderHandle FaultyFiles::open_start(const std::string& path) {
    const files::FolderHandle folder = inner_.open_start(path);
    // The walk starts at "/" for an absolute path and at "" for a relative one.
    folder_paths_[static_cast<std::intptr_t>(folder)] = inner_.path_names(path).absolute ? "/" : "";
    return folder;
}

files::FileSystem::Found FaultyFiles::look_up(files::FolderHandle folder, const std::string& name, Look look) {
    if (fails(Op::LookUp)) raise();
    Found found = inner_.look_up(folder, name, look);
    if (found.entered) {
        // operator[] gives "" for a handle with no recorded path. Example with "..": "a/b/" drops
        // its slash to "a/b", then loses everything after the last '/' and becomes "a/"; "a/"
        // becomes "a", finds no '/', and npos + 1 wraps to 0, giving "". "" and "/" stay as they
        // are.
        std::string path = folder_paths_[static_cast<std::intptr_t>(folder)];
        if (name != "..") {
            path += name + "/";
        } else if (!path.empty() && path != "/") {
            path.pop_back();
            path.erase(path.find_last_of('/') + 1);
        }
        folder_paths_[static_cast<std::intptr_t>(found.folder)] = path;
    }
    return found;
}

void FaultyFiles::close(files::FolderHandle folder) noexcept {
    // The path goes before the handle does, so a handle number that is later reused starts with no
    // path.
    folder_paths_.erase(static_cast<std::intptr_t>(folder));
    inner_.close(folder);
}

files::FolderHandle FaultyFiles::make_folder(files::FolderHandle folder, const std::string& name) {
    note(Op::MakeFolder);
    if (fails(Op::MakeFolder)) raise();
    const files::FolderHandle made = inner_.make_folder(folder, name);
    // The made folder's path is its parent's path plus the name and a slash, like a name entered
    // by look_up.
    folder_paths_[static_cast<std::intptr_t>(made)] = folder_paths_[static_cast<std::intptr_t>(folder)] + name + "/";
    return made;
}

std::vector<files::FileSystem::FolderEntry> FaultyFiles::list_folder(files::FolderHandle folder) {
    if (fails(Op::ListFolder)) raise();
    // The fault is checked first, so it still fires on a vanished listing.
    if (vanished) return {};
    return inner_.list_folder(folder);
}

bool FaultyFiles::create_new(files::FolderHandle folder, const std::string& name, FileHandle& file) {
    note(Op::Create);
    if (fails(Op::Create)) raise();
    const bool made = inner_.create_new(folder, name, file);
    if (made) {
        created = folder_paths_[static_cast<std::intptr_t>(folder)] + name;
        // Read from inner_ directly, so this status neither counts toward nor trips an InputStatus
        // fault.
        created_permissions = inner_.status(file).permissions;
    }
    return made;
}

files::FileSystem::Lock FaultyFiles::lock_existing(files::FolderHandle folder, const std::string& name,
                                                   FileHandle& file) {
    // Faultable but not noted, so it is absent from steps.
    if (fails(Op::LockExisting)) raise();
    return inner_.lock_existing(folder, name, file);
}

std::size_t FaultyFiles::write_at(FileHandle file, std::int64_t offset, const std::uint8_t* data, std::size_t size) {
    // Once a short write has happened, every later write, to any file, moves nothing.
    if (full_) return 0;
    if (size > 0 && fails(Op::Write, size, offset)) {
        if (!fault.short_count) raise();
        full_ = true;  // part of it goes, then the disk takes no more
        // Half rounded down: 4096 bytes write 2048, and a 1-byte write writes none.
        return inner_.write_at(file, offset, data, size / 2);
    }
    return inner_.write_at(file, offset, data, size);
}

void FaultyFiles::set_permissions(FileHandle file, std::uint32_t permissions) {
    note(Op::SetPermissions);
    if (fails(Op::SetPermissions)) raise();
    inner_.set_permissions(file, permissions);
}

bool FaultyFiles::set_owner(FileHandle file, std::uint32_t owner, std::uint32_t group) {
    note(Op::SetOwner);
    if (fails(Op::SetOwner)) raise();
    return inner_.set_owner(file, owner, group);
}

void FaultyFiles::set_access_list(FileHandle file, const std::string& list) {
    note(Op::SetAccessList);
    if (fails(Op::SetAccessList)) raise();
    inner_.set_access_list(file, list);
}

std::int64_t FaultyFiles::copy_range(FileHandle from, std::int64_t from_offset, FileHandle to, std::int64_t to_offset,
                                     std::int64_t size) {
    // Checked before fails(), so a refused copy is neither counted nor failed, and it is not
    // counted in copies.
    if (refuse_copies) return COPY_REFUSED;
    if (fails(Op::Copy, static_cast<std::uint64_t>(size), from_offset)) {
        if (fault.short_count) return 0;  // as if the input had ended
        raise();
    }
    const std::int64_t moved = inner_.copy_range(from, from_offset, to, to_offset, size);
    if (moved != COPY_REFUSED) ++copies;
    return moved;
}

void FaultyFiles::reserve(FileHandle file, std::int64_t size) {
    if (fails(Op::Reserve)) raise();
    // Records the largest request, and only from calls that got past the fault.
    reserved = std::max(reserved, size);
    inner_.reserve(file, size);
}

void FaultyFiles::flush(FileHandle file) {
    note(Op::Flush);
    if (fails(Op::Flush)) raise();
    inner_.flush(file);
}

void FaultyFiles::close(FileHandle file) {
    // The handle is gone before the fault is raised, so the caller never has to close it again.
    inner_.close(file);  // closed either way, as the platforms' are
    const bool input = file == input_;
    // Reset so that a later handle with the same number counts as output.
    if (input) input_ = -1;
    if (fails(input ? Op::CloseInput : Op::CloseOutput)) raise();
}

void FaultyFiles::replace(FileHandle file, files::FolderHandle folder, const std::string& from, const std::string& to) {
    note(Op::Replace);
    if (fails(Op::Replace)) raise();
    inner_.replace(file, folder, from, to);
}

void FaultyFiles::remove_open(FileHandle file, files::FolderHandle folder, const std::string& name) {
    note(Op::Remove);
    if (fails(Op::Remove)) raise();
    inner_.remove_open(file, folder, name);
}

bool FaultyFiles::hold_for_flush(files::FolderHandle folder, files::FolderHandle& flushable) {
    if (fails(Op::HoldForFlush)) raise();
    if (!inner_.hold_for_flush(folder, flushable)) return false;
    // The flushable handle inherits the folder's path, keeping folder_paths_ complete for the
    // handles inner_ hands out.
    folder_paths_[static_cast<std::intptr_t>(flushable)] = folder_paths_[static_cast<std::intptr_t>(folder)];
    return true;
}

void FaultyFiles::flush(files::FolderHandle folder) {
    note(Op::FlushFolder);
    if (fails(Op::FlushFolder)) raise();
    inner_.flush(folder);
}

}  // namespace test_support
