/*
 * OutputTree keeps a handle on the output folder and on every folder made under it, keyed by its
 * path relative to the output, which ends in '/'. A write therefore makes each missing folder
 * inside the one above it, by handle, rather than looking a full path up again. Each folder that
 * can be flushed gets a second handle in flushable_ as soon as it is made, before any file goes
 * into it. Calls run in order: construct, write any number of times, then flush. A name already
 * written is refused before anything is made.
 */
#include "output_tree.h"

namespace port {

using files::FileStatus;
using files::FileSystem;
using files::HeldFolder;
using models::EInOutError;
using models::EInvalidArgument;

namespace {

// The path without the separators that end it, which name no file of their own.
std::string without_trailing_separators(FileSystem& files, std::string path) {
    // A path whose last part is empty ends in a separator, so one is dropped, e.g. "out//" to
    // "out"; the size above 1 keeps a lone separator, which names the root.
    while (path.size() > 1) {
        const FileSystem::PathNames names = files.path_names(path);
        if (names.parts.empty() || !names.parts.back().empty()) break;
        path.pop_back();
    }
    return path;
}

}  // namespace

OutputTree::OutputTree(FileSystem& files, const std::string& path) : files_(files) {
    const std::string named = without_trailing_separators(files, path);
    const FileSystem::PathNames names = files.path_names(named);
    HeldFolder root;
    // "." names the folder the process starts in, which is opened by the empty name rather than
    // made as a folder called ".".
    if (named == "." || (names.parts.size() == 1 && names.parts[0] == ".")) {
        root = HeldFolder(files, files.open_start(std::string()));
    } else {
        files::ResolvedTarget target = files::followed_target(files, named);
        // Made by its own name in the folder that holds it, or entered there as the folder it is.
        root = HeldFolder(files, files.make_folder(target.folder.get(), target.name));
    }
    files::FolderHandle flushable{};
    // The flush handle is taken right after the root is held, so the root is flushed at the end
    // with every folder made under it.
    if (files.hold_for_flush(root.get(), flushable)) flushable_.emplace_back(files, flushable);
    folders_.emplace(std::string(), std::move(root));
}

files::FolderHandle OutputTree::folder_for(const std::string& relative_folder) {
    const auto known = folders_.find(relative_folder);
    if (known != folders_.end()) return known->second.get();
    // The folder above it first, then this one made and held in that one.
    const std::string inner = relative_folder.substr(0, relative_folder.size() - 1);
    const std::size_t slash = inner.find_last_of('/');
    const std::string above = slash == std::string::npos ? std::string() : inner.substr(0, slash + 1);
    const std::string name = slash == std::string::npos ? inner : inner.substr(slash + 1);
    const files::FolderHandle parent = folder_for(above);
    HeldFolder made(files_, files_.make_folder(parent, name));
    files::FolderHandle flushable{};
    if (files_.hold_for_flush(made.get(), flushable)) flushable_.emplace_back(files_, flushable);
    return folders_.emplace(relative_folder, std::move(made)).first->second.get();
}

void OutputTree::write(const std::string& relative, const std::uint8_t* data, std::size_t size) {
    // The name is taken before any folder or file is made, so a second output of the same name
    // changes nothing on disk.
    if (!written_.insert(relative).second)
        throw EInvalidArgument("another output of this port has the name " + relative);
    // "models/e1/ogre.md2" gives folder "models/e1/" and name "ogre.md2"; a name with no '/' goes
    // into the output folder itself, "".
    const std::size_t slash = relative.find_last_of('/');
    const std::string folder = slash == std::string::npos ? std::string() : relative.substr(0, slash + 1);
    const std::string name = slash == std::string::npos ? relative : relative.substr(slash + 1);
    files::OutputFile output(files_, folder_for(folder), name);
    output.reserve(static_cast<std::int64_t>(size));
    output.write_at(0, data, size);
    // Reached only when the reserve and the write did not throw, so a failed write never commits.
    output.commit();
}

void OutputTree::flush() {
    for (const HeldFolder& folder : flushable_) files_.flush(folder.get());
}

}  // namespace port
