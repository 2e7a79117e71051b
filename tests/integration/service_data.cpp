#include "integration/service_data.h"

#include <utility>

#include "main/app_state.h"
#include "service/http_client.h"

namespace {

// Points at the Data and owns what it refers to.
std::shared_ptr<Data> data_of(Settings settings, Clients clients, std::filesystem::path queue_file) {
    auto state = std::make_shared<AppState>(settings, std::move(clients), std::move(queue_file));
    return std::shared_ptr<Data>(state, &state->data());
}

}  // namespace

std::shared_ptr<Data> offline_data(Settings settings, std::filesystem::path queue_file) {
    return data_of(settings, {}, std::move(queue_file));
}

std::shared_ptr<Data> service_data(std::string_view origin, const std::string& cert_pem, Settings settings,
                                   std::filesystem::path queue_file) {
    auto api = make_api_client(settings, origin, cert_pem);
    auto media = make_media_client(settings, cert_pem);
    if (!api || !media) return nullptr;
    return data_of(settings, {std::move(*api), std::move(*media)}, std::move(queue_file));
}
