/*
 * Unpacks a gzip-compressed tar through libarchive into a TreeWriter. unpack_package_file opens
 * the archive over a callback that reads the package file block by block, and unpack_opened then
 * takes the entries in order: bundle_path turns each archived name into a place below the bundle's
 * root, and write_entry makes the folder, file or link there. The first entry that is refused ends
 * the run with a short text for the reason, and nothing here undoes the entries written before it.
 */
#include "updates/unpack.h"

#include <archive.h>
#include <archive_entry.h>

#include <algorithm>
#include <cerrno>
#include <array>
#include <chrono>
#include <memory>
#include <vector>

#include "platform/unnamed_file.h"

namespace fs = std::filesystem;

namespace {

using Archive = std::unique_ptr<archive, decltype(&archive_read_free)>;

std::vector<std::string_view> parts_of(std::string_view path) {
    std::vector<std::string_view> parts;
    while (!path.empty()) {
        auto slash = path.find('/');
        auto part = path.substr(0, slash);
        if (!part.empty()) parts.push_back(part);
        if (slash == std::string_view::npos) break;
        path.remove_prefix(slash + 1);
    }
    return parts;
}

std::expected<void, std::string> copy_data(archive* in, platform::TreeFile& file) {
    la_int64_t written = 0;
    for (;;) {
        const void* block = nullptr;
        size_t size = 0;
        la_int64_t offset = 0;
        int status = archive_read_data_block(in, &block, &size, &offset);
        if (status == ARCHIVE_EOF) return {};
        if (status != ARCHIVE_OK) return std::unexpected("damaged archive data");
        // A sparse entry skips ahead; the gap reads as zeros.
        static constexpr std::array<std::byte, 4096> zeros{};
        // With 0 bytes written and a block at offset 10000, the loop writes 4096, 4096 and 1808
        // zeros before the block, so `written` stays the position in the file.
        while (written < offset) {
            auto n = static_cast<std::size_t>(std::min<la_int64_t>(offset - written, zeros.size()));
            if (!file.write(std::span(zeros.data(), n))) return std::unexpected("write failed");
            written += static_cast<la_int64_t>(n);
        }
        if (!file.write(std::span(static_cast<const std::byte*>(block), size))) return std::unexpected("write failed");
        written += static_cast<la_int64_t>(size);
    }
}

std::chrono::system_clock::time_point modified_of(archive_entry* entry) {
    if (!archive_entry_mtime_is_set(entry)) return std::chrono::system_clock::now();
    return std::chrono::system_clock::time_point(
        std::chrono::duration_cast<std::chrono::system_clock::duration>(
            std::chrono::seconds(archive_entry_mtime(entry)) + std::chrono::nanoseconds(archive_entry_mtime_nsec(entry))));
}

std::expected<void, std::string> write_entry(archive* in, archive_entry* entry, const fs::path& where,
                                             platform::TreeWriter& out) {
    // libarchive marks a hard link by its target's name and not by a file type of its own, so the
    // switch below would not notice it.
    if (archive_entry_hardlink(entry) != nullptr) return std::unexpected("hard link");
    unsigned mode = archive_entry_perm(entry);
    switch (archive_entry_filetype(entry)) {
    case AE_IFDIR:
        if (!out.make_folder(where, mode)) return std::unexpected("cannot create folder");
        return {};
    case AE_IFREG: {
        auto file = out.make_file(where, mode);
        if (!file) return std::unexpected("cannot create file");
        if (auto copied = copy_data(in, *file); !copied) return copied;
        if (!file->finish(modified_of(entry))) return std::unexpected("write failed");
        return {};
    }
    case AE_IFLNK: {
        const char* target = archive_entry_symlink(entry);
        if (target == nullptr || !link_stays_inside(where, target)) return std::unexpected("link leads outside");
        if (!out.make_symlink(where, target)) return std::unexpected("cannot create link");
        return {};
    }
    default:
        return std::unexpected("not a file, folder or link");
    }
}

}  // namespace

