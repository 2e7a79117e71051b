/*
 * Sets up the service's starting data and makes the tokens and session answers built on it. reset
 * refills the shared State with the sample accounts and catalog, drops what requests and tests
 * have added, and wakes waiting answers. issue_token records a random token against an account
 * name, and session_object turns an account record into JSON.
 */
#include "state.h"

#include <stdexcept>

#include <openssl/rand.h>

namespace {

std::map<std::string, Account> default_accounts() {
    using nlohmann::json;
    // Dates at midday UTC so that the calendar date reads the same in every time zone.
    return {
        {"ana", Account{1042, "Ana Morales", true, true,
                        json::array({{{"name", "Pool Pro Anual"}, {"expires_at", "2030-06-30T12:00:00Z"}}}),
                        "2030-01-15T12:00:00Z"}},
        {"beto", Account{1187, "Beto Ramírez", true, false,
                         json::array({{{"name", "Audio Mensual"}, {"expires_at", "2029-11-30T12:00:00Z"}},
                                      {{"name", "Prueba Video"}, {"expires_at", "2029-12-31T12:00:00Z"}}}),
                         "2029-12-01T12:00:00Z"}},
        {"caro", Account{1230, "Carolina Núñez", false, false,
                         json::array({{{"name", "Pool Básico Mensual"}, {"expires_at", "2024-03-31T12:00:00Z"}}}),
                         "2030-01-15T12:00:00Z"}},
    };
}

}  // namespace

void reset(State& state) {
    state.accounts = default_accounts();
    state.catalog = default_catalog();
    // Appends to the catalog, so it must follow the line that replaces it; the other way round the
    // demo files would be lost.
    add_media(state);
    state.tokens.clear();
    state.pairings.clear();
    state.scenarios.clear();
    state.release.reset();
    state.hosted.clear();
    state.log = nlohmann::json::array();
    // Waiters compare this with the value they saw at the start, so the notify alone would not
    // release them.
    ++state.epoch;
    state.wake.notify_all();
}

std::string random_hex(std::size_t bytes) {
    std::vector<unsigned char> raw(bytes);
    if (RAND_bytes(raw.data(), static_cast<int>(raw.size())) != 1) throw std::runtime_error("RAND_bytes failed");
    static constexpr char digits[] = "0123456789abcdef";
    std::string text;
    text.reserve(bytes * 2);
    for (unsigned char byte : raw) {
        // High half first: 0x3f becomes "3f".
        text += digits[byte >> 4];
        text += digits[byte & 15];
    }
    return text;
}

std::string issue_token(State& state, const std::string& account) {
    // 32 bytes give 64 digits, so a token is 68 characters with its prefix.
    std::string token = "tn1_" + random_hex(32);
    state.tokens[token] = account;
    return token;
}

nlohmann::json session_object(const Account& account) {
    return {
        {"user", {{"id", account.id}, {"name", account.name}}},
        {"access_allowed", account.access_allowed},
        {"memberships", account.memberships},
        {"session_expires_at", account.session_expires_at},
        {"media_filters", account.media_filters},
    };
}
