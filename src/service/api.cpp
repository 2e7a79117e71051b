#include "service/api.h"

#include <string>

#include "service/answer.h"
#include "service/http_client.h"
#include "failure/try.h"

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

Result<nlohmann::json> auth_api(Data& data, std::string_view path, const nlohmann::json& body,
                                const EndsAccess& ends_access) {
    auto ticket = data.session.ticket();
    if (!ticket) return std::unexpected(fail(401, "Inicia sesión."));

    // No lock is held for the exchange: a network wait never holds up other commands.
    auto result = api(data, path, body, ticket->token);

    const bool lost = result ? ends_access && ends_access(*result)
                             : result.error().status == 401 || result.error().status == 403;
    TRY(data.session.settle(*ticket, lost));
    return result;
}

Result<void> ensure_generation(const Data& data, std::uint64_t generation) { return data.session.still(generation); }
