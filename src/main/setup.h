// The setup step: builds Data from what is kept on disk and in the credential store.
#pragma once

#include <expected>
#include <memory>
#include <string>

#include "platform/credential_store.h"
#include "state/data.h"

class HttpClient;

struct Clients {
    std::shared_ptr<HttpClient> api;
    std::shared_ptr<HttpClient> media;
};

std::expected<std::unique_ptr<Data>, std::string> setup_data(Settings settings, Clients clients,
                                                             platform::CredentialStore& credentials);
