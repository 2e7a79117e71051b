// Playable demo files: clips made with ffmpeg at build time, read from --media DIR at each reset
// and listed in the catalog with their real sizes, so the player can stream and seek them.
#include "state.h"

#include <fstream>
#include <iterator>
#include <string_view>

namespace {

struct Demo {
    std::string_view file_id, name, extension;
};

// The files the build makes are named <file_id>.<extension>.
constexpr Demo demos[] = {
    {"400001", "Tracknest Demo - Tono La 440 (Clean).mp3", "mp3"},
    {"400002", "Tracknest Demo - Tono Mi 330 (Intro).mp3", "mp3"},
    {"400003", "Tracknest Demo - Tono Do 262 (Dirty).mp3", "mp3"},
    {"400101", "Tracknest Demo - Barras de Color (Video Clean).mp4", "mp4"},
    {"400102", "Tracknest Demo - Patrón de Prueba (Video Intro).mp4", "mp4"},
};

}  // namespace

void add_media(State& state) {
    state.media.clear();
    if (state.media_dir.empty()) return;
    for (const Demo& demo : demos) {
        const auto path = state.media_dir / (std::string(demo.file_id) + "." + std::string(demo.extension));
        std::ifstream in(path, std::ios::binary);
        if (!in) continue;
        auto bytes = std::make_shared<std::string>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        state.catalog.push_back({std::string(demo.file_id), std::string(demo.name), std::string(demo.extension),
                                 bytes->size()});
        state.media.emplace(std::string(demo.file_id), std::move(bytes));
    }
}
