/*
 * Keeps a whole file system in memory: a map from path to entry, where each entry has its own byte
 * buffer and an index that is never reused. Open handles are records that share the entry's buffer
 * through a shared_ptr, so bytes written through a handle show in the entry at once. Handles find
 * their entry by index, not by name, so a rename keeps the link between them. Links are resolved
 * by followed(), and folders that were never put count as present. The first close of an input
 * handle makes the configured Vanish or Shrink change, and does so only once.
 */
#include "memory_files.h"

#include <algorithm>
#include <cstring>

namespace test_support {

using models::EInOutError;
using models::FileHandle;
using models::FileStatus;
using Kind = MemoryFiles::Entry::Kind;

namespace {

constexpr int MOST_LINKS = 40;  // then ELOOP, as on Linux

// Everything up to and including the last '/', or empty when there is none: "a/b/c" gives "a/b/",
// and "c" gives "".
std::string folder_part(const std::string& path) {
    const auto slash = path.find_last_of('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

bool names_a_folder(const std::string& path) { return path.empty() || path == "." || path.back() == '/'; }

}  // namespace

// Assigning to entries[path] replaces any entry already there, and gives it a fresh index, so
// handles open on the old entry no longer find it. caller_groups must hold at least one group,
// because its front becomes the group.
MemoryFiles::Entry& MemoryFiles::put(const std::string& path, const Bytes& bytes, bool read_only) {
    Entry entry;
    *entry.data = bytes;
    entry.read_only = read_only;
    entry.owner = caller_id;
    entry.group = caller_groups.front();
    entry.index = next_index_++;
    return entries[path] = entry;
}

MemoryFiles::Entry& MemoryFiles::put_link(const std::string& path, const std::string& to, std::uint32_t owner) {
    Entry entry;
    entry.kind = Kind::Link;
    entry.link = to;
    entry.owner = owner;
    entry.group = owner;
    entry.permissions = 0777;
    entry.index = next_index_++;
    return entries[path] = entry;
}

MemoryFiles::Entry& MemoryFiles::put_folder(const std::string& path, bool shared_sticky, std::uint32_t owner) {
    Entry entry;
    entry.kind = Kind::Directory;
    entry.shared_sticky = shared_sticky;
    entry.owner = owner;
    entry.group = owner;
    // A shared sticky folder is open to all, as /tmp is; any other folder is writable only by its
    // owner.
    entry.permissions = shared_sticky ? 0777 : 0755;
    entry.index = next_index_++;
    return entries[path] = entry;
}

const MemoryFiles::Entry* MemoryFiles::entry(const std::string& path) const {
    const auto it = entries.find(path);
    return it == entries.end() ? nullptr : &it->second;
}

const Bytes* MemoryFiles::bytes_of(const std::string& path) const {
    const Entry* e = entry(path);
    // Returns null for folders and links as well as for absent names, and never follows a link.
    return e == nullptr || e->kind != Kind::File ? nullptr : e->data.get();
}

std::string MemoryFiles::followed(const std::string& path) const {
    std::string current = path;
    for (int links = 0; links <= MOST_LINKS; ++links) {
        const Entry* e = entry(current);
        if (e == nullptr || e->kind != Kind::Link) return current;
        // A target that starts with '/' is used as it stands; any other target is taken from the
        // link's own folder, so a link "a/b" to "c" leads to "a/c". When the passes run out, the
        // loop throws instead of cycling forever.
        current = e->link.compare(0, 1, "/") == 0 ? e->link : folder_part(current) + e->link;
    }
    throw EInOutError(EInOutError::INVALID_FILENAME);
}

// Compares by index, so a handle on an entry that was replaced under the same name does not count.
bool MemoryFiles::holds_open(const std::string& path) const {
    const Entry* e = entry(path);
    return e != nullptr && std::any_of(open_.begin(), open_.end(), [&](const auto& o) { return o.second.index == e->index; });
}

MemoryFiles::Open& MemoryFiles::open_file(FileHandle file) {
    const auto it = open_.find(file);
    if (it == open_.end()) throw EInOutError::system(9);  // as a closed descriptor would say
    return it->second;
}

// Linear scan by index; returns null once the entry has been replaced or removed.
MemoryFiles::Entry* MemoryFiles::entry_of(const Open& o) {
    for (auto& [name, e] : entries)
        if (e.index == o.index) return &e;
    return nullptr;
}

FileStatus MemoryFiles::link_status(const std::string& path) {
    FileStatus s;
    // A folder named with its separator ("tmp/") is that folder; folders that were never put
    // are plain ones, there for every path.
    const std::string name = path.size() > 1 && path.back() == '/' ? path.substr(0, path.size() - 1) : path;
    const Entry* e = entry(name);
    if (e == nullptr && names_a_folder(path)) {
        s.kind = FileStatus::Kind::Directory;
        return s;
    }
    if (e == nullptr) return s;
    s.kind = e->kind == Kind::Directory ? FileStatus::Kind::Directory
             : e->kind == Kind::Link    ? FileStatus::Kind::Link
                                        : FileStatus::Kind::Regular;
    s.read_only = e->read_only;
    s.permissions = e->permissions;
    s.owner = e->owner;
    s.group = e->group;
    s.shared_sticky = e->shared_sticky;
    s.volume = 1;
    s.index = e->index;
    // Links and folders carry an empty buffer, so their size is 0.
    s.size = static_cast<std::int64_t>(e->data->size());
    s.occupied = s.size;
    return s;
}

FileStatus MemoryFiles::status(const std::string& path) {
    // A folder of the path given as a name ("dir/") is a folder, as on the systems.
    if (names_a_folder(path)) return link_status(path);
    return link_status(followed(path));
}

std::string MemoryFiles::read_link(const std::string& path) {
    const Entry* e = entry(path);
    if (e == nullptr || e->kind != Kind::Link) throw EInOutError::system(22);  // EINVAL, as readlink says
    return e->link;
}

// Always reports a regular file, and sizes it by the handle's buffer, which after a Shrink can
// differ from the entry's buffer.
FileStatus MemoryFiles::status(FileHandle file) {
    const Open& o = open_file(file);
    FileStatus s;
    s.kind = FileStatus::Kind::Regular;
    s.volume = 1;
    s.index = o.index;
    s.size = static_cast<std::int64_t>(o.data->size());
    s.occupied = s.size;
    return s;
}

models::PathParts MemoryFiles::split_folder(const std::string& path) {
    const std::string folder = folder_part(path);
    // "a/b.dkm" splits into {"a/", "b.dkm"}.
    return {folder, path.substr(folder.size())};
}

// Follows links to find the file, but stores the path as given, so close() can follow it again.
// Handles count up from 3 and are never reused.
FileHandle MemoryFiles::open_input(const std::string& path) {
    const Entry* e = entry(followed(path));
    if (e == nullptr) throw EInOutError(EInOutError::FILE_NOT_FOUND);
    if (e->kind == Kind::Directory) throw EInOutError(EInOutError::ACCESS_DENIED);
    const FileHandle handle = next_handle_++;
    open_[handle] = Open{e->data, path, true, e->index, false};
    return handle;
}

// An offset at or past the end reads nothing. A read that runs past the end is cut short: 10 bytes
// from offset 260 of a 264-byte file gives 4.
std::size_t MemoryFiles::read_at(FileHandle file, std::int64_t offset, std::uint8_t* data, std::size_t size) {
    const Open& o = open_file(file);
    if (offset < 0) throw EInOutError::system(22);
    if (static_cast<std::uint64_t>(offset) >= o.data->size()) return 0;
    const std::size_t n = std::min(size, o.data->size() - static_cast<std::size_t>(offset));
    if (n > 0) std::memcpy(data, o.data->data() + offset, n);
    return n;
}

bool MemoryFiles::create_new(const std::string& path, FileHandle& file) {
    if (entries.count(path) != 0) return false;  // a link too: the name is taken
    // A folder is there when it was put, or when something was put in it.
    const std::string folder = folder_part(path);
    // Folder "a/" counts as present when an entry "a" exists or when any key starts with "a/"; a
    // bare name always has its folder.
    const bool folder_there = folder.empty() || entries.count(folder.substr(0, folder.size() - 1)) != 0 ||
                              std::any_of(entries.begin(), entries.end(),
                                          [&](const auto& e) { return e.first.compare(0, folder.size(), folder) == 0; });
    if (!folder_there) throw EInOutError(EInOutError::FILE_NOT_FOUND);
    Entry& e = put(path, Bytes());
    // Set to 0600 whatever new_permissions holds.
    e.permissions = 0600;
    file = next_handle_++;
    // Marked as locked, so lock_existing on the same file answers InUse while this handle is open.
    open_[file] = Open{e.data, path, false, e.index, true};
    return true;
}

// Looks up the name without following links, so a link always gives InUse. Other causes of InUse
// are a folder, another owner, a held entry, or a live locked handle.
models::FileSystem::Lock MemoryFiles::lock_existing(const std::string& path, FileHandle& file) {
    const Entry* e = entry(path);
    if (e == nullptr) return Lock::Missing;
    const bool locked = std::any_of(open_.begin(), open_.end(),
                                    [&](const auto& o) { return o.second.locked && o.second.index == e->index; });
    if (e->kind != Kind::File || e->owner != caller_id || e->held || locked) return Lock::InUse;
    file = next_handle_++;
    open_[file] = Open{e->data, path, false, e->index, true};
    return Lock::Taken;
}

std::size_t MemoryFiles::write_at(FileHandle file, std::int64_t offset, const std::uint8_t* data, std::size_t size) {
    const Open& o = open_file(file);
    if (o.input || offset < 0) throw EInOutError::system(9);
    const auto at = static_cast<std::size_t>(offset);
    // resize fills any gap with zeros: 4 bytes written at offset 10 of a 6-byte buffer leave bytes
    // 6 to 9 zero and the size at 14.
    if (o.data->size() < at + size) o.data->resize(at + size);
    if (size > 0) std::memcpy(o.data->data() + at, data, size);
    return size;
}

void MemoryFiles::set_permissions(FileHandle file, std::uint32_t permissions) {
    if (Entry* e = entry_of(open_file(file))) e->permissions = permissions;
}

// Returns true when the entry is gone. A KEEP value leaves that field alone. For caller 1000 with
// groups {1000, 20}, (KEEP, 20) is allowed but (0, KEEP) is refused.
bool MemoryFiles::set_owner(FileHandle file, std::uint32_t owner, std::uint32_t group) {
    Entry* e = entry_of(open_file(file));
    if (e == nullptr) return true;
    // As chown(2): root gives anything; others keep their own user and give only a group of theirs.
    const bool own_group = std::find(caller_groups.begin(), caller_groups.end(), group) != caller_groups.end();
    if (caller_id != 0 && ((owner != KEEP && owner != caller_id) || (group != KEEP && !own_group))) return false;
    if (owner != KEEP) e->owner = owner;
    if (group != KEEP) e->group = group;
    return true;
}

std::int64_t MemoryFiles::copy_range(FileHandle from, std::int64_t from_offset, FileHandle to, std::int64_t to_offset,
                                     std::int64_t size) {
    const Open& in = open_file(from);
    const Open& out = open_file(to);
    if (static_cast<std::uint64_t>(from_offset) >= in.data->size()) return 0;
    // Clamped to what is left of the input: asking for 100 bytes from offset 250 of 264 copies 14.
    const auto n = static_cast<std::size_t>(
        std::min<std::int64_t>(size, static_cast<std::int64_t>(in.data->size()) - from_offset));
    const auto at = static_cast<std::size_t>(to_offset);
    if (out.data->size() < at + n) out.data->resize(at + n);
    std::memcpy(out.data->data() + at, in.data->data() + from_offset, n);
    return static_cast<std::int64_t>(n);
}

// Only checks the handle and records the largest size asked for.
void MemoryFiles::reserve(FileHandle file, std::int64_t size) {
    open_file(file);
    largest_reservation = std::max(largest_reservation, size);
}

void MemoryFiles::flush(FileHandle file) {
    open_file(file);
}

void MemoryFiles::close(FileHandle file) {
    // A copy, because erasing the handle would leave a reference dangling.
    const Open o = open_file(file);
    open_.erase(file);
    if (o.input && !probed_) {  // the probe's close: the input may change now, before the run
        probed_ = true;
        // changed reports whether a change was set, and is set only on the first close.
        changed = change != Change::None;
        const auto it = entries.find(followed(o.path));
        if (it != entries.end() && change == Change::Vanish) entries.erase(it);
        if (it != entries.end() && change == Change::Shrink) {
            // A new buffer holds the truncated copy, so any Open that still shares the old buffer
            // keeps the full bytes. A shrink_to larger than the file keeps its size.
            auto shrunk = std::make_shared<Bytes>(*it->second.data);
            shrunk->resize(std::min(shrunk->size(), shrink_to));
            it->second.data = shrunk;
        }
    }
}

// The name must still hold the entry open on this handle. The moved entry keeps its index, so the
// handle stays attached to it.
void MemoryFiles::replace(FileHandle file, const std::string& from, const std::string& to) {
    const Open& o = open_file(file);
    const auto it = entries.find(from);
    if (it == entries.end() || it->second.index != o.index) throw EInOutError(EInOutError::FILE_NOT_FOUND);
    const Entry moved = it->second;
    entries.erase(it);
    entries[to] = moved;  // a link at to is replaced itself, as rename(2) does
}

void MemoryFiles::remove_open(FileHandle file, const std::string& path) {
    const Open& o = open_file(file);
    const auto it = entries.find(path);
    if (it == entries.end() || it->second.index != o.index) throw EInOutError(EInOutError::FILE_NOT_FOUND);
    entries.erase(it);
}

// There is nothing to flush in memory.
void MemoryFiles::flush_folder_of(const std::string&) {
}

void MemoryConsole::write_line(const std::string& line) {
    // fail_line counts the lines already stored. The failing line is never stored, so every later
    // write fails as well.
    if (static_cast<int>(lines.size()) == fail_line) throw EInOutError::system(32);
    lines.push_back(line);
}

}  // namespace test_support
