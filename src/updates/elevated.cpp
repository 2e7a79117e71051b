#include "updates/elevated.h"

#include <array>
#include <charconv>
#include <optional>
#include <string>

#include "platform/executable.h"
#include "platform/folder_at.h"
#include "platform/system_log.h"
#include "platform/unnamed_file.h"
#include "updates/bundle.h"
#include "updates/exchange.h"
#include "updates/minisign.h"
#include "updates/new_tree.h"
#include "updates/semver.h"
#include "updates/sweep.h"

namespace fs = std::filesystem;
using platform::EntryInfo;
using platform::UniqueFd;

namespace {

constexpr std::string_view program = "tracknest-swap";

std::optional<unsigned long> user_id(const char* text) {
    if (text == nullptr || *text == '\0') return std::nullopt;
    std::string_view s(text);
    unsigned long value = 0;
    auto [end, error] = std::from_chars(s.data(), s.data() + s.size(), value);
    if (error != std::errc() || end != s.data() + s.size()) return std::nullopt;
    return value;
}

int refuse(std::string_view why) {
    platform::log_notice(program, std::string("refused: ") + std::string(why));
    return Refused;
}

// The bundle the running helper lies in, opened without following any link, and its parent.
struct OwnBundle {
    UniqueFd parent;
    std::string name;
    EntryInfo info;
    fs::path path;
};

std::optional<OwnBundle> own_bundle() {
    auto exe = platform::running_executable();
    auto identity = platform::running_executable_identity();
    if (!exe || !identity || exe->parent_path().filename() != "libexec") return std::nullopt;
    auto bundle = exe->parent_path().parent_path();
    if (!bundle.has_filename() || bundle.parent_path() == bundle) return std::nullopt;
    auto parent = platform::open_folder_nofollow(bundle.parent_path());
    if (!parent) return std::nullopt;
    std::string name = bundle.filename().native();
    auto root = platform::open_child_folder(*parent, name);
    if (!root) return std::nullopt;
    auto info = platform::info_of(*root);
    if (!info) return std::nullopt;
    auto marker = platform::entry_info(*root, bundle_marker);
    if (!marker || marker->type != EntryInfo::Type::Regular) return std::nullopt;
    // The helper found there must be this very file, or the path has changed under it.
    auto libexec = platform::open_child_folder(*root, "libexec");
    if (!libexec) return std::nullopt;
    auto helper = platform::entry_info(*libexec, fs::path(swap_helper_file).filename().native());
    if (!helper || helper->device != identity->device || helper->inode != identity->inode) return std::nullopt;
    return OwnBundle{std::move(*parent), std::move(name), *info, std::move(bundle)};
}

// Whether only the helper's own user may rename what lies in the folder: every step after the
// bundle's check goes by names in it, which must still mean what they meant then.
bool renames_only_mine(const UniqueFd& folder) {
    auto info = platform::info_of(folder);
    if (!info || info->owner != platform::effective_user()) return false;
    return (info->mode & 022) == 0 || (info->mode & 01000) != 0;
}

// Copies the stream into a file of the helper's own, so nothing the caller still holds can change
// the bytes between their check and their use.
std::optional<UniqueFd> copy_package(const UniqueFd& input, const UniqueFd& folder, std::uint64_t cap) {
    auto copy = platform::make_unnamed_file_in(folder);
    if (!copy) return std::nullopt;
    std::array<std::byte, 1 << 16> block;
    std::uint64_t total = 0;
    for (;;) {
        auto n = platform::read_some(input, block);
        if (!n) return std::nullopt;
        if (*n == 0) break;
        total += *n;
        if (total > cap) return std::nullopt;
        if (!platform::append(*copy, std::span(block.data(), *n))) return std::nullopt;
    }
    return std::move(*copy);
}

}  // namespace

int run_swap(const SwapRequest& request) {
    auto caller = user_id(request.caller);
    if (!caller) return refuse("not run through the elevation tool");
    auto bundle = own_bundle();
    if (!bundle) return refuse("not inside an updatable bundle");
    if (!renames_only_mine(bundle->parent)) return refuse("others may rename what lies beside the bundle");
    // The caller's text reaches the log only once it is known to be a version.
    auto wanted = parse_tagged_semver(request.version), running = parse_tagged_semver(request.running_version);
    platform::log_notice(program, "update of " + bundle->path.string() + " to " +
                                      (wanted ? wanted->text() : std::string("an unreadable version")) +
                                      " asked by uid " + std::to_string(*caller));
    sweep_stale_folders(bundle->parent, bundle->name);

    // A signed older release is still not one to go back to.
    if (!wanted || !running || precedence(*running, *wanted) != std::strong_ordering::less) return refuse("not a newer release");

    auto tree = NewTree::make(bundle->parent, bundle->name);
    if (!tree) return tree.error() == platform::MoveError::NoRights ? NoRights : Failed;
    const auto& fresh = (*tree)->folder();

    auto package = copy_package(request.package, fresh, request.cap);
    if (!package) return refuse("package unreadable or too large");
    if (!minisign::verify_file(request.pubkey, request.signature, *package, request.version))
        return refuse("signature check failed");
    // The caller's version is all the newer-release check above rests on: only a signed one counts.
    auto signature = minisign::decode_signature(request.signature);
    if (!signature || !minisign::named_version(signature->trusted_comment)) return refuse("the signature names no version");
    if (auto filled = (*tree)->fill(*package, bundle_executable); !filled) return refuse(filled.error());
    if (!platform::own_tree(fresh, bundle->info.owner, bundle->info.group)) return Failed;
    if (request.before_exchange) request.before_exchange((*tree)->name());
    // Open to others only now, with nothing left to check.
    if (!platform::set_mode(fresh, bundle->info.mode) || !platform::sync_open(fresh)) return Failed;

    auto moves = platform::folder_moves_in(bundle->parent);
    auto old = exchange_bundle(*moves, bundle->name, (*tree)->name());
    if (!old) {
        if (old.error() == ExchangeError::KeptBackup) {
            (*tree)->keep_backup();
            return KeptBackup;
        }
        return old.error() == ExchangeError::NoRights ? NoRights : Failed;
    }
    // The new names must be on the disk before the old tree goes, or a crash could leave neither.
    (void)platform::sync_open(bundle->parent);
    (void)platform::touch_at(bundle->parent, bundle->name);
    platform::remove_tree_at(bundle->parent, old->native());
    platform::log_notice(program, "updated " + bundle->path.string() + " to " + std::string(request.version));
    return Swapped;
}
