// Data: what every command is handed: the settings, the clients, and the types that own the
// shared state, each with its lock inside.
#pragma once

#include <chrono>
#include <filesystem>
#include <memory>
#include <string_view>

#include "downloads/download_folder.h"
#include "downloads/download_state.h"
#include "state/session.h"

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

struct Data {
    explicit Data(Settings settings = {}, std::shared_ptr<DownloadState> downloads = std::make_shared<DownloadState>())
        : settings(settings), downloads(std::move(downloads)) {}
    Data(const Data&) = delete;
    Data& operator=(const Data&) = delete;

    const Settings settings;
    // The download queue's file in the state folder.
    std::filesystem::path queue_file;

    std::shared_ptr<HttpClient> api_client;
    std::shared_ptr<HttpClient> media_client;

    Session session;
    DownloadFolder download_folder;

    // Owned by its own type, with its lock inside; these are only ways in.
    const std::shared_ptr<DownloadState> downloads;
    DownloadSlots& download_slots = downloads->slots;
    PartFiles& part_files = downloads->part_files;
};

// The valid session token form: "tn1_" and exactly 64 hexadecimal digits.
bool is_valid_token(std::string_view text);
