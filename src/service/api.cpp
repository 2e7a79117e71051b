#include "service/api.h"

#include <mutex>
#include <string>

#include "service/answer.h"
#include "service/http_client.h"
#include "base/json_member.h"

Result<nlohmann::json> api(Data& data, std::string_view path, const nlohmann::json& body,
                           std::optional<std::string_view> token) {
    if (!data.api_client) return std::unexpected(net());
    HttpClient& client = *data.api_client;
    // `{}` in C++ builds null, yet every endpoint takes an object. Invalid UTF-8 is replaced
    // rather than thrown on.
    std::string json = body.is_null()
        ? "{}"
        : body.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    auto answer = client.post_json(client.base_url() + std::string(path), json, token);
    if (!answer) return std::unexpected(std::move(answer).error());
    return settle_answer(*answer);
}

Result<nlohmann::json> auth_api(Data& data, std::string_view path, const nlohmann::json& body) {
    std::string token;
    std::uint64_t generation = 0;
    {
        std::lock_guard lock(data.token_lock);
        if (!data.token) return std::unexpected(fail(401, "Inicia sesión."));
        token = *data.token;
        generation = data.generation.load();
    }

    // The lock is let go for the exchange: a network wait never holds up other commands.
    auto result = api(data, path, body, token);

    // Checks and advance happen under the token lock, so they are one step with respect to any
    // session change, which takes the same lock to replace the token and advance the generation.
    std::lock_guard lock(data.token_lock);
    if (data.generation.load() != generation)
        return std::unexpected(fail(409, "La sesión o el acceso ha cambiado."));
    if (!data.token || *data.token != token)
        return std::unexpected(fail(409, "La sesión ha cambiado."));
    if (!result) {
        if (result.error().status == 401 || result.error().status == 403) ++data.generation;
    } else if (path == "session" && !is_true_member(*result, "access_allowed")) {
        ++data.generation;
    }
    return result;
}

Result<void> ensure_generation(const Data& data, std::uint64_t generation) {
    if (data.generation.load() != generation)
        return std::unexpected(fail(409, "La sesión o el acceso ha cambiado."));
    return {};
}
