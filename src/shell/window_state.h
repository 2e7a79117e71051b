// Window geometry kept between runs: the state file, the restore decisions and the tracking rules.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>

namespace shell {

inline constexpr std::string_view window_state_file = ".window-state.json";

// Sizes and positions are physical pixels; the height leaves out the title bar.
struct WindowState {
    std::uint32_t width = 0, height = 0;
    std::int32_t x = 0, y = 0, prev_x = 0, prev_y = 0;
    bool maximized = false, visible = true, decorated = true, fullscreen = false;

    bool operator==(const WindowState&) const = default;
};

// By window label ("main").
using WindowStates = std::map<std::string, WindowState, std::less<>>;

// Empty when the text is not a JSON object of complete, well-typed entries. One bad entry spoils
// the whole file: we write it whole, so a damaged entry means the file is not what we wrote, and
// its other entries deserve no more trust.
std::optional<WindowStates> parse_window_states(std::string_view text);

// Pretty-printed with two-space indentation, members in the order of the file's table.
std::string serialize_window_states(const WindowStates& states);

// Empty when the file is missing, unreadable or malformed: then nothing is restored.
std::optional<WindowStates> read_window_states(const std::filesystem::path& file) noexcept;

// Creates the missing directories and replaces the file whole; false on any failure.
bool write_window_states(const std::filesystem::path& file, const WindowStates& states) noexcept;

struct Rect {
    std::int32_t x = 0, y = 0, width = 0, height = 0;
};

// The steps of a restore, in the order they are applied.
struct RestorePlan {
    bool decorated = true;
    std::optional<std::pair<std::int32_t, std::int32_t>> position;
    std::uint32_t width = 0, height = 0;
    bool maximized = false, fullscreen = false;

    bool operator==(const RestorePlan&) const = default;
};

// The saved position is taken only when the window's top-left point lies inside one of the
// connected monitors; otherwise the system places the window and only its size is restored.
RestorePlan plan_restore(const WindowState& saved, std::span<const Rect> monitors);

// What the window shows right now, read from the toolkit.
struct Observed {
    std::int32_t x = 0, y = 0;
    std::uint32_t width = 0, height = 0;
    bool maximized = false, minimized = false, fullscreen = false, visible = true,
         decorated = true;
};

// Keeps the last normal size and position: while the window is maximised, minimised or full
// screen, only its flags are taken.
void record(WindowState& state, const Observed& now);

// The state of a window that had no saved entry.
WindowState initial_state(const Observed& now);

}  // namespace shell
