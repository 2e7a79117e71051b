// The folder dialog: the system's own dialog in which the member picks a folder.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

namespace platform {

class FolderDialog {
public:
    virtual ~FolderDialog() = default;

    // Worker threads only: shows the dialog from the main loop, with no parent window and no
    // starting folder, and waits until the member answers it. None when the member cancels or
    // closes it; on the thread that runs the main loop, none at once instead of waiting on itself.
    virtual std::optional<std::filesystem::path> choose_and_wait(std::string title) = 0;
};

// The system's dialog; on Linux GtkFileChooserNative in select-folder mode, in Spanish. Made
// before any other thread starts, since that sets the language of the toolkit's messages.
std::unique_ptr<FolderDialog> make_folder_dialog();

}  // namespace platform
