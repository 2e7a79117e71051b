// "search" and "media_url": one page of the pool's results, and a link to play a file.
#pragma once

#include <cstdint>
#include <string_view>

#include <nlohmann/json.hpp>

#include "failure/failure.h"
#include "state/data.h"

// The service's answer unchanged; 400 "Búsqueda inválida." with no request when q is over 400
// bytes, media is not "all", "audio" or "video", or offset is over 1000.
Result<nlohmann::json> search(Data& data, std::string_view q, std::string_view media, std::uint32_t offset);

// The file's link as text, in the parser's normalised form.
Result<nlohmann::json> media_url(Data& data, std::string_view id);
