// FileReader: what reads a file's length, tags and analysis for the index; the analyser's helper
// process in the app, a double in tests of faults it cannot show.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

#include "collection/track.h"
#include "failure/failure.h"

enum class Analyse { No, Yes };

// A read that failed for the reader's own reasons, not the file's: the file stays unread.
constexpr std::uint16_t reader_unavailable = 503;

class FileReader {
public:
    virtual ~FileReader() = default;
    virtual Result<FileFacts> read(const std::filesystem::path& file, Analyse analyse) = 0;
    // What a stored analysis must match to be current; version 0 means this reader cannot analyse.
    virtual int analysis_version() const = 0;
    virtual std::string analysis_settings() const = 0;
};
