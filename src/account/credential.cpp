#include "account/credential.h"

#include "config/config.h"
#include "state/data.h"

std::expected<std::unique_ptr<platform::CredentialEntry>, platform::CredentialError> credential(
    platform::CredentialStore& store) {
    return store.open(config::identifier, "session");
}

std::optional<std::string> load_token(platform::CredentialStore& store) {
    auto entry = credential(store);
    if (!entry) return std::nullopt;
    auto password = (*entry)->read();
    if (!password || !*password || !is_valid_token(**password)) return std::nullopt;
    return std::move(**password);
}
