// The M3U8 form: #EXTM3U, then #EXTINF with seconds and "Artist - Title" before each path.
#include <cmath>

#include "collection/export.h"
#include "downloads/utf8.h"

std::string m3u8_text(const std::filesystem::path& folder, const std::vector<Track>& tracks, PathStyle style) {
    std::string text = "#EXTM3U\n";
    for (const auto& track : tracks) {
        long seconds = track.duration ? std::lround(*track.duration) : -1;
        std::string title = track.title();
        // A title taken from a file's name may not be UTF-8, which the file is declared to be.
        std::string label = to_valid_utf8(
            track.tags.artist && !track.tags.artist->empty() ? *track.tags.artist + " - " + title : title);
        // A line break in a tag would start a line the reader takes for a path.
        for (char& c : label)
            if (c == '\n' || c == '\r') c = ' ';
        text += "#EXTINF:" + std::to_string(seconds) + "," + label + "\n";
        // A name with a line break, or not in UTF-8, has no plain spelling there: it goes as a URI.
        if (track.path.find_first_of("\r\n") != std::string::npos || !is_valid_utf8(track.path))
            text += file_uri(folder / track.path);
        else if (style == PathStyle::Absolute) text += (folder / track.path).string();
        // A line that starts with "#" is a comment to the reader.
        else text += track.path.starts_with('#') ? "./" + track.path : track.path;
        text += "\n";
    }
    return text;
}
