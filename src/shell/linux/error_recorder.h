// Records the page's uncaught errors and unhandled rejections for an automated test to read.
#pragma once

#include <webkit2/webkit2.h>

// Adds, before any page script runs, listeners that keep every uncaught error and unhandled
// rejection in the page's `__tnPageErrors` list. Only for a view driven by automation.
void add_error_recorder(WebKitUserContentManager* content);
