// Audio fixtures: small real MP3 files made with ffmpeg at test time, and a folder of many.
#pragma once

#include <filesystem>
#include <string>

namespace audio_fixture {

// A short MP3 (ID3v2 title and artist) made once per test run; later calls copy it.
std::filesystem::path tone(const std::filesystem::path& file, const std::string& title, const std::string& artist,
                           double seconds = 1.0);

// A copy of `tone` made unique by an ID3v1 tag at its end, so that no two share a fingerprint.
void unique_copy(const std::filesystem::path& tone, const std::filesystem::path& file, int number);

}  // namespace audio_fixture
