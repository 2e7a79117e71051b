#include "analysis/examine.h"

#include "analysis/tags.h"

namespace analysis {

std::expected<FileFacts, Refusal> examine(const Request& request) {
    auto tags = read_tags(request.path);
    if (!tags) return std::unexpected(tags.error());
    FileFacts facts{tags->duration, std::move(tags->tags), std::nullopt};
    return facts;
}

}  // namespace analysis
