#include "main/setup.h"

#include "platform/directories.h"

std::expected<std::unique_ptr<Data>, std::string> setup_data(Settings settings) {
    auto config_dir = platform::config_dir();
    if (!config_dir) return std::unexpected("the configuration directory is unknown");
    auto data = std::make_unique<Data>(settings);
    data->folder_file = *config_dir / "download-folder.json";
    return data;
}
