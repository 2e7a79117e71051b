#include "library/file_url.h"

#include <algorithm>
#include <string>

#include "failure/try.h"
#include "service/api.h"
#include "service/https_url.h"
#include "base/json_member.h"

bool is_file_id(std::string_view id) {
    return !id.empty() && id.size() <= 25 && std::ranges::all_of(id, [](char c) { return c >= '0' && c <= '9'; });
}

Result<Url> file_url(Data& data, std::string_view id) {
    if (!is_file_id(id)) return std::unexpected(fail(400, "Archivo inválido."));
    // The id goes as a JSON string, never a number, so leading zeros reach the service.
    auto answer = TRY(auth_api(data, "file-url", {{"file_id", std::string(id)}}));
    const std::string* url = string_member(answer, "url");
    return https_url(url ? *url : std::string());
}
