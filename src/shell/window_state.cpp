#include "shell/window_state.h"

#include "platform/file_replace.h"

#include <algorithm>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <system_error>
#include <vector>

#include <nlohmann/json.hpp>

namespace shell {

namespace fs = std::filesystem;

namespace {

// Integers only, and only within T: 1000.0 or 1e3 are not pixel counts.
template <typename T>
std::optional<T> integer_member(const nlohmann::json& entry, const char* name) {
    auto it = entry.find(name);
    if (it == entry.end()) return std::nullopt;
    if (it->is_number_unsigned()) {
        auto value = it->get<std::uint64_t>();
        if (!std::in_range<T>(value)) return std::nullopt;
        return static_cast<T>(value);
    }
    if (it->is_number_integer()) {
        auto value = it->get<std::int64_t>();
        if (!std::in_range<T>(value)) return std::nullopt;
        return static_cast<T>(value);
    }
    return std::nullopt;
}

std::optional<bool> bool_member(const nlohmann::json& entry, const char* name) {
    auto it = entry.find(name);
    if (it == entry.end() || !it->is_boolean()) return std::nullopt;
    return it->get<bool>();
}

std::optional<WindowState> entry_state(const nlohmann::json& entry) {
    if (!entry.is_object()) return std::nullopt;
    auto width = integer_member<std::uint32_t>(entry, "width");
    auto height = integer_member<std::uint32_t>(entry, "height");
    auto x = integer_member<std::int32_t>(entry, "x");
    auto y = integer_member<std::int32_t>(entry, "y");
    auto prev_x = integer_member<std::int32_t>(entry, "prev_x");
    auto prev_y = integer_member<std::int32_t>(entry, "prev_y");
    auto maximized = bool_member(entry, "maximized");
    auto visible = bool_member(entry, "visible");
    auto decorated = bool_member(entry, "decorated");
    auto fullscreen = bool_member(entry, "fullscreen");
    if (!width || !height || !x || !y || !prev_x || !prev_y || !maximized || !visible ||
        !decorated || !fullscreen)
        return std::nullopt;
    return WindowState{*width, *height, *x, *y, *prev_x, *prev_y,
                       *maximized, *visible, *decorated, *fullscreen};
}

// Creates what is missing of the folder with owner-only rights, as the XDG base directory rules
// ask of directories made for a user's configuration.
bool make_folder(const fs::path& folder) {
    std::error_code ec;
    if (fs::is_directory(folder, ec)) return true;
    std::vector<fs::path> missing;
    for (fs::path at = folder; !at.empty(); at = at.parent_path()) {
        if (fs::exists(at, ec)) break;
        missing.push_back(at);
        if (at == at.parent_path()) break;
    }
    for (auto at = missing.rbegin(); at != missing.rend(); ++at) {
        if (!fs::create_directory(*at, ec) && !fs::is_directory(*at, ec)) return false;
        fs::permissions(*at, fs::perms::owner_all, ec);
    }
    return fs::is_directory(folder, ec);
}

bool on_monitor(std::int32_t x, std::int32_t y, const Rect& monitor) {
    return x >= monitor.x && y >= monitor.y &&
           std::int64_t{x} < std::int64_t{monitor.x} + monitor.width &&
           std::int64_t{y} < std::int64_t{monitor.y} + monitor.height;
}

}  // namespace

std::optional<WindowStates> parse_window_states(std::string_view text) {
    // The JSON parser takes a NUL byte for the end of its input; a file holding one is damaged.
    if (text.find('\0') != std::string_view::npos) return std::nullopt;
    auto root = nlohmann::json::parse(text, nullptr, /*allow_exceptions=*/false);
    if (!root.is_object()) return std::nullopt;
    WindowStates states;
    for (const auto& [label, entry] : root.items()) {
        auto state = entry_state(entry);
        if (!state) return std::nullopt;
        states.emplace(label, *state);
    }
    return states;
}

std::string serialize_window_states(const WindowStates& states) {
    auto root = nlohmann::ordered_json::object();
    for (const auto& [label, state] : states) {
        auto& entry = root[label];
        entry["width"] = state.width;
        entry["height"] = state.height;
        entry["x"] = state.x;
        entry["y"] = state.y;
        entry["prev_x"] = state.prev_x;
        entry["prev_y"] = state.prev_y;
        entry["maximized"] = state.maximized;
        entry["visible"] = state.visible;
        entry["decorated"] = state.decorated;
        entry["fullscreen"] = state.fullscreen;
    }
    // A label that is not UTF-8 must not make the exit path throw.
    return root.dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace) + "\n";
}

// The stream buffer throws on a read error (a directory, an I/O error) even without exceptions
// enabled on the stream.
std::optional<WindowStates> read_window_states(const fs::path& file) noexcept try {
    std::ifstream in(file, std::ios::binary);
    if (!in) return std::nullopt;
    std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    if (in.bad()) return std::nullopt;
    return parse_window_states(text);
} catch (...) {
    return std::nullopt;
}

bool write_window_states(const fs::path& file, const WindowStates& states) noexcept try {
    if (file.filename().empty()) return false;
    // A bare name is in the current folder, which the replacement wants spelled out.
    const fs::path target = file.has_parent_path() ? file : fs::path(".") / file;
    if (!make_folder(target.parent_path())) return false;
    return platform::replace_file(target, serialize_window_states(states)).has_value();
} catch (...) {
    return false;
}

RestorePlan plan_restore(const WindowState& saved, std::span<const Rect> monitors) {
    RestorePlan plan;
    plan.decorated = saved.decorated;
    // A maximised window is restored where it stood before it was maximised, so that
    // un-maximising returns there; its latest position is the one the maximise moved it to.
    auto x = saved.maximized ? saved.prev_x : saved.x;
    auto y = saved.maximized ? saved.prev_y : saved.y;
    if (std::ranges::any_of(monitors, [&](const Rect& m) { return on_monitor(x, y, m); }))
        plan.position = {x, y};
    plan.width = saved.width;
    plan.height = saved.height;
    plan.maximized = saved.maximized;
    plan.fullscreen = saved.fullscreen;
    // Visibility is not restored: the window is configured visible and the program has no other
    // way back to it, so a window saved hidden is shown all the same.
    return plan;
}

void record(WindowState& state, const Observed& now) {
    state.maximized = now.maximized;
    state.fullscreen = now.fullscreen;
    state.visible = now.visible;
    state.decorated = now.decorated;
    // Full screen, too, has the monitor's geometry rather than the window's own.
    if (now.maximized || now.minimized || now.fullscreen) return;
    state.width = now.width;
    state.height = now.height;
    // The window manager may move the window to its maximised place before it reports the window
    // maximised; that move lands in x/y, and prev_x/prev_y keep the normal place. Shifting only on
    // a real move keeps a resize in between from overwriting it.
    if (now.x != state.x || now.y != state.y) {
        state.prev_x = state.x;
        state.prev_y = state.y;
        state.x = now.x;
        state.y = now.y;
    }
}

WindowState initial_state(const Observed& now) {
    return WindowState{now.width,     now.height,     now.x,         now.y,
                       now.x,         now.y,          now.maximized, now.visible,
                       now.decorated, now.fullscreen};
}

}  // namespace shell
