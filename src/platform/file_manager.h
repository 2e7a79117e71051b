// The desktop's file manager, asked to show one file selected in its folder.
#pragma once

#include <filesystem>
#include <functional>

namespace platform {

// Main thread only; `done(true)` once a file manager took the request, `done(false)` when none
// answers. Runs `done` exactly once, from the main loop.
void show_in_file_manager(const std::filesystem::path& file, std::function<void(bool)> done);

}  // namespace platform
