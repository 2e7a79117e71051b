#include "downloads/temp_file.h"

#include <cstring>

namespace {

// Small writes: a large one makes the kernel zero and fill many fresh page-cache pages in one
// go, which cost more than the extra system calls.
constexpr std::size_t buffer_size = 16 * 1024;

}  // namespace

std::filesystem::path numbered_name(const std::filesystem::path& folder, const std::string& name, int n) {
    return folder / (n == 0 ? name : std::to_string(n) + "_" + name);
}

std::expected<std::filesystem::path, SaveFailure> move_to_free_name(const std::filesystem::path& from,
                                                                   const std::filesystem::path& folder,
                                                                   const std::string& name) {
    for (int n = 0; n <= numbered_names; ++n) {
        auto target = numbered_name(folder, name, n);
        switch (platform::move_no_replace(from, target)) {
        case platform::Move::Done: return target;
        case platform::Move::Taken: continue;
        case platform::Move::Failed: return std::unexpected(SaveFailure::MoveFailed);
        }
    }
    return std::unexpected(SaveFailure::AllNamesTaken);
}

std::expected<TempFile, std::error_code> TempFile::create_in(const std::filesystem::path& folder, PartFiles& parts) {
    // A name stays taken only by a file that is there: a few tries always find a free one,
    // unless the random source itself fails.
    for (int attempt = 0; attempt < 100; ++attempt) {
        auto file = folder / (".tracknest-" + platform::random_alnum(6) + ".part");
        // This error is a placeholder that the lambda overwrites. A refusal by PartFiles shows in
        // `open`, a failed creation in `created`.
        std::expected<platform::UniqueFd, std::error_code> created = std::unexpected(std::error_code());
        const bool open = parts.add_made(file, [&] {
            created = platform::create_exclusive(file);
            return created.has_value();
        });
        if (!open) return std::unexpected(std::make_error_code(std::errc::operation_canceled));
        if (created) return TempFile(file, std::move(*created), parts);
        // Only a taken name is worth another draw; an error such as a missing folder would come
        // back on each try.
        if (created.error() != std::errc::file_exists) return std::unexpected(created.error());
    }
    return std::unexpected(std::make_error_code(std::errc::file_exists));
}

// The source is marked saved and loses its path, so its destructor leaves the file to the new
// owner.
TempFile::TempFile(TempFile&& other) noexcept
    : m_path(std::move(other.m_path)),
      m_created(std::move(other.m_created)),
      m_write(std::move(other.m_write)),
      m_buffer(std::move(other.m_buffer)),
      m_buffered(std::exchange(other.m_buffered, 0)),
      m_parts(other.m_parts),
      m_saved(std::exchange(other.m_saved, true)) {
    other.m_path.clear();
}

TempFile::~TempFile() {
    if (m_saved || m_path.empty()) return;
    // Only our own file goes: if something else took the name meanwhile, it stays.
    platform::remove_if_same(m_path, m_created);
    m_parts->forget(m_path);
}

std::expected<void, std::error_code> TempFile::reopen() {
    auto opened = platform::reopen_same(m_path, m_created);
    if (!opened) return std::unexpected(opened.error());
    m_write = std::move(*opened);
    // The bytes stay uninitialised, since only those below m_buffered are read.
    m_buffer = std::make_unique_for_overwrite<char[]>(buffer_size);
    return {};
}

std::expected<void, std::error_code> TempFile::append(std::string_view chunk) {
    // With 200 KiB pending, a 56 KiB chunk fills the buffer exactly and waits; one byte more
    // flushes first, which keeps the order of the bytes.
    if (m_buffered + chunk.size() <= buffer_size) {
        std::memcpy(m_buffer.get() + m_buffered, chunk.data(), chunk.size());
        m_buffered += chunk.size();
        return {};
    }
    if (auto flushed = flush(); !flushed) return flushed;
    // A chunk as large as the buffer gains nothing from a copy.
    if (chunk.size() >= buffer_size) return platform::write_all(m_write, chunk);
    std::memcpy(m_buffer.get(), chunk.data(), chunk.size());
    m_buffered = chunk.size();
    return {};
}

std::expected<void, std::error_code> TempFile::flush() {
    if (m_buffered == 0) return {};
    // The count drops before the write, so bytes of a failed write are not sent again. A second
    // flush would then report success, so the first error must be heeded.
    const std::size_t pending = std::exchange(m_buffered, 0);
    return platform::write_all(m_write, {m_buffer.get(), pending});
}

// Bytes still in the buffer are not covered, so flush comes first.
std::expected<void, std::error_code> TempFile::sync() { return platform::full_sync(m_write); }

void TempFile::close() {
    // Data already on stable storage does not depend on how the descriptor closes.
    (void)m_write.close();
    m_buffer.reset();
}

std::expected<std::filesystem::path, SaveFailure> TempFile::save_as(const std::string& name) {
    const auto folder = m_path.parent_path();
    std::expected<std::filesystem::path, SaveFailure> outcome = std::unexpected(SaveFailure::AllNamesTaken);
    const bool ran = m_parts->unless_quitting([&] {
        outcome = move_to_free_name(m_path, folder, name);
        m_saved = outcome.has_value();
    });
    if (!ran) return std::unexpected(SaveFailure::Quitting);
    if (m_saved) m_parts->forget(m_path);
    return outcome;
}
