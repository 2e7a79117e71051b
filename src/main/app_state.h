// AppState: owns, for the app's whole run, the settings, the clients and the shared state that
// Data lends to every command.
#pragma once

#include <filesystem>
#include <memory>
#include <utility>

#include "downloads/download_folder.h"
#include "downloads/download_state.h"
#include "state/data.h"
#include "account/session_state.h"

class HttpClient;

struct Clients {
    std::shared_ptr<HttpClient> api;
    std::shared_ptr<HttpClient> media;
};

// Not copied nor moved: Data and every command that holds it point into this object. The app
// keeps it until the process ends, past any command still running.
class AppState {
public:
    AppState(Settings settings, Clients clients, std::filesystem::path queue_file)
        : m_settings(settings), m_queue_file(std::move(queue_file)), m_clients(std::move(clients)) {}
    AppState(const AppState&) = delete;
    AppState& operator=(const AppState&) = delete;

    Data& data() { return m_data; }

private:
    const Settings m_settings;
    const std::filesystem::path m_queue_file;
    const Clients m_clients;
    Session m_session;
    DownloadFolder m_download_folder;
    DownloadState m_downloads;
    // Last, so that every part it refers to is built first.
    Data m_data{.settings = m_settings,
                .queue_file = m_queue_file,
                .api_client = m_clients.api.get(),
                .media_client = m_clients.media.get(),
                .session = m_session,
                .download_folder = m_download_folder,
                .download_slots = m_downloads.slots,
                .part_files = m_downloads.part_files};
};
