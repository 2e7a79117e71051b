/*
 * Checks a search before it is sent, and turns a file's checked link into JSON text; failures from
 * the calls below pass through unchanged.
 */
#include "library/search.h"

#include <string>

#include "failure/try.h"
#include "library/file_url.h"
#include "service/api.h"

namespace {

constexpr std::size_t max_query_bytes = 400;
constexpr std::uint32_t max_offset = 1000;

bool is_media(std::string_view media) { return media == "all" || media == "audio" || media == "video"; }

}  // namespace

Result<nlohmann::json> search(Data& data, std::string_view q, std::string_view media, std::uint32_t offset) {
    // Size counts bytes, so 200 "ñ" reach the limit of 400, which is still accepted, as is an
    // empty query.
    if (offset > max_offset || q.size() > max_query_bytes || !is_media(media))
        return std::unexpected(fail(400, "Búsqueda inválida."));
    return auth_api(data, "search", {{"media", std::string(media)}, {"offset", offset}, {"q", std::string(q)}});
}

Result<nlohmann::json> media_url(Data& data, std::string_view id) {
    return TRY(file_url(data, id)).href();
}
