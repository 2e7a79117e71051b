// The one way a test or benchmark builds Data: an AppState of its own, reached through its Data.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "state/data.h"

// What the Data starts with; by default signed out and without a download folder.
struct DataStart {
    Settings settings{};
    std::filesystem::path queue_file{};
    std::optional<std::filesystem::path> folder{};
    std::optional<std::string> token{};  // as a pairing or the kept credential would leave it
};

// Each pointer owns its AppState, so the parts live as long as any copy of the pointer.

// Without clients: no request reaches a service.
std::shared_ptr<Data> offline_data(DataStart start = {});

// Both clients of the origin, trusting its certificate; null, with the reason on stderr, when a
// client cannot be made.
std::shared_ptr<Data> service_data(std::string_view origin, const std::string& cert_pem, DataStart start = {});
