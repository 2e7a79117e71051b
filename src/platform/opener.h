// The opener: hands a link to the default browser or a folder to the file manager.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>

namespace platform {

enum class OpenOutcome { Opened, Failed };

struct OpenerSettings {
    // Some openers run the browser or file manager in the foreground and only exit when it
    // closes, so one still running after this long counts as a success.
    std::chrono::milliseconds grace{5'000};
};

class Opener {
public:
    virtual ~Opener() = default;

    // Main thread only. Returns at once; `done` runs exactly once, later, from the main loop.
    virtual void open(std::string target, std::function<void(OpenOutcome)> done) = 0;

    // Worker threads only: starts the opener from the main loop and waits for its answer. On the
    // thread that runs the main loop it fails at once instead of waiting on itself.
    virtual OpenOutcome open_and_wait(std::string target) = 0;
};

// The system's opener; on Linux `xdg-open`.
std::unique_ptr<Opener> make_opener(OpenerSettings settings = {});

}  // namespace platform
