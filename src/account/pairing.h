// Device pairing: "pair_start", "pair_poll" and "pair_cancel".
#pragma once

#include <nlohmann/json.hpp>

#include "failure/failure.h"
#include "platform/credential_store.h"
#include "platform/opener.h"
#include "state/data.h"

// Asks the service for a pairing request and opens its approval page in the browser.
Result<nlohmann::json> pair_start(Data& data, platform::Opener& opener);

// Asks whether the member approved the request; on approval keeps the new session.
Result<nlohmann::json> pair_poll(Data& data, platform::CredentialStore& store);

// Forgets the request in progress; tells the service nothing.
Result<nlohmann::json> pair_cancel(Data& data);
