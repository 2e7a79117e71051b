// api, auth_api, ensure_generation: the frame of every request to the service's REST interface.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string_view>

#include <nlohmann/json.hpp>

#include "failure/failure.h"
#include "state/data.h"

// POST of the body to the service base URL joined with path (no leading slash); a bearer token
// only when one is given. A null body goes out as {}. The JSON value of a 2xx answer, or its
// Failure.
Result<nlohmann::json> api(Data& data, std::string_view path, const nlohmann::json& body,
                           std::optional<std::string_view> token);

// Whether an answer, though a success, says the member's access is gone; the caller knows.
using EndsAccess = std::function<bool(const nlohmann::json&)>;

// api with the stored session token; refuses an answer that arrives after the session changed,
// and advances the generation on a 401 or 403, or on an answer `ends_access` names.
Result<nlohmann::json> auth_api(Data& data, std::string_view path, const nlohmann::json& body,
                                const EndsAccess& ends_access = nullptr);

// 409 "La sesión o el acceso ha cambiado." when the generation is no longer the one given.
Result<void> ensure_generation(const Data& data, std::uint64_t generation);
