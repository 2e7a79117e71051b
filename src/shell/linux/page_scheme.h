// The app's own origin: the custom scheme that serves the embedded page files.
#pragma once

#include <string_view>

#include <webkit2/webkit2.h>

#include "shell/assets.h"
#include "shell/local_files.h"

inline constexpr char page_scheme[] = "tracknest";
inline constexpr char page_origin[] = "tracknest://localhost";

// What the scheme serves: the page's files, and the member's indexed files under /local/.
struct PageRoutes {
    const PageFiles& files;
    const LocalFileLookup& local_files;
};

// Registers the scheme on the context as a secure origin serving `routes` (which must outlive it).
void register_page_scheme(WebKitWebContext* context, const PageRoutes& routes);

// True for addresses on the app's own origin.
bool is_page_uri(std::string_view uri);
