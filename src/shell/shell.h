// Shell: the one window, its webview on the app's own origin, and the loop that runs them. A backend
// folder implements it: linux/ with GTK and WebKitGTK.
#pragma once

#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/app_window.h"
#include "platform/events.h"
#include "shell/command.h"
#include "shell/assets.h"
#include "shell/local_files.h"

struct ShellOptions {
    bool automation = false;  // hand the web view to WebKitWebDriver
    std::filesystem::path window_state_file;
    std::filesystem::path data_dir;   // local storage
    std::filesystem::path cache_dir;
    std::string trusted_cert_pem;     // a development service's certificate, for media from its host
    std::string trusted_host;
    std::filesystem::path failure_log;  // where failed commands are recorded; empty: nowhere
    LocalFileLookup local_files;      // the member's indexed files, served at /local/<id>
};

// Builds the command table once the window exists; a failure stops start-up.
using Setup = std::function<std::expected<std::vector<Command>, std::string>(platform::Events& events)>;

class Shell {
public:
    // Fails when the toolkit cannot start, for example without a display.
    static std::expected<std::unique_ptr<Shell>, std::string> create(ShellOptions options, PageFiles page);
    ~Shell();

    // Creates the window, runs `setup`, loads the page and runs until the window closes. Returns
    // the process's exit status.
    int run(const Setup& setup);

    // Any thread: closes the window as the member would, so that `run` returns after its state
    // is saved. Does nothing before the window exists or after it is gone.
    void close();

    // The window for the desktop integrations; it answers as a window that is not there until
    // `run` creates it and after it closes.
    platform::AppWindow& window();

    struct Parts;

private:
    explicit Shell(std::unique_ptr<Parts> parts);
    std::unique_ptr<Parts> m_parts;
};
