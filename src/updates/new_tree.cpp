#include "updates/new_tree.h"

#include "updates/bundle.h"
#include "updates/unpack.h"

std::string fresh_prefix(std::string_view bundle_name) { return "." + std::string(bundle_name) + ".new-"; }

std::expected<void, std::string> fill_new_tree(const platform::UniqueFd& package, platform::TreeWriter& writer,
                                               const std::filesystem::path& executable) {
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
