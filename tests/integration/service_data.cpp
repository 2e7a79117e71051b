/*
 * Builds the Data that tests run against. Both ways in end in `data_of`, which makes an AppState,
 * applies the folder and token if given, and returns its Data. Clients are made first, so a
 * failure leaves no state behind.
 */
#include "integration/service_data.h"

#include <cstdio>
#include <utility>

#include "main/app_state.h"
#include "service/http_client.h"

namespace {

// Points at the Data and owns what it refers to.
std::shared_ptr<Data> data_of(DataStart start, Clients clients) {
    auto state = std::make_shared<AppState>(start.settings, std::move(clients), std::move(start.queue_file));
    Data& data = state->data();
    if (start.folder) data.download_folder.set(std::move(start.folder));
    if (start.token) data.session.start_with(std::move(start.token));
    // Shares ownership of the whole AppState while pointing at its Data, which would otherwise be
    // freed on return.
    return std::shared_ptr<Data>(state, &data);
}

}  // namespace

std::shared_ptr<Data> offline_data(DataStart start) { return data_of(std::move(start), {}); }

std::shared_ptr<Data> service_data(std::string_view origin, const std::string& cert_pem, DataStart start) {
    auto api = make_api_client(start.settings, origin, cert_pem);
    auto media = make_media_client(start.settings, cert_pem);
    if (!api || !media) {
        std::fprintf(stderr, "service_data: %s\n", (api ? media : api).error().c_str());
        return nullptr;
    }
    return data_of(std::move(start), {std::move(*api), std::move(*media)});
}
