// The app's own origin: the custom scheme that serves the embedded page files.
#pragma once

#include <string_view>

#include <webkit2/webkit2.h>

#include "shell/assets.h"

inline constexpr char page_scheme[] = "tracknest";
inline constexpr char page_origin[] = "tracknest://localhost";

// Registers the scheme on the context as a secure origin serving `files` (which must outlive it).
void register_page_scheme(WebKitWebContext* context, const PageFiles& files);

// True for addresses on the app's own origin.
bool is_page_uri(std::string_view uri);
