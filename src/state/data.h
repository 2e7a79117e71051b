// Data: what every command is handed: references to the settings, the clients and the types that
// own the shared state.
#pragma once

#include <chrono>
#include <filesystem>
#include <string_view>

#include "downloads/download_folder.h"
#include "downloads/slots.h"
#include "state/part_files.h"
#include "account/session_state.h"

class HttpClient;  // defined by the service client

// Time constants that tests build shorter; the defaults are the product's values.
struct Settings {
    std::chrono::milliseconds api_total{20'000};
    std::chrono::milliseconds media_connect{20'000};
    std::chrono::milliseconds media_read_idle{60'000};
    std::chrono::milliseconds access_recheck{60'000};
    std::chrono::milliseconds progress_interval{250};
    bool debug_http = false;  // libcurl's own account of each exchange on standard error, secrets masked
};

// Ways into the parts every command shares; each part is owned elsewhere (by AppState in the app)
// and keeps its lock inside. Holds nothing itself: it must not outlive its owner.
struct Data {
    const Settings& settings;
    // The download queue's file in the state folder.
    const std::filesystem::path& queue_file;

    // None only where a test reaches no service.
    HttpClient* const api_client;
    HttpClient* const media_client;

    Session& session;
    DownloadFolder& download_folder;
    DownloadSlots& download_slots;
    PartFiles& part_files;
};

// The valid session token form: "tn1_" and exactly 64 hexadecimal digits.
bool is_valid_token(std::string_view text);
