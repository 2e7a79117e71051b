// Approving a pairing request, as the member does on the verification page or a test through
// the control interface.
#pragma once

#include <expected>
#include <optional>
#include <string>

#include "answer.h"
#include "state.h"

// Refuses with the status and message a JSON or HTML answer shows; the caller holds the lock.
std::expected<void, Answer> approve(State& state, const std::string& request_id, const std::string& account);

// The request that an approval link's key names; the caller holds the lock.
std::optional<std::string> request_for_key(const State& state, const std::string& key);

// The most recent request that is neither approved, used nor expired; the caller holds the lock.
std::optional<std::string> latest_pending(const State& state);
