// Entry point: builds the clients, the shell and the app's state, then runs the window until it closes.
#include <cstdio>
#include <cstdlib>
#include <future>
#include <string_view>

#include "config/config.h"
#include "main/commands.h"
#include "main/desktop.h"
#include "main/setup.h"
#include "platform/credential_store.h"
#include "platform/directories.h"
#include "platform/folder_dialog.h"
#include "platform/media_controls.h"
#include "platform/notifier.h"
#include "platform/executable.h"
#include "platform/opener.h"
#include "service/http_client.h"
#include "service/url.h"
#include "shell/assets.h"
#include "shell/shell.h"
#include "shell/window_state.h"
#include "updates/restart.h"
#include "updates/updater.h"

namespace {

[[noreturn]] void fatal(std::string_view message) {
    std::fprintf(stderr, "%.*s\n", static_cast<int>(message.size()), message.data());
    std::exit(101);
}

// A release build takes no option at all; a development build may hand its view to WebDriver.
bool wants_automation(int argc, char** argv) {
    if (!config::is_development_build()) return false;
    for (int i = 1; i < argc; ++i)
        if (std::string_view(argv[i]) == "--automation") return true;
    return false;
}

}  // namespace

int main(int argc, char** argv) {
    // First, while the process has one thread: it sets the language of the toolkit's own words.
    auto folder_dialog = platform::make_folder_dialog();
    const char* debug_http = std::getenv("TRACKNEST_DEBUG_HTTP");
    const Settings settings{.debug_http = debug_http != nullptr && std::string_view(debug_http) == "1"};
    if (auto init = http_global_init(); !init) fatal("API client: " + init.error());
    auto api_client = make_api_client(settings, config::service_origin(), config::dev_cert());
    if (!api_client) fatal("API client: " + api_client.error());
    auto media_client = make_media_client(settings, config::dev_cert());
    if (!media_client) fatal("Media client: " + media_client.error());

    auto page = unpack_page(embedded_assets());
    if (!page) fatal("The application context failed during creation: " + page.error());

    ShellOptions options;
    options.automation = wants_automation(argc, argv);
    auto config_dir = platform::config_dir();
    if (config_dir) options.window_state_file = *config_dir / shell::window_state_file;
    options.data_dir = platform::data_dir().value_or(std::filesystem::path());
    options.cache_dir = platform::cache_dir().value_or(std::filesystem::path());
    if (auto state_dir = platform::state_dir()) options.failure_log = *state_dir / "failures.log";
    options.trusted_cert_pem = std::string(config::dev_cert());
    // Made in the setup step, once the folder is known; the page asks for no file before that.
    std::unique_ptr<Collection> collection;
    options.local_files = [&collection](std::int64_t id) {
        return collection ? collection->file_path(id) : std::nullopt;
    };
    if (auto origin = parse_url(config::service_origin())) options.trusted_host = origin->host;

    auto shell = Shell::create(std::move(options), std::move(*page));
    if (!shell) fatal(std::string(config::product_name) + ": " + shell.error());

    sweep_update_leftovers(builtin_updater_config());
    auto credentials = platform::make_credential_store();
    auto opener = platform::make_opener();
    // The executable's path is taken now: an installation moves the running file away.
    Restart restart(platform::running_executable().value_or(std::filesystem::path()),
                    std::vector<std::string>(argv, argv + argc), [&shell] { (*shell)->close(); });
    auto& window = (*shell)->window();
    std::unique_ptr<platform::MediaControls> media;
    std::unique_ptr<platform::Notifier> notifier;
    std::unique_ptr<BackgroundNotices> notices;
    // Never destroyed: commands still running at the end hold its Data.
    std::unique_ptr<AppState> state;
    // Kept here rather than in the setup step: letting go of the last handle on the load would wait
    // for it, on the main thread.
    std::shared_future<void> token_load;
    int status = (*shell)->run([&](platform::Events& events) -> std::expected<std::vector<Command>, std::string> {
        auto built = setup_data(settings, {std::move(*api_client), std::move(*media_client)});
        if (!built) return std::unexpected(built.error());
        state = std::move(*built);
        Data& data = state->data();
        token_load = start_token_load(data, *credentials);
        media = platform::make_media_controls(
            {.act = [&events](platform::MediaRequest request) {
                 events.emit(media_control_event, media_request_payload(request));
             },
             .raise = [&window] { window.raise(); }});
        notifier = platform::make_notifier(std::string(config::product_name), [&events, &window](const std::string& view) {
            window.raise();
            events.emit(show_view_event, {{"view", view}});
        });
        notices = std::make_unique<BackgroundNotices>(window, *notifier);
        collection = start_collection(data, events);
        Facilities facilities{events, *credentials, *opener, *folder_dialog, restart, *media, *notices, collection.get()};
        return after_token_load(token_load, command_table(data, facilities));
    });
    // Commands may still be waiting on the network; the window is gone and nothing they could
    // deliver matters, so the process ends without waiting for them. Running downloads end with
    // it, and their temporary files go first.
    if (state) state->data().part_files.quit();
    std::fflush(nullptr);
    if (auto error = restart.run_if_requested()) fatal("Restart: " + error.message());
    std::quick_exit(status);
}
