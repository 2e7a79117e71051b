// The new release's tree beside the bundle: its folder, and what it must hold before it may take
// the bundle's place.
#pragma once

#include <expected>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include "platform/folder_moves.h"
#include "platform/unique_fd.h"

// The helper that runs with rights the member lacks, and the program it restarts, in a bundle.
inline constexpr std::string_view swap_helper_file = "libexec/tracknest-swap";
inline constexpr std::string_view bundle_executable = "bin/tracknest-desktop";

// The folders beside a bundle named `bundle_name` that an install makes: the new tree, and the
// backup folder of an exchange done by two moves.
std::string fresh_prefix(std::string_view bundle_name);
inline constexpr std::size_t fresh_suffix_size = 6;

// A new tree's folder beside the bundle, owner-only and locked for as long as this lives, so that
// a sweep leaves it alone. It and its backup folder go on every way out, except a backup that
// still holds the only copy of the old bundle.
class NewTree {
public:
    static std::expected<std::unique_ptr<NewTree>, platform::MoveError> make(const platform::UniqueFd& parent,
                                                                             std::string_view bundle_name);
    NewTree(const NewTree&) = delete;
    NewTree& operator=(const NewTree&) = delete;
    ~NewTree() { remove(); }

    const std::string& name() const { return m_name; }
    const platform::UniqueFd& folder() const { return m_folder; }

    // Unpacks the package file into the folder and checks that the tree holds the marker, the
    // executable at `executable` (relative; empty: not checked) and the swap helper, then syncs it.
    std::expected<void, std::string> fill(const platform::UniqueFd& package, const std::filesystem::path& executable);

    void remove() noexcept;
    void keep_backup() { m_keep_backup = true; }

private:
    NewTree(const platform::UniqueFd& parent, std::string name) : m_parent(parent), m_name(std::move(name)) {}
    const platform::UniqueFd& m_parent;
    std::string m_name;
    platform::UniqueFd m_folder;
    bool m_keep_backup = false;
};
