// "pair/start" opens a request that the member approves in the browser; "pair/exchange" turns
// the approved request into a token, once.
#include "pairing.h"

#include <openssl/rand.h>

namespace {

constexpr int life_seconds = 600;
constexpr int poll_seconds = 5;

// Eight random bytes make a code such as "KDRM-4071": the first four choose letters, the last four
// choose digits.
std::string verification_code() {
    // Letters and digits that cannot be mistaken for one another when read aloud.
    static constexpr char letters[] = "ABCDEFGHJKLMNPQRSTUVWXYZ";
    unsigned char raw[8];
    RAND_bytes(raw, sizeof raw);
    std::string code;
    // sizeof also counts the terminating null, so subtracting one leaves the 24 letters; a byte of
    // 27 gives index 3, the letter D.
    for (int i = 0; i < 4; ++i) code += letters[raw[i] % (sizeof letters - 1)];
    code += '-';
    for (int i = 4; i < 8; ++i) code += static_cast<char>('0' + raw[i] % 10);
    return code;
}

// Returns null both for a missing member and for one that is not a string, so callers need one
// check. The pointer refers into body and is valid only while body lives.
const nlohmann::json* text_member(const nlohmann::json& body, const char* name) {
    auto found = body.find(name);
    return found != body.end() && found->is_string() ? &*found : nullptr;
}

}  // namespace

std::expected<void, Answer> approve(State& state, const std::string& request_id, const std::string& account) {
    if (!state.accounts.contains(account)) return std::unexpected(error_answer(400, "Cuenta desconocida."));
    auto found = state.pairings.find(request_id);
    if (found == state.pairings.end()) return std::unexpected(error_answer(404, "Solicitud no encontrada."));
    Pairing& pairing = found->second;
    if (pairing.consumed) return std::unexpected(error_answer(410, "La solicitud ya fue utilizada."));
    if (Clock::now() >= pairing.expires) return std::unexpected(error_answer(410, "La solicitud ha caducado."));
    // Approval issues no token; it only names the account that pair_exchange will issue one for.
    // Approving again before the exchange replaces the account.
    pairing.approved_by = account;
    return {};
}

std::optional<std::string> request_for_key(const State& state, const std::string& key) {
    // Pairings are keyed by request id, so finding one by its approval key takes a scan. An empty
    // key matches nothing.
    for (const auto& [id, pairing] : state.pairings)
        if (!key.empty() && pairing.approval_key == key) return id;
    return std::nullopt;
}

std::optional<std::string> latest_pending(const State& state) {
    const std::pair<const std::string, Pairing>* latest = nullptr;
    for (const auto& entry : state.pairings) {
        const Pairing& p = entry.second;
        if (p.consumed || p.approved_by || Clock::now() >= p.expires) continue;
        // Request ids are random and say nothing about age; the serial given out by pair_start
        // decides which request is the latest.
        if (!latest || p.serial > latest->second.serial) latest = &entry;
    }
    if (!latest) return std::nullopt;
    return latest->first;
}

Answer pair_start(State& state, const Call& call) {
    auto body = json_body(call);
    if (!body) return body.error();
    const auto* device = text_member(*body, "device");
    if (!device || device->get<std::string>().empty()) return error_answer(400, "Dispositivo inválido.");

    // The body is checked before the lock is taken. From here the new entry is filled in under the
    // lock, so no other holder of it finds a pairing without its secrets or expiry.
    std::scoped_lock lock(state.mutex);
    const std::string request_id = random_hex(16);
    Pairing& pairing = state.pairings[request_id];
    pairing.serial = state.next_serial++;
    pairing.pair_secret = random_hex(32);
    pairing.approval_key = random_hex(16);
    pairing.verification_code = verification_code();
    pairing.device = device->get<std::string>();
    pairing.expires = Clock::now() + std::chrono::seconds(life_seconds);
    // The link carries approval_key, not pair_secret: the browser can approve the request, but
    // collecting the token takes the secret returned here to the device.
    return json_answer(200, {
                                {"verification_url", call.origin + "/tn-desktop/approve?key=" + pairing.approval_key},
                                {"request_id", request_id},
                                {"pair_secret", pairing.pair_secret},
                                {"expires_in", life_seconds},
                                {"poll_interval", poll_seconds},
                                {"verification_code", pairing.verification_code},
                            });
}

Answer pair_exchange(State& state, const Call& call) {
    auto body = json_body(call);
    if (!body) return body.error();
    const auto* secret = text_member(*body, "pair_secret");
    const auto* request_id = text_member(*body, "request_id");
    if (!secret || !request_id) return error_answer(400, "Solicitud inválida.");

    std::scoped_lock lock(state.mutex);
    auto found = state.pairings.find(request_id->get<std::string>());
    if (found == state.pairings.end()) return error_answer(404, "Solicitud no encontrada.");
    Pairing& pairing = found->second;
    // The secret is compared before the state is looked at, so a caller who knows just the id is
    // not told whether the request is approved, used or expired.
    if (pairing.pair_secret != secret->get<std::string>()) return error_answer(403, "Secreto de emparejamiento no válido.");
    if (pairing.consumed) return error_answer(410, "La solicitud ya fue utilizada.");
    if (Clock::now() >= pairing.expires) return error_answer(410, "La solicitud ha caducado.");
    // Waiting is a normal 200 answer that changes nothing, so the device can ask again. Expiry is
    // tested first, so an approval not collected within the 600 seconds ends in 410.
    if (!pairing.approved_by) return json_answer(200, {{"state", "pending"}});
    // Marked as used under the same lock that checked it, so of two simultaneous exchanges one
    // gets the token and the other gets 410.
    pairing.consumed = true;
    return json_answer(200, {{"state", "authorized"}, {"access_token", issue_token(state, *pairing.approved_by)}});
}
