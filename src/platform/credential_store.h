// The credential store: password entries named by service and account, kept by the system.
#pragma once

#include <chrono>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace platform {

enum class CredentialError {
    Unavailable,  // no store to talk to: no bus, no provider, or none answered in time
    TimedOut,     // the store did not finish within the limit, typically waiting on an unlock prompt
    Failed,       // the store answered with a refusal
};

enum class Removal { Deleted, NoSuchItem };

// How long a call may wait on the store. Opening needs no prompt and is short; a write or delete
// is long enough for the member to answer an unlock prompt. A read names its own limit.
struct CredentialLimits {
    std::chrono::milliseconds open{3'000};
    std::chrono::milliseconds write{60'000};
};

// One entry. Calls block the calling thread for at most their limits.
class CredentialEntry {
public:
    virtual ~CredentialEntry() = default;

    // The password, or none when there is no such item; TimedOut when the store has not answered
    // within `limit`, typically because it waits on an unlock prompt.
    virtual std::expected<std::optional<std::string>, CredentialError> read(std::chrono::milliseconds limit) = 0;
    // Creates the item or overwrites its password.
    virtual std::expected<void, CredentialError> set(std::string_view password) = 0;
    virtual std::expected<Removal, CredentialError> remove() = 0;
};

class CredentialStore {
public:
    virtual ~CredentialStore() = default;

    // Fails only with Unavailable.
    virtual std::expected<std::unique_ptr<CredentialEntry>, CredentialError> open(std::string_view service,
                                                                                  std::string_view account) = 0;
};

// The system's store; on Linux the Secret Service.
std::unique_ptr<CredentialStore> make_credential_store(CredentialLimits limits = {});

}  // namespace platform
