/*
 * Runs ffmpeg through the shell to make a mono 440 Hz MP3, and turns copies of such a file into
 * distinct ones by appending a tag.
 */
#include "integration/audio_fixture.h"

#include <cstdlib>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

namespace audio_fixture {

std::filesystem::path tone(const std::filesystem::path& file, const std::string& title, const std::string& artist,
                           double seconds) {
    std::filesystem::create_directories(file.parent_path());
    std::ostringstream command;
    command << "ffmpeg -loglevel error -y -f lavfi -i 'sine=frequency=440:duration=" << seconds
            << "' -ac 1 -ar 44100 -b:a 64k -id3v2_version 3 -metadata 'title=" << title << "' -metadata 'artist="
            << artist << "' '" << file.string() << "'";
    EXPECT_EQ(std::system(command.str().c_str()), 0) << command.str();
    return file;
}

void unique_copy(const std::filesystem::path& tone, const std::filesystem::path& file, int number) {
    std::filesystem::create_directories(file.parent_path());
    std::filesystem::copy_file(tone, file, std::filesystem::copy_options::overwrite_existing);
    // An ID3v1 tag is exactly 128 bytes: "TAG", then a title field of 30 bytes. Each replacement
    // is as long as the text it overwrites, so the total size stays at 128.
    std::string tag(128, '\0');
    tag.replace(0, 3, "TAG");
    auto title = "Copia " + std::to_string(number);
    tag.replace(3, title.size(), title);
    std::ofstream(file, std::ios::binary | std::ios::app) << tag;
}

}  // namespace audio_fixture
