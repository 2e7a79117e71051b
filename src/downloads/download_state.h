// DownloadState: the download state every transfer shares, owned by AppState and lent through Data.
#pragma once

#include "downloads/slots.h"
#include "state/part_files.h"

struct DownloadState {
    DownloadSlots slots;
    // The temporary files of running direct downloads, removed at quit.
    PartFiles part_files;
};
