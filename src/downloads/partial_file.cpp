/*
 * Creates, reopens, writes and removes the hidden files that hold unfinished queue downloads. A
 * PartialFile comes from create_in or open and holds a write handle, the file's identity and a
 * byte count that start_over and append change only after the file operation succeeded. Reopening
 * and removal go by identity as well as path, so another file that has taken the name is left
 * alone.
 */
#include "downloads/partial_file.h"

namespace {

constexpr std::string_view prefix = ".tracknest-q";
constexpr std::string_view suffix = ".part";

}  // namespace

// Checks the length and both ends, 12 + 6 + 5 = 23 bytes, but not which characters the middle six
// are.
bool PartialFile::is_queue_part(const std::filesystem::path& file) {
    const std::string name = file.filename().string();
    return name.size() == prefix.size() + 6 + suffix.size() && name.starts_with(prefix) && name.ends_with(suffix);
}

std::expected<PartialFile, std::error_code> PartialFile::create_in(const std::filesystem::path& folder) {
    for (int attempt = 0; attempt < 100; ++attempt) {
        auto file = folder / (std::string(prefix) + platform::random_alnum(6) + std::string(suffix));
        auto created = platform::create_exclusive(file);
        if (!created) {
            // Only a name already in use is worth another random one; other errors end the
            // attempts at once.
            if (created.error() == std::errc::file_exists) continue;
            return std::unexpected(created.error());
        }
        auto id = platform::file_id(*created);
        auto write = platform::reopen_same(file, *created);
        if (!id || !write) {
            // The file exists by now, so it must go before the error is returned, or it would stay
            // behind as a stray.
            platform::remove_if_same(file, *created);
            return std::unexpected(!id ? id.error() : write.error());
        }
        return PartialFile(std::move(file), std::move(*write), *id, 0);
    }
    return std::unexpected(std::make_error_code(std::errc::file_exists));
}

std::expected<PartialFile, std::error_code> PartialFile::open(const std::filesystem::path& file,
                                                              const platform::FileId& id) {
    auto write = platform::open_same(file, id);
    if (!write) return std::unexpected(write.error());
    auto size = platform::file_size(*write);
    if (!size) return std::unexpected(size.error());
    // Cutting at the current size loses nothing; it is done so that writing goes on at the end.
    if (auto at_end = platform::truncate_at(*write, *size); !at_end) return std::unexpected(at_end.error());
    return PartialFile(file, std::move(*write), id, *size);
}

std::expected<void, std::error_code> PartialFile::start_over() {
    if (auto cut = platform::truncate_at(m_write, 0); !cut) return cut;
    m_size = 0;
    return {};
}

std::expected<void, std::error_code> PartialFile::append(std::string_view chunk) {
    if (auto written = platform::write_all(m_write, chunk); !written) return written;
    m_size += chunk.size();
    return {};
}

std::expected<void, std::error_code> PartialFile::sync() { return platform::full_sync(m_write); }

void PartialFile::close() { (void)m_write.close(); }

void remove_partial(const std::filesystem::path& file, const platform::FileId& id) {
    auto named = platform::file_id(file);
    std::error_code ignored;
    if (named && *named == id) std::filesystem::remove(file, ignored);
}
