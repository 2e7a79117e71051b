#include "main/setup.h"

#include <utility>

#include "account/credential.h"
#include "collection/analyser_reader.h"
#include "downloads/folder.h"
#include "platform/directories.h"
#include "platform/executable.h"
#include "platform/file_monitor.h"

#include <cstdio>

std::expected<std::unique_ptr<AppState>, std::string> setup_data(Settings settings, Clients clients) {
    auto config_dir = platform::config_dir();
    if (!config_dir) return std::unexpected("the configuration directory is unknown");
    // Without a state folder the queue lives beside the folder file.
    auto state = std::make_unique<AppState>(settings, std::move(clients),
                                            platform::state_dir().value_or(*config_dir) / "download-queue.json");
    const auto file = *config_dir / "download-folder.json";
    const auto default_folder = platform::downloads_dir();
    state->data().download_folder.start(file, default_folder, load_download_folder(file, default_folder));
    return state;
}

std::shared_future<void> start_token_load(Data& data, platform::CredentialStore& credentials) {
    return std::async(std::launch::async, [&data, &credentials] {
               auto token = load_token(credentials);
               data.session.start_with(std::move(token));
           })
        .share();
}

std::vector<Command> after_token_load(std::shared_future<void> load, std::vector<Command> commands) {
    for (auto& command : commands) {
        if (auto* task = std::get_if<TaskFn>(&command.run)) {
            *task = [load, run = std::move(*task)](const Args& args) {
                // Once the load is over this returns at once.
                load.wait();
                return run(args);
            };
        }
    }
    return commands;
}

std::unique_ptr<Collection> start_collection(Data& data, platform::Events& events) {
    auto data_dir = platform::data_dir();
    if (!data_dir) return nullptr;
    CollectionSettings settings;
    settings.index_file = *data_dir / "library.sqlite";
    settings.folder = [&data] {
        return data.download_folder.current();
    };
    // Only the helper process reads the member's files, so that a file that crashes or hangs a
    // decoder never takes the window with it; without it (an install that lacks it) files stay
    // unread, and the index tries the expected place again later.
    auto helper = analysis::default_analyser_program().value_or(
        platform::running_executable().value_or(std::filesystem::path()).parent_path().parent_path() / "libexec" /
        "tracknest-analyser");
    settings.make_reader = [helper]() -> std::unique_ptr<FileReader> {
        return std::make_unique<AnalyserReader>(analysis::AnalyserSettings{helper, {}});
    };
    settings.make_monitor = [](std::function<void()> changed) { return platform::make_file_monitor(std::move(changed)); };
    auto collection = Collection::start(std::move(settings), events);
    if (!collection) {
        std::fprintf(stderr, "Local index: %s\n", collection.error().message.c_str());
        return nullptr;
    }
    return std::move(*collection);
}
