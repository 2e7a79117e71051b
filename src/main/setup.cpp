#include "main/setup.h"

#include <mutex>
#include <utility>

#include "account/credential.h"
#include "downloads/folder.h"
#include "platform/directories.h"

std::expected<std::unique_ptr<Data>, std::string> setup_data(Settings settings, Clients clients) {
    auto config_dir = platform::config_dir();
    if (!config_dir) return std::unexpected("the configuration directory is unknown");
    auto data = std::make_unique<Data>(settings);
    data->folder_file = *config_dir / "download-folder.json";
    data->default_download_folder = platform::downloads_dir();
    data->download_folder = load_download_folder(data->folder_file, data->default_download_folder);
    // Without a state folder the queue lives beside the folder file.
    data->queue_file = platform::state_dir().value_or(*config_dir) / "download-queue.json";
    data->api_client = std::move(clients.api);
    data->media_client = std::move(clients.media);
    return data;
}

std::shared_future<void> start_token_load(Data& data, platform::CredentialStore& credentials) {
    return std::async(std::launch::async, [&data, &credentials] {
               auto token = load_token(credentials);
               // The initial value, set before any command runs: no session change to announce.
               std::lock_guard lock(data.token_lock);
               data.token = std::move(token);
           })
        .share();
}

std::vector<Command> after_token_load(std::shared_future<void> load, std::vector<Command> commands) {
    for (auto& command : commands) {
        if (auto* task = std::get_if<TaskFn>(&command.run)) {
            *task = [load, run = std::move(*task)](const Args& args) {
                load.wait();
                return run(args);
            };
        }
    }
    return commands;
}
