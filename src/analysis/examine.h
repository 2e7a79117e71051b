// The helper's work on one request: the file's tags and, when asked, its analysis.
#pragma once

#include <expected>

#include "analysis/facts.h"
#include "analysis/protocol.h"

namespace analysis {

std::expected<FileFacts, Refusal> examine(const Request& request);

}  // namespace analysis
