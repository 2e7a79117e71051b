// The update package unpacker under libFuzzer: package bytes in, the tree written to a scratch
// folder. Whatever the bytes, nothing lands outside the folder, no link in it leads out of it, and
// nothing in it is a device, a FIFO or a socket; a refused package is the caller's to remove.
#include <sys/stat.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <span>
#include <string>

#include "fuzz_check.h"
#include "platform/tree_writer.h"
#include "platform/unnamed_file.h"
#include "updates/unpack.h"

namespace fs = std::filesystem;

namespace {

// One scratch place per process: `tree` is unpacked into, `outside` beside it must stay empty.
struct Scratch {
    fs::path root, tree, outside;
    Scratch() {
        std::string pattern = (fs::temp_directory_path() / "tn-unpack-fuzz-XXXXXX").string();
        FUZZ_CHECK(::mkdtemp(pattern.data()) != nullptr, "no scratch folder");
        root = pattern;
        tree = root / "tree";
        outside = root / "outside";
        fs::create_directory(outside);
    }
};

// Where a link at `link` (relative to the tree) points, lexically; empty when above the tree.
bool lands_inside(const fs::path& link, const fs::path& target) {
    if (target.is_absolute()) return false;
    int depth = 0;
    for (const auto& part : link.parent_path() / target) {
        if (part == "..") {
            if (--depth < 0) return false;
        } else if (part != "." && !part.empty()) {
            ++depth;
        }
    }
    return true;
}

void check_tree(const fs::path& tree) {
    for (auto it = fs::recursive_directory_iterator(tree); it != fs::recursive_directory_iterator(); ++it) {
        struct stat st{};
        FUZZ_CHECK(::lstat(it->path().c_str(), &st) == 0, "an entry vanished");
        auto relative = it->path().lexically_relative(tree);
        FUZZ_CHECK(S_ISREG(st.st_mode) || S_ISDIR(st.st_mode) || S_ISLNK(st.st_mode),
                   "not a file, folder or link: " + relative.string());
        FUZZ_CHECK((st.st_mode & (S_ISUID | S_ISGID)) == 0, "set-id bit on " + relative.string());
        if (S_ISLNK(st.st_mode)) {
            FUZZ_CHECK(lands_inside(relative, fs::read_symlink(it->path())), "link leads outside: " + relative.string());
        }
        if (S_ISREG(st.st_mode)) FUZZ_CHECK(st.st_nlink == 1, "hard link: " + relative.string());
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static Scratch scratch;
    fs::create_directory(scratch.tree);
    {
        // Held as the updater holds a downloaded package: in an unnamed file, read by position.
        auto package = platform::make_unnamed_file(scratch.root);
        FUZZ_CHECK(package && platform::append(*package, std::as_bytes(std::span(data, size))),
                   "cannot hold the package");
        auto writer = platform::TreeWriter::open(scratch.tree);
        FUZZ_CHECK(writer.has_value(), "cannot open the scratch tree");
        (void)unpack_package_file(*package, *writer);
    }
    check_tree(scratch.tree);
    FUZZ_CHECK(fs::is_empty(scratch.outside), "something was written beside the tree");
    std::size_t beside = 0;
    for (const auto& entry : fs::directory_iterator(scratch.root)) beside += entry.path() != scratch.tree;
    FUZZ_CHECK(beside == 1, "something was written beside the tree");
    fs::remove_all(scratch.tree);
    return 0;
}
