// Tags and playing time of an audio file, read with TagLib.
#pragma once

#include <expected>
#include <filesystem>

#include "analysis/facts.h"
#include "analysis/protocol.h"

namespace analysis {

struct TagFacts {
    double duration = 0;  // seconds, from the file's headers
    Tags tags;
};

// Refuses files TagLib cannot read, with no audio, or shorter on disk than their own headers
// say (a download cut short).
std::expected<TagFacts, Refusal> read_tags(const std::filesystem::path& file);

}  // namespace analysis
