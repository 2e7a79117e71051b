// The steps a direct download and a queued job share: the folder they start in, the checks while
// the bytes come, and the final move while the session holds.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>

#include "downloads/temp_file.h"
#include "failure/failure.h"
#include "state/data.h"

// 409 "La sesión o el acceso ha cambiado."
Failure session_changed();

// The download folder as it is now; a transfer keeps it, even when the member picks another.
std::optional<std::filesystem::path> current_download_folder(Data& data);

// Before each chunk is written: the session is the one that started, and the access is asked
// again once the recheck interval has passed since `last_check`.
Result<void> check_while_streaming(Data& data, std::uint64_t start_generation,
                                   std::chrono::steady_clock::time_point& last_check);

// Runs `move` under the token lock while the session is the one that started: a logout or a lost
// access either happens before (no file) or after (the file is saved).
Result<std::filesystem::path> save_while_session_holds(
    Data& data, std::uint64_t start_generation,
    const std::function<std::expected<std::filesystem::path, SaveFailure>()>& move);
