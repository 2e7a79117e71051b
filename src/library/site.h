// "open_site": the service's web site in the default browser, where a membership is renewed.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "failure/failure.h"
#include "platform/opener.h"

// The origin followed by "/?tn_desktop_account=1"; nothing of the session goes into it.
std::string site_link(std::string_view origin);

// Main thread only. Needs no session; `done` gets null once the browser has the link, or
// 0 "No se pudo abrir Tracknest.", later, from the main loop.
void open_site(platform::Opener& opener, std::string_view origin, std::function<void(Result<nlohmann::json>)> done);
