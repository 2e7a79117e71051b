// The page scheme's answer for the member's own files.
#pragma once

#include <webkit2/webkit2.h>

#include "shell/local_files.h"

void serve_local_file(WebKitURISchemeRequest* request, std::int64_t id, const LocalFileLookup& lookup);
