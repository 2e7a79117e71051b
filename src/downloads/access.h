// check_download_access: whether the account may still download, asked of the service.
#pragma once

#include <cstdint>

#include "failure/failure.h"
#include "state/data.h"

// 409 when the session changed since `start_generation` (before or during the call), 403 "La
// membresía ya no permite descargar." unless the session answer says "access_allowed": true.
Result<void> check_download_access(Data& data, std::uint64_t start_generation);
