// Puts the service's endpoints and the control interface on one listener.
#pragma once

#include <string>

#include <httplib.h>

#include "state.h"

void add_routes(httplib::Server& server, State& state, const std::string& scheme);

// The control interface for tests; see control.cpp.
void add_control_routes(httplib::Server& server, State& state);
