#include "model_files.h"

#include <algorithm>

namespace models {

bool FileSystem::file_exists(const std::string& path) {
    const FileStatus::Kind kind = status(path).kind;
    return kind != FileStatus::Kind::Missing && kind != FileStatus::Kind::Directory;
}

// ---------------------------------------------------------------------------------------

InputFile::InputFile(FileSystem& files, const std::string& path)
    : files_(files), file_(files.open_input(path)), open_(true) {
    FileStatus st;
    try {
        st = files_.status(file_);
    } catch (const Error&) {
        close_quietly();
        throw;
    }
    if (st.kind != FileStatus::Kind::Regular) {
        close_quietly();
        // A pipe or a device cannot be read at the places a model's sections lie at.
        throw EInvalidArgument("The input " + path + " is not a regular file");
    }
    size_ = st.size;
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
        const std::size_t got = files_.read_at(file_, offset + static_cast<std::int64_t>(done), destination + done,
                                               size - done);
        if (got == 0 && done < size) throw EInOutError(EInOutError::READ_BEYOND_END);
        done += got;
    } while (done < size);
}

void InputFile::close() {
    open_ = false;
    files_.close(file_);
}

// ---------------------------------------------------------------------------------------

std::string temporary_prefix(const std::string& target) {
    const PathParts parts = split_path(target);
    // The file name cut short keeps the new name within the 255 bytes a name may have
    // wherever the target's may.
    return parts.folder + "." + parts.name.substr(0, 200) + ".";
}

namespace {

// The process number of a new file of temporary_prefix, or 0 for a name of another form.
std::uint64_t leftover_owner(const std::string& path, const std::string& prefix) {
    const std::string rest = path.substr(prefix.size());
    const auto dash = rest.find('-');
    const std::string ending = ".tmp";
    if (dash == std::string::npos || dash == 0 || dash > 19 || rest.size() < dash + 1 + ending.size() + 1 ||
        rest.compare(rest.size() - ending.size(), ending.size(), ending) != 0)
        return 0;
    const auto digits = [](const std::string& text) {
        return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
    };
    const std::string owner = rest.substr(0, dash);
    if (!digits(owner) || !digits(rest.substr(dash + 1, rest.size() - dash - 1 - ending.size()))) return 0;
    return std::stoull(owner);
}

// New files that earlier runs for this target left behind when they were killed outright.
// Only the files of processes that no longer exist go, so a run at work is never disturbed;
// a leftover that cannot be removed stays, as it did, and this run goes on.
void remove_leftovers(FileSystem& files, const std::string& prefix) {
    std::vector<std::string> names;
    try {
        names = files.names_beginning(prefix);
    } catch (const EInOutError&) {
        return;  // the folder cannot be listed; the new file's own creation will say why
    }
    const std::uint64_t self = files.process_id();
    for (const std::string& name : names) {
        const std::uint64_t owner = leftover_owner(name, prefix);
        if (owner == 0 || owner == self || files.process_exists(owner)) continue;
        try {
            files.remove(name);
        } catch (const EInOutError&) {
            // left for a later run; it does not stand in this one's way
        }
    }
}

}  // namespace

OutputFile::OutputFile(FileSystem& files, const std::string& target)
    : files_(files), target_(files.resolve_links(target)) {
    const FileStatus existing = files_.status(target_);
    // Renaming over a read-only file would succeed where rewriting it would not (and for
    // root, even the permission check passes), so refuse it here as the user expects.
    if (existing.kind == FileStatus::Kind::Directory || (existing.kind != FileStatus::Kind::Missing && existing.read_only))
        throw EInOutError(EInOutError::ACCESS_DENIED);

    const std::string prefix = temporary_prefix(target_);
    remove_leftovers(files_, prefix);
    // O_EXCL-style creation refuses any name that exists, so the name need not be secret:
    // only different from what another run may be using.
    const std::string stem = prefix + std::to_string(files_.process_id()) + "-";
    const std::uint64_t stamp = files_.clock_ticks();
    for (int attempt = 0; !open_; ++attempt) {
        if (attempt == 100) throw EInOutError(EInOutError::ACCESS_DENIED);
        const std::string name = stem + std::to_string((stamp + static_cast<std::uint64_t>(attempt)) % 1000000) + ".tmp";
        if (!files_.create_new(name, 0666, file_)) continue;  // 0666 narrowed by the umask, as for any new file
        open_ = true;
        temporary_ = name;
        set_interrupt_cleanup_path(temporary_);
    }
    if (existing.kind != FileStatus::Kind::Missing) {
        try {
            files_.set_permissions(file_, existing.permissions);
        } catch (const Error&) {
            abandon();
            throw;
        }
    }
}

OutputFile::~OutputFile() { abandon(); }

void OutputFile::abandon() noexcept {
    try {
        if (open_) {
            open_ = false;
            files_.close(file_);
        }
    } catch (const Error&) {
        // the file is closed all the same, and an error is already on its way
    }
    try {
        if (!temporary_.empty()) files_.remove(temporary_);
    } catch (const Error&) {
        // nothing more can be done for it here; a later run removes it as a leftover
    }
    temporary_.clear();
    set_interrupt_cleanup_path(temporary_);
}

namespace {
// How much is written before the system is asked to start putting it on the disk. The
// writes and the disk then work side by side, and the flush at the end waits for the last
// stretch only; on the development machine a run of 256 MiB took 10 % less with it.
constexpr std::int64_t WRITEBACK_STEP = std::int64_t{16} << 20;
}  // namespace

void OutputFile::reserve(std::int64_t size) { files_.reserve(file_, size); }

void OutputFile::written(std::int64_t size) {
    unflushed_ += size;
    if (unflushed_ < WRITEBACK_STEP) return;
    unflushed_ = 0;
    files_.start_writeback(file_);
}

void OutputFile::write_at(std::int64_t offset, const std::uint8_t* data, std::size_t size) {
    std::size_t done = 0;
    while (done < size) {
        const std::size_t put = files_.write_at(file_, offset + static_cast<std::int64_t>(done), data + done, size - done);
        if (put == 0) throw EInOutError(EInOutError::DISK_FULL);
        done += put;
    }
    written(static_cast<std::int64_t>(size));
}

std::int64_t OutputFile::copy_from(ModelSource& source, std::int64_t from_offset, std::int64_t to_offset,
                                   std::int64_t size) {
    const auto* input = dynamic_cast<InputFile*>(&source);
    if (input == nullptr || &input->files() != &files_) return 0;
    std::int64_t done = 0;
    while (done < size) {
        const std::int64_t moved = files_.copy_range(input->handle(), from_offset + done, file_, to_offset + done,
                                                     std::min(size - done, WRITEBACK_STEP));
        if (moved == FileSystem::COPY_REFUSED) break;
        // The input ended early: it shrank since its length was taken.
        if (moved == 0) throw EInOutError(EInOutError::READ_BEYOND_END);
        done += moved;
        written(moved);
    }
    return done;
}

void OutputFile::commit() {
    // On disk before the rename, so that a crash leaves the old file or the new one whole.
    files_.flush(file_);
    open_ = false;
    files_.close(file_);
    files_.replace(temporary_, target_);
    temporary_.clear();
    set_interrupt_cleanup_path(temporary_);
    // The new name itself on disk too, so that a power cut right after the run keeps it.
    files_.flush_folder_of(target_);
}

void OutputFile::discard() {
    open_ = false;
    files_.close(file_);
    const std::string temporary = temporary_;
    temporary_.clear();
    set_interrupt_cleanup_path(temporary_);
    files_.remove(temporary);
}

}  // namespace models
