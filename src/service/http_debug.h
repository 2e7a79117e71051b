// libcurl's verbose account of each exchange, for developers, with the secrets masked.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include <curl/curl.h>

// One piece of libcurl's account with the bearer token, cookies and every query (where a signed
// link keeps its signature) replaced by "<masked>"; without `shows_paths`, every path too, for a
// client whose links may carry their signature there.
std::string masked_debug_text(std::string_view text, bool shows_paths);

// A CURLOPT_DEBUGFUNCTION whose CURLOPT_DEBUGDATA points to the `shows_paths` bool: informational
// text and header lines go to standard error, masked; bodies and TLS data never do, since a body
// can carry a token.
int http_debug(CURL* easy, curl_infotype type, char* data, std::size_t size, void* shows_paths);
