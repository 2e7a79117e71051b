#include "account/credential.h"

#include "config/config.h"
#include "state/data.h"

std::expected<std::unique_ptr<platform::CredentialEntry>, platform::CredentialError> credential(
    platform::CredentialStore& store) {
    return store.open(config::identifier, "session");
}

std::optional<std::string> load_token(platform::CredentialStore& store, std::chrono::milliseconds limit) {
    const auto start = std::chrono::steady_clock::now();
    auto entry = credential(store);
    if (!entry) return std::nullopt;
    // Opening and reading share the one limit, so a slow provider and a locked keyring together
    // still cannot make it longer.
    const auto left = limit - std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
    auto password = (*entry)->read(left);
    if (!password || !*password || !is_valid_token(**password)) return std::nullopt;
    return std::move(**password);
}
