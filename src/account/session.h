// The session: "session" reports it, "logout" ends it here and at the service.
#pragma once

#include <nlohmann/json.hpp>

#include "failure/failure.h"
#include "platform/credential_store.h"
#include "state/data.h"

// The service's session answer, unchanged.
Result<nlohmann::json> session(Data& data);

// {"cleared", "revoked"}; never fails, and the local session ends in every case.
nlohmann::json logout(Data& data, platform::CredentialStore& store);
