/*
 * Holds a whole file system in maps. entries maps each path to an Entry, whose index names the
 * file: hard links share an index and a shared data buffer. open_ maps file handles to Open
 * records that share that buffer, and held_ maps folder handles to Held records that follow a put
 * folder by index, or a never-put one by path. Every operation first calls step(), which counts
 * calls and, when racer is on, swaps two names at chosen steps to act as a rename racing the run.
 * Permission checks follow caller_id and caller_groups. The first close of an input applies the
 * chosen change to it, and create_new records the new file so that stop_cleanup can name it.
 */
#include "memory_files.h"

#include <algorithm>
#include <cstring>

namespace test_support {

using files::FileHandle;
using files::FileStatus;
using models::EInOutError;
using Kind = MemoryFiles::Entry::Kind;

namespace {

// With 0..40 in followed's loop, a chain of 40 links resolves, and a chain of 41 throws before its
// end is looked at.
constexpr int MOST_LINKS = 40;  // then ELOOP, as on Linux

// "a/b/c" gives "a/b/", "/c" gives "/", and "c" gives "".
std::string folder_part(const std::string& path) {
    const auto slash = path.find_last_of('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

// "" and "." are the current folder, and a trailing slash names a folder.
bool names_a_folder(const std::string& path) { return path.empty() || path == "." || path.back() == '/'; }

}  // namespace

// Any entry already at path is replaced. The new file is owned by caller_id and takes the first of
// caller_groups, which must not be empty.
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

// A shared sticky folder is open to all (0777) and reports guards_links in its status.
MemoryFiles::Entry& MemoryFiles::put_folder(const std::string& path, bool shared_sticky, std::uint32_t owner) {
    Entry entry;
    entry.kind = Kind::Directory;
    entry.shared_sticky = shared_sticky;
    entry.owner = owner;
    entry.group = owner;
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
    // Null for a missing name, and for a folder, link or pipe.
    return e == nullptr || e->kind != Kind::File ? nullptr : e->data.get();
}

// A relative target is resolved against the link's own folder: "a/l" pointing at "b" leads to
// "a/b", while a target starting with "/" is taken whole.
std::string MemoryFiles::followed(const std::string& path) const {
    std::string current = path;
    for (int links = 0; links <= MOST_LINKS; ++links) {
        const Entry* e = entry(current);
        if (e == nullptr || e->kind != Kind::Link) return current;
        current = e->link.compare(0, 1, "/") == 0 ? e->link : folder_part(current) + e->link;
    }
    throw EInOutError(EInOutError::INVALID_FILENAME);
}

bool MemoryFiles::holds_open(const std::string& path) const {
    const Entry* e = entry(path);
    // Matches by index, so a handle opened through another hard link counts too.
    return e != nullptr &&
           std::any_of(open_.begin(), open_.end(), [&](const auto& o) { return o.second.index == e->index; });
}

MemoryFiles::Open& MemoryFiles::open_file(FileHandle file) {
    const auto it = open_.find(file);
    if (it == open_.end()) throw EInOutError::system(9);  // as a closed descriptor would say
    return it->second;
}

// A linear search over the names, returning the first in map order. It is null once every name of
// the open file has been removed, and callers then skip their change.
MemoryFiles::Entry* MemoryFiles::entry_of(const Open& o) {
    for (auto& [name, e] : entries)
        if (e.index == o.index) return &e;
    return nullptr;
}

MemoryFiles::Entry& MemoryFiles::put_pipe(const std::string& path, std::uint32_t owner) {
    Entry entry;
    entry.kind = Kind::Pipe;
    entry.owner = owner;
    entry.group = owner;
    // status_of reports a pipe as Kind::Other.
    entry.permissions = 0666;
    entry.index = next_index_++;
    return entries[path] = entry;
}

MemoryFiles::Entry& MemoryFiles::put_hard_link(const std::string& path, const std::string& existing) {
    // at() throws std::out_of_range when existing is missing. The copy shares the data pointer, so
    // writes through either name show in both, and links_of counts both.
    const Entry same = entries.at(existing);  // the same index and bytes: the same file
    return entries[path] = same;
}

std::size_t MemoryFiles::links_of(const std::string& path) const {
    const Entry* e = entry(path);
    if (e == nullptr) return 0;
    // Counts every name sharing the file's index; 0 for a missing path.
    return static_cast<std::size_t>(std::count_if(entries.begin(), entries.end(),
                                                  [&](const auto& other) { return other.second.index == e->index; }));
}

void MemoryFiles::exchange(const std::string& a, const std::string& b) {
    const auto moved = [](const std::string& name, const std::string& from, const std::string& to, std::string& now) {
        // Requires a whole component: with from "x", "x" and "x/f" move and "xz" does not.
        if (name != from && name.compare(0, from.size() + 1, from + "/") != 0) return false;
        now = to + name.substr(from.size());
        return true;
    };
    // Built into a fresh map so that renamed keys never collide with ones not yet visited.
    // Example: swapping "x" and "y" turns "x/f" into "y/f" and "y" into "x".
    std::map<std::string, Entry> swapped;
    for (auto& [name, e] : entries) {
        std::string now;
        if (!moved(name, a, b, now) && !moved(name, b, a, now)) now = name;
        swapped[now] = e;
    }
    entries = std::move(swapped);
    ++swaps;
}

void MemoryFiles::step() {
    // now is the count before this call. With from = 3 and every = 2, the swaps happen at steps 3,
    // 5, 7 and so on; with every = 0, only at 3.
    const std::uint64_t now = steps_++;
    if (!racer.on || now < racer.from) return;
    if (now == racer.from || (racer.every > 0 && (now - racer.from) % racer.every == 0)) exchange(racer.a, racer.b);
}

std::string MemoryFiles::stop_cleanup() const {
    std::string prefix;
    // Empty when no made file is pending, or when its folder has been removed.
    if (!stop_set_ || !prefix_of(stop_folder_, prefix)) return std::string();
    return prefix + stop_name_;
}

FileStatus MemoryFiles::status_of(const std::string& path) const {
    FileStatus s;
    // A folder named with its separator ("tmp/") is that folder; folders that were never put
    // are plain ones, there for every path.
    const std::string name = path.size() > 1 && path.back() == '/' ? path.substr(0, path.size() - 1) : path;
    const Entry* e = entry(name);
    const bool holds_something = std::any_of(entries.begin(), entries.end(), [&](const auto& other) {
        return other.first.compare(0, name.size() + 1, name + "/") == 0;
    });
    // A missing name reads as a folder when it names one, is the root, or has some entry below it:
    // "tmp" is a folder once "tmp/a" is put. Anything else missing is a default status.
    if (e == nullptr && (names_a_folder(path) || path == "/" || holds_something)) {
        s.kind = FileStatus::Kind::Directory;
        return s;
    }
    if (e == nullptr) return s;
    s.kind = e->kind == Kind::Directory ? FileStatus::Kind::Directory
             : e->kind == Kind::Link    ? FileStatus::Kind::Link
             : e->kind == Kind::Pipe    ? FileStatus::Kind::Other
                                        : FileStatus::Kind::Regular;
    s.read_only = e->read_only;
    s.permissions = e->permissions;
    s.owner = e->owner;
    s.group = e->group;
    s.guards_links = e->shared_sticky;
    // Everything is on one volume, and occupied always equals size.
    s.volume = 1;
    s.index = e->index;
    s.size = static_cast<std::int64_t>(e->data->size());
    s.occupied = s.size;
    return s;
}

FileStatus MemoryFiles::status(const std::string& path) {
    step();
    // A folder of the path given as a name ("dir/") is a folder, as on the systems.
    if (names_a_folder(path)) return status_of(path);
    return status_of(followed(path));
}

FileStatus MemoryFiles::status(FileHandle file) {
    step();
    const Open& o = open_file(file);
    FileStatus s;
    // Always regular. Permissions come from a remaining name, and stay at the default once none is
    // left.
    s.kind = FileStatus::Kind::Regular;
    s.volume = 1;
    s.index = o.index;
    s.size = static_cast<std::int64_t>(o.data->size());
    s.occupied = s.size;
    if (const Entry* e = entry_of(o)) s.permissions = e->permissions;
    return s;
}

models::PathParts MemoryFiles::split_folder(const std::string& path) {
    const std::string folder = folder_part(path);
    // "a/b" splits into {"a/", "b"}.
    return {folder, path.substr(folder.size())};
}

bool MemoryFiles::open_input(const std::string& path, FileHandle& file) {
    step();
    const Entry* e = entry(followed(path));
    if (e == nullptr) {
        // A missing name that reads as a folder opens nothing; any other missing name throws.
        if (status_of(followed(path)).kind == FileStatus::Kind::Directory) return false;
        throw EInOutError(EInOutError::FILE_NOT_FOUND);
    }
    if (e->kind != Kind::File) return false;  // looked at, never opened
    file = next_handle_++;
    // Stores the path as given rather than followed, so the probe's close follows it again and
    // changes whatever it leads to then.
    open_[file] = Open{e->data, path, true, e->index, false};
    return true;
}

std::size_t MemoryFiles::read_at(FileHandle file, std::int64_t offset, std::uint8_t* data, std::size_t size) {
    step();
    const Open& o = open_file(file);
    if (offset < 0) throw EInOutError::system(22);
    // At or past the end reads nothing. Example: 4 bytes, offset 2, size 10 gives n = 2.
    if (static_cast<std::uint64_t>(offset) >= o.data->size()) return 0;
    const std::size_t n = std::min(size, o.data->size() - static_cast<std::size_t>(offset));
    if (n > 0) std::memcpy(data, o.data->data() + offset, n);
    return n;
}

files::FileSystem::PathNames MemoryFiles::path_names(const std::string& path) {
    return files::slash_separated_names(path);
}

files::FolderHandle MemoryFiles::hold(const std::string& path) {
    const Entry* e = entry(path);
    const std::intptr_t handle = next_folder_++;
    // Index 0 means a folder that was never put, which is found again by path alone. A hold made
    // here is never flushable.
    held_[handle] = Held{e != nullptr && e->kind == Kind::Directory ? e->index : 0, path, false};
    return static_cast<files::FolderHandle>(handle);
}

const MemoryFiles::Held& MemoryFiles::held_folder(files::FolderHandle folder) const {
    const auto it = held_.find(static_cast<std::intptr_t>(folder));
    if (it == held_.end()) throw EInOutError::system(9);  // as a closed descriptor would say
    return it->second;
}

bool MemoryFiles::prefix_of(files::FolderHandle folder, std::string& prefix) const {
    const Held& h = held_folder(folder);
    std::string path = h.path;
    // A put folder is found by index, so a hold follows its folder through a rename such as
    // exchange(). It returns false once no folder has that index.
    if (h.index != 0) {
        const auto it = std::find_if(entries.begin(), entries.end(), [&](const auto& e) {
            return e.second.index == h.index && e.second.kind == Kind::Directory;
        });
        if (it == entries.end()) return false;  // removed while held
        path = it->first;
    }
    // "" and "/" are used as they are; any other path gains a trailing slash.
    prefix = path.empty() || path == "/" ? path : path + "/";
    return true;
}

files::FolderHandle MemoryFiles::open_start(const std::string& path) {
    step();
    return hold(!path.empty() && path[0] == '/' ? "/" : "");
}

files::FileSystem::Found MemoryFiles::look_up(files::FolderHandle folder, const std::string& name, Look look) {
    step();
    std::string prefix;
    if (!prefix_of(folder, prefix)) return Found{};
    Found found;
    // Prefix "a/b/" gives "a"; "a/" gives "" (the current folder); "/x/" gives "/". The result is
    // always entered, whatever look asks.
    if (name == "..") {
        // The folder's own parent: the root's and the current folder's are their own.
        std::string parent =
            prefix.empty() || prefix == "/" ? prefix : folder_part(prefix.substr(0, prefix.size() - 1));
        if (parent.size() > 1) parent.pop_back();
        found.status = status_of(parent.empty() ? "." : parent);
        found.status.kind = FileStatus::Kind::Directory;
        found.entered = true;
        found.folder = hold(parent);
        return found;
    }
    const std::string path = prefix + name;
    found.status = status_of(path);
    const Entry* e = entry(path);
    // A link is reported with its target, never followed.
    if (found.status.kind == FileStatus::Kind::Link) found.link = e->link;
    if (found.status.kind == FileStatus::Kind::Directory && look == Look::Part) {
        found.entered = true;
        found.folder = hold(path);
    }
    // Only Look::Target fills the access list and the write check.
    if (found.status.kind == FileStatus::Kind::Regular && look == Look::Target) {
        found.access_list = e->access_list;
        // As access(2): root writes what it likes; others by the bits of owner, group, the rest.
        if (caller_id != 0 && !found.status.read_only) found.status.read_only = !allows(*e, 0200);
    }
    return found;
}

bool MemoryFiles::allows(const Entry& e, std::uint32_t owner_bit) const {
    const bool own_group = std::find(caller_groups.begin(), caller_groups.end(), e.group) != caller_groups.end();
    // The owner bit shifts to the group bit and then to the others' bit, so 0200 tests 0020 or
    // 0002. An owner match wins over a group match. Example: a 0640 entry with the caller in its
    // group tests 0020 and refuses.
    const std::uint32_t bit = e.owner == caller_id ? owner_bit : own_group ? owner_bit >> 3 : owner_bit >> 6;
    return (e.permissions & bit) != 0;
}

FileStatus MemoryFiles::status(files::FolderHandle folder) {
    step();
    std::string prefix;
    if (!prefix_of(folder, prefix)) throw EInOutError(EInOutError::FILE_NOT_FOUND);
    // "a/" is stripped to "a"; "" is looked at as ".". The kind is forced to folder.
    const std::string path = prefix.size() > 1 ? prefix.substr(0, prefix.size() - 1) : prefix;
    FileStatus s = status_of(path.empty() ? "." : path);
    s.kind = FileStatus::Kind::Directory;
    return s;
}

// An unknown handle is ignored.
void MemoryFiles::close(files::FolderHandle folder) noexcept { held_.erase(static_cast<std::intptr_t>(folder)); }

files::FolderHandle MemoryFiles::make_folder(files::FolderHandle folder, const std::string& name) {
    step();
    std::string prefix;
    if (!prefix_of(folder, prefix)) throw EInOutError(EInOutError::FILE_NOT_FOUND);
    const std::string path = prefix + name;
    const Entry* e = entry(path);
    // An existing folder is reused without error. Each call still returns a new hold.
    if (e != nullptr && e->kind == Kind::Link) throw EInOutError(EInOutError::ACCESS_DENIED);  // never followed
    if (e != nullptr && e->kind != Kind::Directory) throw EInOutError(EInOutError::INVALID_FILENAME);
    if (e == nullptr) {
        Entry& made = put_folder(path, false, caller_id);
        made.group = caller_groups.front();
    }
    return hold(path);
}

std::vector<files::FileSystem::FolderEntry> MemoryFiles::list_folder(files::FolderHandle folder) {
    step();
    std::string prefix;
    if (!prefix_of(folder, prefix)) throw EInOutError(EInOutError::FILE_NOT_FOUND);
    std::map<std::string, FileStatus::Kind> names;
    for (const auto& e : entries) {
        // Only names strictly below the prefix count. With prefix "", a name such as "/x" is
        // skipped at the slash check.
        if (e.first.compare(0, prefix.size(), prefix) != 0 || e.first.size() == prefix.size()) continue;
        const std::string rest = e.first.substr(prefix.size());
        const auto slash = rest.find('/');
        if (slash == 0) continue;  // an absolute name, seen from the current folder
        if (slash != std::string::npos) {
            // A deeper name lists only its first component, as a folder. emplace keeps a kind
            // already there, while a direct entry later assigns its own. Example: "a/b/c" and
            // "a/d" under "a/" list b as a folder and d by its own status.
            names.emplace(rest.substr(0, slash), FileStatus::Kind::Directory);  // a folder that holds it
            continue;
        }
        names[rest] = status_of(e.first).kind;
    }
    std::vector<FolderEntry> listed;
    for (const auto& n : names) listed.push_back(FolderEntry{n.first, n.second});
    return listed;
}

bool MemoryFiles::create_new(files::FolderHandle folder, const std::string& name, FileHandle& file) {
    step();
    std::string prefix;
    if (!prefix_of(folder, prefix)) throw EInOutError(EInOutError::FILE_NOT_FOUND);
    const std::string path = prefix + name;
    if (entries.count(path) != 0) return false;  // a link too: the name is taken
    // A folder is there when it was put, or when something was put in it.
    const bool folder_there =
        prefix.empty() || prefix == "/" || entries.count(prefix.substr(0, prefix.size() - 1)) != 0 ||
        std::any_of(entries.begin(), entries.end(),
                    [&](const auto& e) { return e.first.compare(0, prefix.size(), prefix) == 0; });
    if (!folder_there) throw EInOutError(EInOutError::FILE_NOT_FOUND);
    const Entry* holder = entry(prefix.substr(0, prefix.size() > 0 ? prefix.size() - 1 : 0));
    const std::string inherited = holder != nullptr ? holder->default_access_list : std::string();
    Entry& e = put(path, Bytes());
    // New files get 0600 here, whatever new_file_permissions() says, and open for writing and
    // locked.
    e.permissions = 0600;
    e.access_list = inherited;  // as the kernel gives a folder's default list to what is made in it
    file = next_handle_++;
    open_[file] = Open{e.data, path, false, e.index, true};
    stop_set_ = true;  // a stop removes it from its making on
    stop_folder_ = folder;
    stop_name_ = name;
    stop_file_ = file;
    return true;
}

files::FileSystem::Lock MemoryFiles::lock_existing(files::FolderHandle folder, const std::string& name,
                                                   FileHandle& file) {
    step();
    std::string prefix;
    if (!prefix_of(folder, prefix)) return Lock::Missing;
    const Entry* e = entry(prefix + name);
    if (e == nullptr) return Lock::Missing;
    const bool locked = std::any_of(open_.begin(), open_.end(),
                                    [&](const auto& o) { return o.second.locked && o.second.index == e->index; });
    // InUse when the name is not a regular file, belongs to someone else, is marked held, is
    // locked by another open, or has more than one name.
    if (e->kind != Kind::File || e->owner != caller_id || e->held || locked || links_of(prefix + name) != 1)
        return Lock::InUse;
    file = next_handle_++;
    open_[file] = Open{e->data, prefix + name, false, e->index, true};
    return Lock::Taken;
}

std::size_t MemoryFiles::write_at(FileHandle file, std::int64_t offset, const std::uint8_t* data, std::size_t size) {
    step();
    const Open& o = open_file(file);
    if (o.input || offset < 0) throw EInOutError::system(9);
    const auto at = static_cast<std::size_t>(offset);
    // The file grows to cover the write, gaps included, and every write reports its full size.
    if (o.data->size() < at + size) o.data->resize(at + size);
    if (size > 0) std::memcpy(o.data->data() + at, data, size);
    return size;
}

void MemoryFiles::set_permissions(FileHandle file, std::uint32_t permissions) {
    step();
    // Dropped silently when the open file has no name left.
    if (Entry* e = entry_of(open_file(file))) e->permissions = permissions;
}

bool MemoryFiles::set_owner(FileHandle file, std::uint32_t owner, std::uint32_t group) {
    step();
    Entry* e = entry_of(open_file(file));
    if (e == nullptr) return true;
    // As chown(2): root gives anything; others keep their own user and give only a group of theirs.
    const bool own_group = std::find(caller_groups.begin(), caller_groups.end(), group) != caller_groups.end();
    // Example: caller 1000 in groups {1000, 27} may call set_owner(KEEP, 27) but gets false from
    // set_owner(0, KEEP). With no name left, it returns true and changes nothing.
    if (caller_id != 0 && ((owner != KEEP && owner != caller_id) || (group != KEEP && !own_group))) return false;
    if (owner != KEEP) e->owner = owner;
    if (group != KEEP) e->group = group;
    return true;
}

void MemoryFiles::set_access_list(FileHandle file, const std::string& list) {
    step();
    if (Entry* e = entry_of(open_file(file))) e->access_list = list;
}

std::int64_t MemoryFiles::copy_range(FileHandle from, std::int64_t from_offset, FileHandle to, std::int64_t to_offset,
                                     std::int64_t size) {
    step();
    const Open& in = open_file(from);
    const Open& out = open_file(to);
    // A start past the source's end copies nothing. Otherwise the count is clipped to what
    // remains, and the destination grows to fit.
    if (static_cast<std::uint64_t>(from_offset) >= in.data->size()) return 0;
    const auto n = static_cast<std::size_t>(
        std::min<std::int64_t>(size, static_cast<std::int64_t>(in.data->size()) - from_offset));
    const auto at = static_cast<std::size_t>(to_offset);
    if (out.data->size() < at + n) out.data->resize(at + n);
    std::memcpy(out.data->data() + at, in.data->data() + from_offset, n);
    return static_cast<std::int64_t>(n);
}

void MemoryFiles::reserve(FileHandle file, std::int64_t size) {
    step();
    open_file(file);
    // Records the largest request only. The data does not grow.
    largest_reservation = std::max(largest_reservation, size);
}

void MemoryFiles::flush(FileHandle file) {
    step();
    // Only checks that the handle is open.
    open_file(file);
}

void MemoryFiles::close(FileHandle file) {
    step();
    // Copied because erase() would destroy the record still used below.
    const Open o = open_file(file);
    open_.erase(file);
    if (stop_set_ && file == stop_file_) stop_set_ = false;
    // Only the first input close ever applies the change. changed is set from the chosen change
    // even when the name no longer leads anywhere.
    if (o.input && !probed_) {  // the probe's close: the input may change now, before the run
        probed_ = true;
        changed = change != Change::None;
        const auto it = entries.find(followed(o.path));
        if (it != entries.end() && change == Change::Vanish) entries.erase(it);
        if (it != entries.end() && change == Change::Shrink) {
            // The entry gets a new buffer, so handles still open on the old one, and hard links
            // sharing it, keep the old bytes. shrink_to = 10 cuts 100 bytes to 10 and leaves 4
            // bytes as 4.
            auto shrunk = std::make_shared<Bytes>(*it->second.data);
            shrunk->resize(std::min(shrunk->size(), shrink_to));
            it->second.data = shrunk;
        }
    }
}

void MemoryFiles::replace(FileHandle file, files::FolderHandle folder, const std::string& from, const std::string& to) {
    step();
    const Open& o = open_file(file);
    std::string prefix;
    if (!prefix_of(folder, prefix)) throw EInOutError(EInOutError::FILE_NOT_FOUND);
    const auto it = entries.find(prefix + from);
    // from must still name this very file, checked by index, or the call throws.
    if (it == entries.end() || it->second.index != o.index) throw EInOutError(EInOutError::FILE_NOT_FOUND);
    const Entry moved = it->second;
    entries.erase(it);
    entries[prefix + to] = moved;  // a link at to is replaced itself, as rename(2) does
    if (stop_set_ && file == stop_file_) stop_set_ = false;
}

void MemoryFiles::remove_open(FileHandle file, files::FolderHandle folder, const std::string& name) {
    step();
    const Open& o = open_file(file);
    std::string prefix;
    if (!prefix_of(folder, prefix)) throw EInOutError(EInOutError::FILE_NOT_FOUND);
    const auto it = entries.find(prefix + name);
    // Like replace: the name must still lead to this open file.
    if (it == entries.end() || it->second.index != o.index) throw EInOutError(EInOutError::FILE_NOT_FOUND);
    entries.erase(it);
    if (stop_set_ && file == stop_file_) stop_set_ = false;
}

bool MemoryFiles::hold_for_flush(files::FolderHandle folder, files::FolderHandle& flushable) {
    step();
    const Held held = held_folder(folder);
    std::string prefix;
    if (!prefix_of(folder, prefix)) throw EInOutError(EInOutError::FILE_NOT_FOUND);
    // As open(2) of the folder for reading: root reads every folder, others by its bits.
    const Entry* e = entry(prefix.size() > 1 ? prefix.substr(0, prefix.size() - 1) : prefix);
    if (e != nullptr && caller_id != 0 && !allows(*e, 0400)) return false;
    const std::intptr_t handle = next_folder_++;
    // The new handle keeps the folder's index and path, and is the only kind flush() accepts.
    held_[handle] = Held{held.index, held.path, true};
    flushable = static_cast<files::FolderHandle>(handle);
    return true;
}

void MemoryFiles::flush(files::FolderHandle folder) {
    step();
    // A folder held on the way only is no open folder that can be flushed (O_PATH: EBADF).
    if (!held_folder(folder).flushable) throw EInOutError::system(9);
}

void MemoryConsole::write_line(const std::string& line) {
    // fail_line counts the lines already written: with 2, the first two are kept and the third
    // throws without being stored. A count no size reaches, such as -1, never fails.
    if (static_cast<int>(lines.size()) == fail_line) throw EInOutError::system(32);
    lines.push_back(line);
}

}  // namespace test_support
