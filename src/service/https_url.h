// https_url: checks that a link handed out by the service is a plain https link.
#pragma once

#include <string_view>

#include "failure/failure.h"
#include "service/url.h"

// Failure 0 "Enlace inválido." when the text is no URL, 0 "Enlace no seguro." when it is not an
// https link with a host and without user name or password.
Result<Url> https_url(std::string_view text);
