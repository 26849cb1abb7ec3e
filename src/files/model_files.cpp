// The input and the output of a run as files: the output's name resolved once, its new file
// claimed beside it, and every refusal of an output.
#include "model_files.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <random>
#include <vector>

namespace files {

using models::EInOutError;
using models::EInvalidArgument;
using models::Error;
using models::ModelSource;
using models::PathParts;

bool FileSystem::file_exists(const std::string& path) {
    const FileStatus::Kind kind = status(path).kind;
    return kind != FileStatus::Kind::Missing && kind != FileStatus::Kind::Directory;
}

// ---------------------------------------------------------------------------------------

namespace {

[[noreturn]] void refuse_input(const std::string& path) {
    // A pipe or a device cannot be read at the places a model's sections lie at.
    throw EInvalidArgument("The input " + path + " is not a regular file");
}

FileHandle opened_input(FileSystem& files, const std::string& path) {
    FileHandle file = 0;
    if (!files.open_input(path, file)) refuse_input(path);
    return file;
}

FileHandle readable_input(FileSystem& files, const std::string& path) {
    try {
        return opened_input(files, path);
    } catch (AccessDenied& denied) {
        denied.refused("cannot read " + path);
        throw;
    }
}

}  // namespace

InputFile::InputFile(FileSystem& files, const std::string& path)
    : files_(files), file_(readable_input(files, path)), open_(true) {
    try {
        status_ = files_.status(file_);
    } catch (const Error&) {
        close_quietly();
        throw;
    }
    if (status_.kind != FileStatus::Kind::Regular) {
        close_quietly();
        refuse_input(path);
    }
}

InputFile::~InputFile() { close_quietly(); }

void InputFile::close_quietly() noexcept {
    if (!open_) return;
    open_ = false;
    try {
        files_.close(file_);
    } catch (const Error&) {
        // an error is already on its way; this one would hide it
    }
}

void InputFile::read_at(std::int64_t offset, std::uint8_t* destination, std::size_t size) {
    std::size_t done = 0;
    do {  // once even for nothing, so that a negative offset fails as the system says
        const std::size_t got =
            files_.read_at(file_, offset + static_cast<std::int64_t>(done), destination + done, size - done);
        if (got == 0 && done < size) throw EInOutError(EInOutError::READ_BEYOND_END);
        done += got;
    } while (done < size);
}

void InputFile::close() {
    open_ = false;
    files_.close(file_);
}

// ---------------------------------------------------------------------------------------

std::string new_file_name(const std::string& name, const std::string& slot) {
    // Cut short, the new name stays within the 255 bytes a name may have wherever the
    // target's may; the cut backs off to the start of a UTF-8 character, so that the name
    // is still text on systems that keep names as UTF-16.
    std::size_t length = std::min(name.size(), NEW_FILE_NAME_BYTES);
    while (length > 0 && length < name.size() && (static_cast<unsigned char>(name[length]) & 0xC0) == 0x80) --length;
    return "." + name.substr(0, length) + ".velmora-" + slot + ".tmp";
}

std::string new_file_name(FileSystem& files, const std::string& target, const std::string& slot) {
    const PathParts parts = files.split_folder(target);
    return parts.folder + new_file_name(parts.name, slot);
}

FileSystem::PathNames slash_separated_names(const std::string& path) {
    FileSystem::PathNames names;
    names.absolute = !path.empty() && path[0] == '/';
    std::size_t start = names.absolute ? 1 : 0;
    for (;;) {
        const std::size_t slash = path.find('/', start);
        names.parts.push_back(path.substr(start, slash == std::string::npos ? std::string::npos : slash - start));
        if (slash == std::string::npos) return names;
        start = slash + 1;
    }
}

// ---------------------------------------------------------------------------------------

HeldFolder& HeldFolder::operator=(HeldFolder&& other) noexcept {
    if (this != &other) {
        release();
        files_ = other.files_;
        folder_ = other.folder_;
        other.files_ = nullptr;
    }
    return *this;
}

void HeldFolder::release() noexcept {
    if (files_ != nullptr) files_->close(folder_);
    files_ = nullptr;
}

ResolvedTarget followed_target(FileSystem& files, const std::string& target) {
    // As many links as the system itself follows in one name before it gives up with ELOOP.
    constexpr int MOST_LINKS = 40;
    // The name is walked a part at a time, as the kernel walks it, each part looked up in the
    // folder the parts before it led to, which is held: a link anywhere in the name, or in
    // what a link leads to, meets the rule, and a part that is swapped for a link once it has
    // been walked changes nothing.
    HeldFolder folder(files, files.open_start(target));
    std::vector<std::string> ahead = files.path_names(target).parts;
    std::reverse(ahead.begin(), ahead.end());
    int links = 0;
    // The output's own name came from a link: cp refuses to write through one that leads
    // nowhere, since the name it would make is the link maker's choice, not the caller's,
    // whatever links stand between.
    bool through_link = false;
    while (!ahead.empty()) {
        const std::string part = std::move(ahead.back());
        ahead.pop_back();
        const bool last = ahead.empty();
        if (part.empty() || part == "." || part == "..") {
            // The name ends at a folder, which no file replaces.
            if (last) throw AccessDenied("it is a folder");
            if (part != "..") continue;
        }
        FileSystem::Found found =
            files.look_up(folder.get(), part, last ? FileSystem::Look::Target : FileSystem::Look::Part);
        HeldFolder entered = found.entered ? HeldFolder(files, found.folder) : HeldFolder();
        if (found.status.kind == FileStatus::Kind::Link) {
            if (++links > MOST_LINKS) throw EInOutError(EInOutError::INVALID_FILENAME);
            // The kernel's own rule for such folders (protected_symlinks): a link planted there
            // by someone else must not send the caller's writes where that someone chose.
            const FileStatus holder = files.status(folder.get());
            if (holder.guards_links && found.status.owner != files.caller() && found.status.owner != holder.owner)
                throw AccessDenied("the link " + part +
                                   " on the way is another user's, in a folder that others may write");
            through_link = through_link || last;
            FileSystem::PathNames text = files.path_names(found.link);
            if (text.absolute) folder = HeldFolder(files, files.open_start(found.link));
            ahead.insert(ahead.end(), text.parts.rbegin(), text.parts.rend());
            continue;
        }
        if (last) {
            if (through_link && found.status.kind == FileStatus::Kind::Missing)
                throw AccessDenied("it is a link that leads to no file");
            return ResolvedTarget{std::move(folder), part, std::move(found)};
        }
        if (found.status.kind == FileStatus::Kind::Missing) throw EInOutError(EInOutError::FILE_NOT_FOUND);
        if (!found.entered) throw EInOutError(EInOutError::INVALID_FILENAME);  // a file on the way, as ENOTDIR
        folder = std::move(entered);
    }
    throw EInOutError(EInOutError::INVALID_FILENAME);  // an empty name
}

// ---------------------------------------------------------------------------------------
// The refusals of an output, all of them.

void refuse_replacing_input(const std::string& input, const std::string& output) {
    if (input.size() < 4) return;
    std::string ending = input.substr(input.size() - 4);
    for (char& c : ending) c = (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
    if (ending == ".md2") throw EInvalidArgument("The output file " + output + " would replace the input");
}

namespace {

bool same_file(const FileStatus& a, const FileStatus& b) { return a.volume == b.volume && a.index == b.index; }

void refuse_existing(FileSystem& files, const ResolvedTarget& target, FolderHandle folder) {
    const FileStatus& existing = target.existing.status;
    if (existing.kind == FileStatus::Kind::Missing) return;
    // Renaming over a read-only file would succeed where rewriting it would not (and for
    // root, even the permission check passes), so refuse it here as the user expects. A
    // folder, a pipe or a device is no model file to replace: the rename would put a plain
    // file in the place of /dev/null.
    if (existing.kind == FileStatus::Kind::Directory) throw AccessDenied("it is a folder");
    if (existing.kind != FileStatus::Kind::Regular) throw AccessDenied("it is not a regular file");
    if (existing.read_only)
        throw AccessDenied((existing.permissions & 0222) == 0 ? "it is read-only" : "you may not write it");
    // Whoever makes the name first in a folder that everyone may write (/tmp) must not own
    // what the caller writes there: the kernel refuses root's own open of such a file
    // (protected_regular), and the run follows that rule whatever the setting, as it follows
    // the rule for links.
    const FileStatus holder = files.status(folder);
    if (holder.guards_links && existing.owner != files.caller() && existing.owner != holder.owner)
        throw AccessDenied("it belongs to another user, in a folder that others may write");
}

}  // namespace

// ---------------------------------------------------------------------------------------

namespace {

enum class Leftover { None, Removed, Kept };

// A new file that no run holds is the leftover of one killed outright. Only the lock tells a
// dead run from a live one wherever that run is (another PID namespace, another machine), so
// nothing is removed that a run holds, nor anything not the caller's own; a leftover that
// cannot be removed stays, and this run goes on.
//
// The input itself can bear a leftover's name (a name of full stops and ".velmora-0.tmp" is
// one at the length where the output's name is cut): the file locked is looked at, and the
// input is never removed.
Leftover remove_if_abandoned(FileSystem& files, FolderHandle folder, const std::string& name, const FileStatus& input) {
    FileHandle leftover = 0;
    FileSystem::Lock lock = FileSystem::Lock::InUse;
    try {
        lock = files.lock_existing(folder, name, leftover);
    } catch (const EInOutError&) {
        return Leftover::Kept;
    }
    if (lock == FileSystem::Lock::Missing) return Leftover::None;
    if (lock == FileSystem::Lock::InUse) return Leftover::Kept;
    Leftover result = Leftover::Removed;
    try {
        if (same_file(files.status(leftover), input)) result = Leftover::Kept;
        else files.remove_open(leftover, folder, name);
    } catch (const EInOutError&) {
        result = Leftover::Kept;
    }
    try {
        files.close(leftover);
    } catch (const EInOutError&) {
        // closed all the same
    }
    return result;
}

}  // namespace

namespace {

// The step, with what it would have done told with its refusal.
template <typename Step>
auto refused_as(const std::string& what, Step&& step) -> decltype(step()) {
    try {
        return step();
    } catch (AccessDenied& denied) {
        denied.refused(what);
        throw;
    }
}

ResolvedTarget checked_target(FileSystem& files, const std::string& target) {
    return refused_as("cannot write " + target, [&] { return followed_target(files, target); });
}

}  // namespace

OutputFile::OutputFile(FileSystem& files, const std::string& target, const InputFile& input)
    : files_(files), input_(&input), target_path_(target), target_(checked_target(files, target)) {
    // A second name of the input file itself, a hard link or a link that leads to it.
    if (same_file(target_.existing.status, input.status()))
        throw EInvalidArgument("The output file " + target + " would replace the input");
    refused_as("cannot replace " + target, [&] { refuse_existing(files_, target_, target_.folder.get()); });
    // What the folder's flush needs is had now, before a leftover goes or the new file is
    // made: once the output is renamed, a failure could only tell of a change that was made.
    FolderHandle flushable{};
    if (files_.hold_for_flush(target_.folder.get(), flushable)) flushable_ = HeldFolder(files_, flushable);
    // A sparse input's holes stay holes in the output, where its bytes are zero.
    keep_holes_ = input.status().occupied < input.status().size;
    const std::string folder = files_.split_folder(target).folder;
    refused_as("cannot make a new file in " + (folder.empty() ? std::string(".") : folder), [&] { claim_new_file(); });
}

OutputFile::OutputFile(FileSystem& files, FolderHandle folder, const std::string& name)
    : files_(files), input_(nullptr), target_path_(name), borrowed_(true), borrowed_folder_(folder) {
    target_.name = name;
    target_.existing = files_.look_up(folder, name, FileSystem::Look::Target);
    // What stands at the name is replaced as itself or not at all: a link there is someone's
    // way elsewhere, and nothing written here ever goes through one.
    refused_as("cannot replace " + name, [&] { refuse_existing(files_, target_, folder); });
    refused_as("cannot make a new file beside " + name, [&] { claim_new_file(); });
}

void OutputFile::claim_new_file() {
    // The lowest slot that is free, or that holds a leftover which can go; a live run's slot
    // is passed over. Slots fill from the bottom, so the slots just above this run's are
    // looked at too, up to the first free one, and what dead runs left there goes.
    const FolderHandle folder = held_folder();
    int slot = 0;
    const auto claim = [&](const std::string& name) {  // a stop removes it from its making on
        open_ = true;
        temporary_ = name;
    };
    for (; slot < NEW_FILE_SLOTS && !open_; ++slot) {
        const std::string name = new_file_name(target_.name, std::to_string(slot));
        if (files_.create_new(folder, name, file_) ||
            (remove_if_abandoned(files_, folder, name, input_status()) == Leftover::Removed &&
             files_.create_new(folder, name, file_)))
            claim(name);
    }
    for (int later = slot; open_ && later < NEW_FILE_SLOTS; ++later)
        if (remove_if_abandoned(files_, folder, new_file_name(target_.name, std::to_string(later)), input_status()) ==
            Leftover::None)
            break;
    // Every slot held by a live run or taken by another user's file, as someone who may write
    // a shared folder can take them all on purpose: a name no one can foresee still serves.
    // Its leftover, should this run be killed too, is never looked for.
    if (open_) return;
    std::random_device random;
    for (int attempt = 0; !open_ && attempt < 16; ++attempt) {
        char tag[1 + 16 + 1];
        std::snprintf(tag, sizeof tag, "r%08x%08x", random(), random());
        const std::string name = new_file_name(target_.name, tag);
        if (files_.create_new(folder, name, file_)) claim(name);
    }
    if (!open_) throw AccessDenied("every name for its new file there is taken");
}

OutputFile::~OutputFile() {
    try {
        discard();
    } catch (const Error&) {
        // a later run removes it as a leftover, once this process has gone
    }
}

void OutputFile::discard() {
    if (!open_) return;
    open_ = false;
    const std::string temporary = std::move(temporary_);
    temporary_.clear();
    // Removed while it is still open and locked: once closed, it could be another run's. No
    // stop removes the name again once it is gone (remove_open).
    try {
        files_.remove_open(file_, held_folder(), temporary);
    } catch (const Error&) {
        try {
            files_.close(file_);
        } catch (const Error&) {
            // the file is closed all the same, and the first error is the one to tell
        }
        throw;
    }
    files_.close(file_);
}

namespace {
// How much is written before the system is asked to start putting it on the disk. The
// writes and the disk then work side by side, and the flush at the end waits for the last
// stretch only, which shortens a large run (docs/performance.md, "The figures behind the code").
constexpr std::int64_t WRITEBACK_STEP = std::int64_t{16} << 20;
// The page of the systems Velmora runs on, and the block of their file systems.
constexpr std::int64_t COPY_ALIGNMENT = 4096;
}  // namespace

void OutputFile::reserve(std::int64_t size) { files_.reserve(file_, size); }

void OutputFile::written(std::int64_t size) {
    unflushed_ += size;
    if (unflushed_ < WRITEBACK_STEP) return;
    unflushed_ = 0;
    files_.start_writeback(file_);
}

void OutputFile::put(std::int64_t offset, const std::uint8_t* data, std::size_t size) {
    if (size == 0) return;
    put_end_ = std::max(put_end_, offset + static_cast<std::int64_t>(size));
    std::size_t done = 0;
    while (done < size) {
        const std::size_t put =
            files_.write_at(file_, offset + static_cast<std::int64_t>(done), data + done, size - done);
        if (put == 0) throw EInOutError(EInOutError::DISK_FULL);
        done += put;
    }
}

void OutputFile::write_at(std::int64_t offset, const std::uint8_t* data, std::size_t size) {
    const auto length = static_cast<std::int64_t>(size);
    if (keep_holes_ && offset >= written_end_) {
        // Past all that has been written the new file reads as zeros already: whole blocks
        // of zeros there are left unwritten, as holes (the commit gives the file its length).
        std::int64_t from = offset;  // the start of what is still to be written
        std::int64_t block = (offset + COPY_ALIGNMENT - 1) / COPY_ALIGNMENT * COPY_ALIGNMENT;
        for (; block + COPY_ALIGNMENT <= offset + length; block += COPY_ALIGNMENT) {
            const std::uint8_t* at = data + (block - offset);
            if (at[0] != 0 || std::memcmp(at, at + 1, static_cast<std::size_t>(COPY_ALIGNMENT) - 1) != 0) continue;
            put(from, data + (from - offset), static_cast<std::size_t>(block - from));
            from = block + COPY_ALIGNMENT;
        }
        put(from, data + (from - offset), static_cast<std::size_t>(offset + length - from));
    } else {
        put(offset, data, size);
    }
    written_end_ = std::max(written_end_, offset + length);
    written(length);
}

std::int64_t OutputFile::copy_from(ModelSource& source, std::int64_t from_offset, std::int64_t to_offset,
                                   std::int64_t size) {
    // Only the input this was made with has a handle of this file system's. The system's copy
    // would fill a sparse input's holes: the run copies those itself, and keeps them.
    if (input_ == nullptr || &source != static_cast<const ModelSource*>(input_) || keep_holes_) return 0;
    // The kernel's copy is worth it only where it can move the input's pages whole, and a
    // file system that shares blocks can share them: where both offsets sit at the same place
    // in their pages. Elsewhere every page of the output is put together from two of the
    // input, which takes longer than reading and writing it through the run's buffers
    // (docs/performance.md, "The figures behind the code").
    if ((from_offset - to_offset) % COPY_ALIGNMENT != 0) return 0;
    std::int64_t done = 0;
    while (done < size) {
        const std::int64_t moved = files_.copy_range(input_->handle(), from_offset + done, file_, to_offset + done,
                                                     std::min(size - done, WRITEBACK_STEP));
        if (moved == FileSystem::COPY_REFUSED) break;
        // The input ended early: it shrank since its length was taken.
        if (moved == 0) throw EInOutError(EInOutError::READ_BEYOND_END);
        done += moved;
        written(moved);
    }
    written_end_ = std::max(written_end_, to_offset + done);
    put_end_ = std::max(put_end_, to_offset + done);
    return done;
}

void OutputFile::commit() {
    refused_as("cannot replace " + target_path_, [&] { replace_target(); });
}

void OutputFile::replace_target() {
    // The older output's owner, group, bits and access list, as cp -p and sed -i keep them,
    // taken when the run began from the file itself; where the caller may not give the
    // owner, the group still. Never set-ID bits: they were the older file's promise, not this
    // one's. All before the flush, so that no crash leaves the new bytes under the name with
    // bits or a list they were never meant to have.
    //
    // The list comes while the new file is still its owner's alone, and the bits after it:
    // the bits first would give the owning group the list's mask (rw- for a list that lets
    // one more user write) until the list came, and a member who opened the file in that
    // moment would keep writing to the output. An older output without a list gives a new
    // one without one, as sed -i does, whatever the folder's default list gave the new file;
    // with no older output, that default list stays, the folder's owner's intent, as for cp.
    if (put_end_ < written_end_) {  // the last block of zeros was left a hole: its last byte gives the length
        const std::uint8_t zero = 0;
        put(written_end_ - 1, &zero, 1);
    }
    const FileSystem::Found& existing = target_.existing;
    if (existing.status.kind == FileStatus::Kind::Missing) {
        files_.set_permissions(file_, files_.new_file_permissions());
    } else {
        if (!files_.set_owner(file_, existing.status.owner, existing.status.group))
            files_.set_owner(file_, FileSystem::KEEP, existing.status.group);
        files_.set_access_list(file_, existing.access_list);
        files_.set_permissions(file_, existing.status.permissions);
    }
    // On disk before the rename, so that a crash leaves the old file or the new one whole.
    files_.flush(file_);
    // The stop's claim on the new file ends with the rename, in one step: once renamed, its
    // name may be another run's.
    files_.replace(file_, held_folder(), temporary_, target_.name);
    temporary_.clear();
    open_ = false;
    files_.close(file_);
    // The new name itself on disk too, so that a power cut right after the run keeps it.
    if (flushable_.held()) files_.flush(flushable_.get());
}

}  // namespace files
