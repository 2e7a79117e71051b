// FileMonitor: tells when anything changes in a folder or the folders below it.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>

namespace platform {

class FileMonitor {
public:
    virtual ~FileMonitor() = default;
    // Any thread: watches `folder` from now on instead of the one before (none: watches nothing).
    // `changed` runs on the main loop, once per burst of changes or more often; changes that
    // concern only hidden files (a name starting with ".") are left out.
    virtual void watch(std::filesystem::path folder) = 0;
};

std::unique_ptr<FileMonitor> make_file_monitor(std::function<void()> changed);

}  // namespace platform
