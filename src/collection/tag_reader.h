// TagReader: reads a file's length and tags in this process with TagLib, without analysis; what
// the index uses where no analyser is at hand.
#pragma once

#include "collection/reader.h"

class TagReader final : public FileReader {
public:
    Result<FileFacts> read(const std::filesystem::path& file, Analyse analyse) override;
    int analysis_version() const override { return 0; }
    std::string analysis_settings() const override { return {}; }
};
