// The session token's entry in the credential store, and the token it holds at start-up.
#pragma once

#include <chrono>
#include <expected>
#include <memory>
#include <optional>
#include <string>

#include "platform/credential_store.h"

// Opens the entry whose service is the application identifier and whose account is "session".
std::expected<std::unique_ptr<platform::CredentialEntry>, platform::CredentialError> credential(
    platform::CredentialStore& store);

// How long the start-up load may wait, opening and reading together: a locked store asks for
// its password, and the member may not answer.
inline constexpr std::chrono::milliseconds startup_read_limit{3'000};

// The token an earlier run kept, if the store answers within `limit` and the value has the valid
// token form. Never writes: a value of another form stays in the entry.
std::optional<std::string> load_token(platform::CredentialStore& store,
                                      std::chrono::milliseconds limit = startup_read_limit);
