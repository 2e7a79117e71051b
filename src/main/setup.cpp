#include "main/setup.h"

#include "account/credential.h"
#include "downloads/folder.h"
#include "platform/directories.h"

std::expected<std::unique_ptr<Data>, std::string> setup_data(Settings settings, Clients clients,
                                                             platform::CredentialStore& credentials) {
    auto config_dir = platform::config_dir();
    if (!config_dir) return std::unexpected("the configuration directory is unknown");
    auto data = std::make_unique<Data>(settings);
    data->folder_file = *config_dir / "download-folder.json";
    data->download_folder = load_download_folder(data->folder_file, platform::downloads_dir());
    data->api_client = std::move(clients.api);
    data->media_client = std::move(clients.media);
    data->token = load_token(credentials);
    return data;
}
