// Small bundle trees for the installer tests: written straight to disk, packed as gzip tar
// packages with libarchive, and read back as snapshots for byte-for-byte comparison.
#pragma once

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "platform/unique_fd.h"

struct TreeEntry {
    enum class Kind { File, Folder, Link, HardLink, CharDevice, Fifo };
    std::string path;
    Kind kind = Kind::File;
    std::string data;  // a file's bytes, or a link's target
    unsigned mode = 0644;
};

// A release's tree: the marker, an executable script printing `version`, a stand-in swap helper,
// a library with its link, a relative link to a folder and, when `padding` is given, a file of that many bytes.
std::vector<TreeEntry> release_tree(const std::string& version, std::size_t padding = 0);

// Writes the entries below `root` (created when missing); only files, folders and links.
void write_tree(const std::filesystem::path& root, const std::vector<TreeEntry>& entries);

// A gzip tar of the entries, each path prefixed by `top` and a slash (none when `top` is empty).
std::string make_package(const std::vector<TreeEntry>& entries, const std::string& top = "tracknest-desktop");

// Every entry below `root` by relative path: its type, permission bits and bytes or link target.
using Snapshot = std::map<std::string, std::string>;
Snapshot snapshot(const std::filesystem::path& root);

// The names of the entries directly in `folder`.
std::vector<std::string> names_in(const std::filesystem::path& folder);

// An unnamed file holding the bytes, as the updater holds a downloaded package.
platform::UniqueFd package_file(const std::string& bytes);

// A fresh folder under the system's temporary folder, removed on destruction.
class ScratchFolder {
public:
    ScratchFolder();
    ~ScratchFolder();
    ScratchFolder(const ScratchFolder&) = delete;
    ScratchFolder& operator=(const ScratchFolder&) = delete;
    const std::filesystem::path& path() const { return m_path; }

private:
    std::filesystem::path m_path;
};
