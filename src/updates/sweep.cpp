#include "updates/sweep.h"

#include <optional>

#include "platform/folder_at.h"
#include "updates/new_tree.h"

namespace {

bool all_alnum(std::string_view text) {
    for (char c : text)
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'))) return false;
    return true;
}

// The random part of a folder an install made for this bundle, or empty.
std::string_view random_part(std::string_view name, std::string_view prefix) {
    if (!name.starts_with(prefix)) return {};
    name.remove_prefix(prefix.size());
    if (name.ends_with(".old")) name.remove_suffix(4);
    if (name.size() != fresh_suffix_size || !all_alnum(name)) return {};
    return name;
}

// The folder, locked for as long as the answer is kept: an install that has just made it then
// fails its own lock instead of filling a tree that is being removed. None while an install holds
// it, or when it is gone.
std::optional<platform::UniqueFd> take(const platform::UniqueFd& parent, std::string_view name) {
    auto folder = platform::open_child_folder(parent, name);
    if (!folder || !platform::try_lock(*folder)) return std::nullopt;
    return std::move(*folder);
}

}  // namespace

void sweep_stale_folders(const platform::UniqueFd& parent, std::string_view bundle_name) {
    // Without the bundle an exchange by two moves is halfway: its backup is the only old tree.
    auto bundle = platform::entry_info(parent, bundle_name);
    if (!bundle || bundle->type != platform::EntryInfo::Type::Folder) return;
    auto names = platform::names_in(parent);
    if (!names) return;
    auto prefix = fresh_prefix(bundle_name);
    auto me = platform::effective_user();
    for (const auto& name : *names) {
        auto part = random_part(name, prefix);
        if (part.empty()) continue;
        auto info = platform::entry_info(parent, name);
        if (!info || info->type != platform::EntryInfo::Type::Folder || info->owner != me) continue;
        // Kept while an install holds its new tree: for a backup, the old bundle halfway through
        // an exchange.
        auto fresh = prefix + std::string(part);
        auto taken = take(parent, fresh);
        if (!taken && platform::entry_info(parent, fresh)) continue;
        platform::remove_tree_at(parent, name);
    }
}

void sweep_stale_folders(const std::filesystem::path& bundle) {
    if (!bundle.is_absolute() || !bundle.has_filename()) return;
    auto parent = platform::open_folder_nofollow(bundle.parent_path());
    if (!parent) return;
    sweep_stale_folders(*parent, bundle.filename().native());
}
