// The page files carried inside the binary, Brotli-compressed, and their decompressed form.
#pragma once

#include <cstddef>
#include <expected>
#include <map>
#include <span>
#include <string>
#include <string_view>

struct EmbeddedAsset {
    std::string_view path;  // "/index.html"
    std::string_view content_type;
    std::size_t plain_size;
    std::span<const unsigned char> packed;
};

std::span<const EmbeddedAsset> embedded_assets();

struct PageFile {
    std::string content_type;
    std::string body;
};

using PageFiles = std::map<std::string, PageFile, std::less<>>;

// Every embedded file decompressed once; fails when one does not decode to its recorded size.
std::expected<PageFiles, std::string> unpack_page(
    std::span<const EmbeddedAsset> assets);
