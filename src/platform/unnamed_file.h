// Unnamed temporary files: bytes held on disk that no other process can open by a name, read
// back by position.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <span>
#include <system_error>

#include "platform/unique_fd.h"

namespace platform {

// A new owner-only file in `folder` that has no name (or loses it at once where the file system
// cannot make unnamed files).
std::expected<UniqueFd, std::error_code> make_unnamed_file(const std::filesystem::path& folder);
std::expected<UniqueFd, std::error_code> make_unnamed_file_in(const UniqueFd& folder);

// Up to `into.size()` bytes from `offset`; 0 at the end of the file.
std::expected<std::size_t, std::error_code> read_at(const UniqueFd& file, std::span<std::byte> into,
                                                    std::uint64_t offset);

// Up to `into.size()` bytes from the current position of a stream; 0 at its end.
std::expected<std::size_t, std::error_code> read_some(const UniqueFd& stream, std::span<std::byte> into);

// Appends all bytes at the file's end.
std::expected<void, std::error_code> append(const UniqueFd& file, std::span<const std::byte> bytes);

std::expected<std::uint64_t, std::error_code> size_of(const UniqueFd& file);

}  // namespace platform
