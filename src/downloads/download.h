// download: saves one pool file into the download folder, never replacing a file there.
#pragma once

#include <string>
#include <string_view>

#include "failure/failure.h"
#include "platform/events.h"
#include "state/data.h"

struct DownloadRequest {
    std::string_view id;    // the pool's file identifier
    std::string_view name;  // the service's display name, made safe before use
    std::string_view job;   // the page's key, echoed in progress events
};

// Streams the file's link into a hidden temporary file in the folder, with "download-progress"
// events and access re-checks on the way, then moves it to its safe name or a numbered one. The
// saved path as text; on any failure nothing of the download is left.
Result<std::string> download(Data& data, platform::Events& events, const DownloadRequest& request);