// Drops the archive's one top folder: "app/bin/x" sets `top` to "app" and gives "bin/x", and each
// later name must lie under "app" too. "app/" and "./" give the empty path, the bundle's root
// itself. `top` is the caller's: it must start empty and be kept for the whole archive.
std::expected<fs::path, std::string> bundle_path(std::string_view archived, std::string& top) {
    if (archived.empty()) return std::unexpected("empty path");
    if (archived.starts_with('/')) return std::unexpected("absolute path");
    // "./" parts are what `tar -C dir .` writes: they name no folder of their own.
    std::vector<std::string_view> parts;
    for (auto part : parts_of(archived)) {
        if (part == "..") return std::unexpected("parent reference");
        if (part != ".") parts.push_back(part);
    }
    if (parts.empty()) return fs::path();
    if (top.empty()) top = parts.front();
    if (parts.front() != top) return std::unexpected("second top folder");
    fs::path where;
    for (std::size_t i = 1; i < parts.size(); ++i) where /= parts[i];
    return where;
}

bool link_stays_inside(const fs::path& where, std::string_view target) {
    if (target.empty() || target.starts_with('/')) return false;
    // How many folders the link lies below the root: for lib/a/x it is 2, so "../../bin/y" climbs
    // to 0 and stays inside, while "../../../y" reaches -1 and is refused.
    auto depth = static_cast<long>(parts_of(where.parent_path().string()).size());
    bool descending = false;
    for (auto part : parts_of(target)) {
        if (part == ".") continue;
        if (part == "..") {
            // A ".." after a name is refused even where it looks harmless, as in "a/../b": if "a"
            // is itself a link, the step up starts from wherever that leads.
            if (descending || --depth < 0) return false;
        } else {
            descending = true;
        }
    }
    return true;
}

namespace {

std::expected<void, std::string> unpack_opened(archive* in, platform::TreeWriter& out) {
    std::string top;
    bool any = false;
    for (;;) {
        archive_entry* entry = nullptr;
        int status = archive_read_next_header(in, &entry);
        if (status == ARCHIVE_EOF) break;
        // A warning still yields a usable header, so it is accepted here; copy_data accepts no
        // warning for the data.
        if (status != ARCHIVE_OK && status != ARCHIVE_WARN) return std::unexpected("damaged archive");
        const char* name = archive_entry_pathname(entry);
        if (name == nullptr) return std::unexpected("entry without a name");
        auto where = bundle_path(name, top);
        if (!where) return std::unexpected(where.error());
        // The writer's own root stands for the top folder, so nothing is made for it and it does
        // not count as content: an archive with nothing else is refused as empty.
        if (where->empty()) {
            if (archive_entry_filetype(entry) != AE_IFDIR) return std::unexpected("top entry is not a folder");
            continue;
        }
        if (auto written = write_entry(in, entry, *where, out); !written) return written;
        any = true;
    }
    if (!any) return std::unexpected("empty package");
    return {};
}

// Reads the package file by position, so that nothing else sharing the descriptor moves it.
struct FileSource {
    const platform::UniqueFd& file;
    std::uint64_t at = 0;
    std::array<std::byte, 1 << 16> block{};
};

// libarchive calls this whenever it needs more input. It goes on reading from source.block until
// the next call, so the block lives in FileSource and not in this function; a count of 0 tells it
// the file has ended, -1 that reading failed.
la_ssize_t read_source(archive* in, void* data, const void** buffer) {
    auto& source = *static_cast<FileSource*>(data);
    auto n = platform::read_at(source.file, source.block, source.at);
    if (!n) {
        archive_set_error(in, EIO, "cannot read the package");
        return -1;
    }
    source.at += *n;
    *buffer = source.block.data();
    return static_cast<la_ssize_t>(*n);
}

}  // namespace

std::expected<void, std::string> unpack_package_file(const platform::UniqueFd& package, platform::TreeWriter& out) {
    Archive in(archive_read_new(), &archive_read_free);
    if (!in) return std::unexpected("no memory");
    archive_read_support_filter_gzip(in.get());
    archive_read_support_format_tar(in.get());
    FileSource source{package};
    // No open or close callback is given, because the descriptor stays the caller's.
    if (archive_read_open(in.get(), &source, nullptr, read_source, nullptr) != ARCHIVE_OK)
        return std::unexpected("not a gzip tar package");
    return unpack_opened(in.get(), out);
}
