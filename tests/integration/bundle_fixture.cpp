/*
 * Describes a bundle as a list of entries and turns that list into either a folder on disk or a
 * gzip tar held in memory. The same list can feed both, so a test can compare an unpacked package
 * with the tree it should equal. Snapshots reduce a folder to a map of strings, which makes that
 * comparison a plain equality. The packer also accepts hard links, devices and fifos, which the
 * disk writer rejects by throwing. Errors surface as exceptions, apart from those during clean-up.
 */
#include "integration/bundle_fixture.h"

#include <archive.h>
#include <archive_entry.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <memory>
#include <sstream>
#include <stdexcept>

#include "platform/unnamed_file.h"

namespace fs = std::filesystem;
using Kind = TreeEntry::Kind;

std::vector<TreeEntry> release_tree(const std::string& version, std::size_t padding) {
    std::vector<TreeEntry> tree = {
        {".tracknest-bundle", Kind::File, "bundle " + version + "\n"},
        {"bin", Kind::Folder, "", 0755},
        {"bin/tracknest-desktop", Kind::File, "#!/bin/sh\necho " + version + "\n", 0755},
        {"libexec", Kind::Folder, "", 0755},
        {"libexec/tracknest-swap", Kind::File, "#!/bin/sh\nexit 3\n", 0755},
        {"lib", Kind::Folder, "", 0755},
        {"lib/libtn.so.1", Kind::File, "library " + version, 0644},
        {"lib/libtn.so", Kind::Link, "libtn.so.1"},
        {"share/notes/" + version + ".txt", Kind::File, "notes of " + version},
        {"bin/share", Kind::Link, "../share"},
    };
    if (padding > 0) {
        std::string bytes(padding, '\0');
        // A repeatable pattern that depends on the length of the version text. For "1.2.3", of
        // length 5, it starts 5, 136, 11, the last being 267 cut to eight bits.
        for (std::size_t i = 0; i < padding; ++i) bytes[i] = static_cast<char>((i * 131 + version.size()) & 0xff);
        tree.push_back({"share/data.bin", Kind::File, std::move(bytes)});
    }
    return tree;
}

void write_tree(const fs::path& root, const std::vector<TreeEntry>& entries) {
    fs::create_directories(root);
    for (const auto& e : entries) {
        auto where = root / e.path;
        // Parents are created here because an entry's folder need not be listed: share/notes has
        // no entry of its own.
        fs::create_directories(where.parent_path());
        switch (e.kind) {
        case Kind::Folder:
            fs::create_directories(where);
            break;
        case Kind::File:
            std::ofstream(where, std::ios::binary) << e.data;
            break;
        case Kind::Link:
            // Links skip the permissions step below, which follows links and would change the
            // target, or fail if the target is not there yet. Creating a link throws if the name
            // is already taken.
            fs::create_symlink(e.data, where);
            continue;
        default:
            throw std::logic_error("write_tree: only files, folders and links");
        }
        // Set explicitly after creation, so the process's umask does not affect the result.
        fs::permissions(where, static_cast<fs::perms>(e.mode));
    }
}

