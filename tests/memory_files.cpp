#include "memory_files.h"

#include <algorithm>
#include <cstring>

namespace test_support {

using models::EInOutError;
using models::FileHandle;
using models::FileStatus;

void MemoryFiles::put(const std::string& path, const Bytes& bytes, bool read_only) {
    Entry entry;
    *entry.data = bytes;
    entry.read_only = read_only;
    entry.index = next_index_++;
    entries[path] = entry;
}

const Bytes* MemoryFiles::bytes_of(const std::string& path) const {
    const auto it = entries.find(path);
    return it == entries.end() || it->second.directory ? nullptr : it->second.data.get();
}

bool MemoryFiles::fails(Op op, std::uint64_t amount) {
    auto& done = done_[static_cast<int>(op)];
    const bool now = !fault_happened && fault.op == op && done >= fault.after;
    done += amount > 0 ? amount : 1;
    if (now) fault_happened = true;
    return now;
}

void MemoryFiles::raise() const {
    switch (fault.code) {
        case EInOutError::FILE_NOT_FOUND:
        case EInOutError::INVALID_FILENAME:
        case EInOutError::TOO_MANY_OPEN_FILES:
        case EInOutError::ACCESS_DENIED:
        case EInOutError::DISK_FULL: throw EInOutError(fault.code);
        default: throw EInOutError::system(fault.code);
    }
}

MemoryFiles::Open& MemoryFiles::open_file(FileHandle file) {
    const auto it = open_.find(file);
    if (it == open_.end()) throw EInOutError::system(9);  // as a closed descriptor would say
    return it->second;
}

FileStatus MemoryFiles::status(const std::string& path) {
    FileStatus s;
    if (path.empty() || path == "." || path.back() == '/') {
        s.kind = FileStatus::Kind::Directory;
        return s;
    }
    const auto it = entries.find(path);
    if (it == entries.end()) return s;
    s.kind = it->second.directory ? FileStatus::Kind::Directory : FileStatus::Kind::Regular;
    s.read_only = it->second.read_only;
    s.permissions = it->second.permissions;
    s.volume = 1;
    s.index = it->second.index;
    s.size = static_cast<std::int64_t>(it->second.data->size());
    return s;
}

FileStatus MemoryFiles::status(FileHandle file) {
    if (fails(Op::InputStatus)) raise();
    const Open& o = open_file(file);
    FileStatus s;
    s.kind = FileStatus::Kind::Regular;
    s.volume = 1;
    s.index = o.index;
    s.size = static_cast<std::int64_t>(o.data->size());
    return s;
}

FileHandle MemoryFiles::open_input(const std::string& path) {
    if (fails(Op::OpenInput)) raise();
    const auto it = entries.find(path);
    if (it == entries.end()) throw EInOutError(EInOutError::FILE_NOT_FOUND);
    if (it->second.directory) throw EInOutError(EInOutError::ACCESS_DENIED);
    const FileHandle handle = next_handle_++;
    open_[handle] = Open{it->second.data, path, true, it->second.index};
    return handle;
}

std::size_t MemoryFiles::read_at(FileHandle file, std::int64_t offset, std::uint8_t* data, std::size_t size) {
    const Open& o = open_file(file);
    if (offset < 0) throw EInOutError::system(22);
    if (size > 0 && fails(Op::Read, size)) {
        if (fault.code == 0) return 0;
        raise();
    }
    if (static_cast<std::uint64_t>(offset) >= o.data->size()) return 0;
    const std::size_t n = std::min(size, o.data->size() - static_cast<std::size_t>(offset));
    if (n > 0) std::memcpy(data, o.data->data() + offset, n);
    return n;
}

bool MemoryFiles::create_new(const std::string& path, std::uint32_t permissions, FileHandle& file) {
    if (fails(Op::Create)) raise();
    if (entries.count(path) != 0) return false;
    Entry entry;
    entry.permissions = permissions;
    entry.index = next_index_++;
    entries[path] = entry;
    file = next_handle_++;
    open_[file] = Open{entry.data, path, false, entry.index};
    return true;
}

std::size_t MemoryFiles::write_at(FileHandle file, std::int64_t offset, const std::uint8_t* data, std::size_t size) {
    const Open& o = open_file(file);
    if (o.input || offset < 0) throw EInOutError::system(9);
    if (size > 0 && fails(Op::Write, size)) {
        if (fault.code == 0) return 0;
        raise();
    }
    const auto at = static_cast<std::size_t>(offset);
    if (o.data->size() < at + size) o.data->resize(at + size);
    if (size > 0) std::memcpy(o.data->data() + at, data, size);
    return size;
}

void MemoryFiles::set_permissions(FileHandle file, std::uint32_t permissions) {
    if (fails(Op::SetPermissions)) raise();
    const Open& o = open_file(file);
    const auto it = entries.find(o.path);
    if (it != entries.end()) it->second.permissions = permissions;
}

std::int64_t MemoryFiles::copy_range(FileHandle from, std::int64_t from_offset, FileHandle to, std::int64_t to_offset,
                                     std::int64_t size) {
    if (refuse_copies) return COPY_REFUSED;
    const Open& in = open_file(from);
    const Open& out = open_file(to);
    if (fails(Op::Copy, static_cast<std::uint64_t>(size))) {
        if (fault.code == 0) return 0;
        raise();
    }
    if (static_cast<std::uint64_t>(from_offset) >= in.data->size()) return 0;
    const auto n = static_cast<std::size_t>(
        std::min<std::int64_t>(size, static_cast<std::int64_t>(in.data->size()) - from_offset));
    const auto at = static_cast<std::size_t>(to_offset);
    if (out.data->size() < at + n) out.data->resize(at + n);
    std::memcpy(out.data->data() + at, in.data->data() + from_offset, n);
    return static_cast<std::int64_t>(n);
}

void MemoryFiles::reserve(FileHandle file, std::int64_t) {
    if (fails(Op::Reserve)) raise();
    open_file(file);
}

void MemoryFiles::flush(FileHandle file) {
    if (fails(Op::Flush)) raise();
    open_file(file);
}

void MemoryFiles::close(FileHandle file) {
    const Open o = open_file(file);
    open_.erase(file);
    if (o.input && !probed_) {  // the probe's close: the input may change now, before the run
        probed_ = true;
        changed = change != Change::None;
        const auto it = entries.find(o.path);
        if (it != entries.end() && change == Change::Vanish) entries.erase(it);
        if (it != entries.end() && change == Change::Shrink) {
            auto shrunk = std::make_shared<Bytes>(*it->second.data);
            shrunk->resize(std::min(shrunk->size(), shrink_to));
            it->second.data = shrunk;
        }
    }
    if (fails(Op::Close)) raise();
}

void MemoryFiles::replace(const std::string& from, const std::string& to) {
    if (fails(Op::Replace)) raise();
    const auto it = entries.find(from);
    if (it == entries.end()) throw EInOutError(EInOutError::FILE_NOT_FOUND);
    const Entry moved = it->second;
    entries.erase(it);
    entries[to] = moved;
}

void MemoryFiles::remove(const std::string& path) {
    if (fails(Op::Remove)) raise();
    if (entries.erase(path) == 0) throw EInOutError(EInOutError::FILE_NOT_FOUND);
}

void MemoryFiles::flush_folder_of(const std::string&) {
    if (fails(Op::FlushFolder)) raise();
}

std::vector<std::string> MemoryFiles::names_beginning(const std::string& prefix) {
    if (fails(Op::Names)) raise();
    std::vector<std::string> names;
    for (const auto& [name, entry] : entries)
        if (name.compare(0, prefix.size(), prefix) == 0) names.push_back(name);
    return names;
}

void MemoryConsole::write_line(const std::string& line) {
    if (static_cast<int>(lines.size()) == fail_line) throw EInOutError::system(32);
    lines.push_back(line);
}

}  // namespace test_support
