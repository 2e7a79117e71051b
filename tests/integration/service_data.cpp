#include "integration/service_data.h"

#include "service/http_client.h"

std::unique_ptr<Data> service_data(std::string_view origin, const std::string& cert_pem, Settings settings) {
    auto data = std::make_unique<Data>(settings);
    auto api = make_api_client(data->settings, origin, cert_pem);
    auto media = make_media_client(data->settings, cert_pem);
    if (!api || !media) return nullptr;
    data->api_client = *api;
    data->media_client = *media;
    return data;
}
