// Writing a tree of files under one root folder that nothing written can lead out of.
#pragma once

#include <chrono>
#include <cstddef>
#include <expected>
#include <filesystem>
#include <span>
#include <string>
#include <system_error>
#include <utility>

#include "platform/unique_fd.h"

namespace platform {

// One new regular file being written.
class TreeFile {
public:
    explicit TreeFile(UniqueFd fd) : m_fd(std::move(fd)) {}
    std::expected<void, std::error_code> write(std::span<const std::byte> bytes);
    // Gives the file its modification time, forces it to stable storage and closes it.
    std::expected<void, std::error_code> finish(std::chrono::system_clock::time_point modified);

private:
    UniqueFd m_fd;
};

// Paths given to the writer are relative, without "." or ".." parts; every folder on the way is
// opened without following symbolic links, so a link written earlier can never redirect a later
// entry. Missing folders on the way are created.
class TreeWriter {
public:
    static std::expected<TreeWriter, std::error_code> open(const std::filesystem::path& root);
    // Writes below a folder already open.
    static TreeWriter adopt(UniqueFd root) { return TreeWriter(std::move(root)); }

    // An existing folder is fine; anything else already there is an error.
    std::expected<void, std::error_code> make_folder(const std::filesystem::path& relative, unsigned mode);
    // Exclusive: an existing entry of that name is an error.
    std::expected<TreeFile, std::error_code> make_file(const std::filesystem::path& relative, unsigned mode);
    std::expected<void, std::error_code> make_symlink(const std::filesystem::path& relative, const std::string& target);
    // Whether a regular file (not a link to one) lies at that path.
    bool has_regular_file(const std::filesystem::path& relative) const;
    // Whether that regular file is one its owner may run.
    bool has_program(const std::filesystem::path& relative) const;

    // Forces everything written under the root to stable storage.
    std::expected<void, std::error_code> sync();

private:
    explicit TreeWriter(UniqueFd root) : m_root(std::move(root)) {}
    std::expected<UniqueFd, std::error_code> open_parent(const std::filesystem::path& relative, bool create) const;
    UniqueFd m_root;
};

}  // namespace platform