std::string make_package(const std::vector<TreeEntry>& entries, const std::string& top) {
    std::string out;
    std::unique_ptr<archive, decltype(&archive_write_free)> a(archive_write_new(), &archive_write_free);
    archive_write_add_filter_gzip(a.get());
    archive_write_set_format_pax_restricted(a.get());
    // The lambda captures nothing so that it can convert to the C callback libarchive expects; the
    // output string reaches it as the client data. Returning the full length reports that
    // everything was taken.
    auto append = [](archive*, void* out, const void* buffer, size_t length) -> la_ssize_t {
        static_cast<std::string*>(out)->append(static_cast<const char*>(buffer), length);
        return static_cast<la_ssize_t>(length);
    };
    if (archive_write_open(a.get(), &out, nullptr, append, nullptr) != ARCHIVE_OK)
        throw std::runtime_error(archive_error_string(a.get()));
    auto add = [&](const TreeEntry& e) {
        std::unique_ptr<archive_entry, decltype(&archive_entry_free)> entry(archive_entry_new(), &archive_entry_free);
        auto path = top.empty() ? e.path : top + "/" + e.path;
        archive_entry_set_pathname(entry.get(), path.c_str());
        archive_entry_set_perm(entry.get(), e.mode);
        // A fixed time keeps the entry headers independent of when the test runs.
        archive_entry_set_mtime(entry.get(), 1'700'000'000, 0);
        switch (e.kind) {
        case Kind::File:
            archive_entry_set_filetype(entry.get(), AE_IFREG);
            // A tar header precedes the data and states its size, so the size must be set before
            // the header is written.
            archive_entry_set_size(entry.get(), static_cast<la_int64_t>(e.data.size()));
            break;
        case Kind::Folder: archive_entry_set_filetype(entry.get(), AE_IFDIR); break;
        case Kind::Link:
            archive_entry_set_filetype(entry.get(), AE_IFLNK);
            archive_entry_set_symlink(entry.get(), e.data.c_str());
            break;
        case Kind::HardLink:
            archive_entry_set_filetype(entry.get(), AE_IFREG);
            // A hard link names another entry of the archive, so its target needs the same prefix
            // as the paths. A symbolic link's target is read relative to the link and stays as
            // given.
            archive_entry_set_hardlink(entry.get(), (top.empty() ? e.data : top + "/" + e.data).c_str());
            break;
        case Kind::CharDevice:
            archive_entry_set_filetype(entry.get(), AE_IFCHR);
            archive_entry_set_rdev(entry.get(), makedev(1, 3));
            break;
        case Kind::Fifo: archive_entry_set_filetype(entry.get(), AE_IFIFO); break;
        }
        if (archive_write_header(a.get(), entry.get()) != ARCHIVE_OK)
            throw std::runtime_error(archive_error_string(a.get()));
        if (e.kind == Kind::File && !e.data.empty())
            archive_write_data(a.get(), e.data.data(), e.data.size());
    };
    // The empty path gives the top folder its own entry, "tracknest-desktop/" by default.
    if (!top.empty()) add({"", Kind::Folder, "", 0755});
    for (const auto& e : entries) add(e);
    // Closing writes the end of the archive and flushes the compressor into `out`, so it has to
    // happen before `out` is returned.
    archive_write_close(a.get());
    return out;
}

Snapshot snapshot(const fs::path& root) {
    Snapshot shot;
    // The link itself is tested, not its target. A missing root gives an empty snapshot instead of
    // an exception.
    if (!fs::exists(fs::symlink_status(root))) return shot;
    for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
        // Read without following links, so a link is recorded as a link. The iterator does not
        // descend into linked folders either.
        auto status = it->symlink_status();
        std::ostringstream item;
        item << static_cast<int>(status.type()) << ' ' << std::oct << static_cast<unsigned>(status.permissions())
             << ' ';
        if (fs::is_symlink(status)) {
            item << fs::read_symlink(it->path()).string();
        } else if (fs::is_regular_file(status)) {
            std::ifstream in(it->path(), std::ios::binary);
            item << std::string(std::istreambuf_iterator<char>(in), {});
        }
        shot[fs::relative(it->path(), root).string()] = item.str();
    }
    return shot;
}

std::vector<std::string> names_in(const fs::path& folder) {
    std::vector<std::string> names;
    // Directory order is unspecified, hence the sort before returning.
    for (const auto& e : fs::directory_iterator(folder)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

ScratchFolder::ScratchFolder() {
    std::string name = (fs::temp_directory_path() / "tn-install-XXXXXX").string();
    // mkdtemp replaces the X characters in place and creates the folder, so it needs a writable
    // string that is kept afterwards.
    if (::mkdtemp(name.data()) == nullptr) throw std::runtime_error("mkdtemp");
    m_path = name;
}

ScratchFolder::~ScratchFolder() {
    std::error_code error;
    // The overload with an error code is used because an exception must not leave a destructor.
    fs::remove_all(m_path, error);
}

platform::UniqueFd package_file(const std::string& bytes) {
    auto file = platform::make_unnamed_file(fs::temp_directory_path());
    if (!file || !platform::append(*file, std::as_bytes(std::span(bytes.data(), bytes.size()))))
        throw std::runtime_error("cannot write the package file");
    // The descriptor is moved out of the result, and the caller then owns the file.
    return std::move(*file);
}
