// The Data of a test against a devservice: both clients of its origin, trusting its certificate.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "state/data.h"

// Signed out and without a download folder; null when a client cannot be made.
std::unique_ptr<Data> service_data(std::string_view origin, const std::string& cert_pem, Settings settings = {});
