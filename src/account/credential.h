// The session token's entry in the credential store, and the token it holds at start-up.
#pragma once

#include <expected>
#include <memory>
#include <optional>
#include <string>

#include "platform/credential_store.h"

// Opens the entry whose service is the application identifier and whose account is "session".
std::expected<std::unique_ptr<platform::CredentialEntry>, platform::CredentialError> credential(
    platform::CredentialStore& store);

// The token an earlier run kept, if the store answers within its read limit and the value has
// the valid token form. Never writes: a value of another form stays in the entry.
std::optional<std::string> load_token(platform::CredentialStore& store);
