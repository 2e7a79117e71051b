/*
 * Pairs this device with the service. A start stores the request and its deadline in the session
 * and opens the approval page; later polls trade the stored secret for a token, which goes to the
 * credential store and then into the session. All three entry points hold the session gate for
 * their whole run, network calls included, so no cancel or new start can slip in between a poll's
 * steps.
 */
#include "account/pairing.h"

#include "account/credential.h"
#include "failure/try.h"
#include "service/api.h"
#include "service/http_client.h"
#include "service/https_url.h"
#include "base/json_member.h"

namespace {

constexpr std::string_view device_label = "Tracknest Desktop (linux)";
constexpr std::uint64_t longest_life = 600;
constexpr std::uint64_t shortest_poll = 5;

// A non-negative integer written without fraction or exponent.
std::optional<std::uint64_t> whole_number(const nlohmann::json* value) {
    if (value == nullptr || !value->is_number_integer()) return std::nullopt;
    // is_number_integer holds for unsigned values too, so they are taken first: read as signed,
    // one above the int64 range would turn negative.
    if (value->is_number_unsigned()) return value->get<std::uint64_t>();
    auto n = value->get<std::int64_t>();
    return n < 0 ? std::nullopt : std::optional<std::uint64_t>(static_cast<std::uint64_t>(n));
}

Result<nlohmann::json> start(Data& data, platform::Opener& opener) {
    auto answer = TRY(api(data, "pair/start", {{"device", device_label}}, std::nullopt));

    const std::string* verification = string_member(answer, "verification_url");
    auto link = TRY(https_url(verification ? *verification : ""));
    // The browser is sent only to a page on the API's own origin, whatever URL the answer names.
    if (link.origin() != data.api_client->origin())  // api answered, so the client is there
        return std::unexpected(fail(0, "Dominio de autorización inesperado."));

    const std::string* request_id = string_member(answer, "request_id");
    const std::string* pair_secret = string_member(answer, "pair_secret");
    if (!request_id || !pair_secret) return std::unexpected(net());

    // A missing, negative or fractional value counts as 600 and a larger one is cut to it: 900
    // gives 600, 120 stays 120.
    auto life = whole_number(json_member(answer, "expires_in")).value_or(longest_life);
    if (life >= longest_life) life = longest_life;
    data.session.begin_pair(
        Pair{*request_id, *pair_secret, std::chrono::steady_clock::now() + std::chrono::seconds(life)});

    // begin_pair has already replaced any earlier request, so a failure here leaves none in
    // progress.
    if (opener.open_and_wait(link.href()) != platform::OpenOutcome::Opened) {
        data.session.end_pair();
        return std::unexpected(fail(0, "No se pudo abrir el navegador."));
    }

    // The service may slow polling but not hasten it: 2 becomes 5, 10 stays 10.
    auto poll = whole_number(json_member(answer, "poll_interval")).value_or(shortest_poll);
    if (poll <= shortest_poll) poll = shortest_poll;
    const auto* code = json_member(answer, "verification_code");
    return nlohmann::json{{"expires_in", life}, {"poll_interval", poll}, {"verification_code", code ? *code : nullptr}};
}

Result<nlohmann::json> poll(Data& data, platform::CredentialStore& store) {
    // A copy, so the pair lock is not held during the network call.
    const auto pair = data.session.pair();
    if (!pair) return std::unexpected(fail(410, "Solicitud finalizada."));
    // An expired request stays: only a new start, a cancel or a logout replaces it.
    if (std::chrono::steady_clock::now() >= pair->deadline) return std::unexpected(fail(410, "Solicitud caducada."));

    auto answer = TRY(api(data, "pair/exchange", {{"pair_secret", pair->pair_secret}, {"request_id", pair->request_id}},
                          std::nullopt));
    // The request stays stored, so the next poll can ask again.
    if (const auto* state = string_member(answer, "state"); state && *state == "pending")
        return nlohmann::json{{"state", "pending"}};

    const std::string* token = string_member(answer, "access_token");
    if (!token || !is_valid_token(*token)) return std::unexpected(fail(0, "Token inválido."));

    // Written before the session changes in memory, and off the token lock: the store may
    // take a while to answer.
    bool remembered = false;
    // A store that fails to open or write only leaves this false; the member is still signed in
    // for this run.
    if (auto entry = credential(store)) remembered = (*entry)->set(*token).has_value();

    data.session.replace_token(*token);
    data.session.end_pair();
    return nlohmann::json{{"remembered", remembered}, {"state", "authorized"}};
}

}  // namespace

Result<nlohmann::json> pair_start(Data& data, platform::Opener& opener) {
    return data.session.with_gate([&] { return start(data, opener); });
}

Result<nlohmann::json> pair_poll(Data& data, platform::CredentialStore& store) {
    return data.session.with_gate([&] { return poll(data, store); });
}

Result<nlohmann::json> pair_cancel(Data& data) {
    return data.session.with_gate([&]() -> Result<nlohmann::json> {
        // Succeeds with a JSON null even when no request is in progress.
        data.session.end_pair();
        return nullptr;
    });
}
