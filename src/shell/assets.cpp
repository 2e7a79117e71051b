/*
 * Unpacks the Brotli-compressed page files into a map keyed by path, giving up at the first that
 * fails.
 */
#include "shell/assets.h"

#include <brotli/decode.h>

std::expected<PageFiles, std::string> unpack_page(
    std::span<const EmbeddedAsset> assets) {
    PageFiles files;
    for (const auto& asset : assets) {
        std::string body(asset.plain_size, '\0');
        // Goes in as the buffer's capacity and comes back as the bytes written, so a short result
        // is caught too.
        std::size_t size = body.size();
        auto* out = reinterpret_cast<std::uint8_t*>(body.data());
        if (BrotliDecoderDecompress(asset.packed.size(), asset.packed.data(), &size, out) != BROTLI_DECODER_RESULT_SUCCESS ||
            size != asset.plain_size)
            return std::unexpected("embedded file " + std::string(asset.path) + " does not decode");
        files.emplace(asset.path, PageFile{std::string(asset.content_type), std::move(body)});
    }
    return files;
}
