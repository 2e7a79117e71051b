#include "updates/new_tree.h"

#include "platform/folder_at.h"
#include "platform/tree_writer.h"
#include "updates/bundle.h"
#include "updates/exchange.h"
#include "updates/unpack.h"

std::string fresh_prefix(std::string_view bundle_name) { return "." + std::string(bundle_name) + ".new-"; }

std::expected<std::unique_ptr<NewTree>, platform::MoveError> NewTree::make(const platform::UniqueFd& parent,
                                                                           std::string_view bundle_name) {
    auto name = platform::make_temp_folder_at(parent, fresh_prefix(bundle_name), 0700);
    if (!name) return std::unexpected(name.error());
    std::unique_ptr<NewTree> tree(new NewTree(parent, std::move(*name)));
    auto folder = platform::open_child_folder(parent, tree->m_name);
    if (!folder || !platform::try_lock(*folder)) return std::unexpected(platform::MoveError::Failed);
    tree->m_folder = std::move(*folder);
    return tree;
}

std::expected<void, std::string> NewTree::fill(const platform::UniqueFd& package, const std::filesystem::path& executable) {
    auto root = platform::open_child_folder(m_parent, m_name);
    if (!root) return std::unexpected("cannot open the new tree");
    auto writer = platform::TreeWriter::adopt(std::move(*root));
    if (auto unpacked = unpack_package_file(package, writer); !unpacked) return unpacked;
    // A tree without the marker would no longer be updatable, one without the executable could
    // not be restarted, one without the helper could not be updated with rights again: each would
    // leave the member worse off than the old release.
    if (!writer.has_regular_file(bundle_marker)) return std::unexpected("no marker");
    if (!executable.empty() && !writer.has_program(executable)) return std::unexpected("no executable");
    if (!writer.has_program(swap_helper_file)) return std::unexpected("no swap helper");
    if (!writer.sync()) return std::unexpected("sync failed");
    return {};
}

void NewTree::remove() noexcept {
    if (m_name.empty()) return;
    platform::remove_tree_at(m_parent, m_name);
    // Where others may make folders beside the bundle, one of the backup's name need not be ours.
    auto backup = backup_path(m_name).native();
    auto info = platform::entry_info(m_parent, backup);
    if (!m_keep_backup && info && info->owner == platform::effective_user()) platform::remove_tree_at(m_parent, backup);
    m_name.clear();
}
