// FileReader: what reads a file's length, tags and analysis for the index; the analyser's helper
// process in the app, a double in tests of faults it cannot show.
#pragma once

#include <filesystem>
#include <string>

#include "collection/track.h"
#include "failure/failure.h"

enum class Analyse { No, Yes };

class FileReader {
public:
    virtual ~FileReader() = default;
    virtual Result<FileFacts> read(const std::filesystem::path& file, Analyse analyse) = 0;
    // What a stored analysis must match to be current; version 0 means this reader cannot analyse.
    virtual int analysis_version() const = 0;
    virtual std::string analysis_settings() const = 0;
};
