// file_url: asks the service for a file's link on its file host and checks it before any use.
#pragma once

#include <string_view>

#include "failure/failure.h"
#include "service/url.h"
#include "state/data.h"

// 1 to 25 ASCII digits; leading zeros belong to the identifier.
bool is_file_id(std::string_view id);

// 400 "Archivo inválido." for an id of another form, with no request; otherwise the "file-url"
// answer's link, validated as an https link.
Result<Url> file_url(Data& data, std::string_view id);
