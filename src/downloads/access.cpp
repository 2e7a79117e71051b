/*
 * Brackets the service's session answer between two generation checks, so that permission obtained
 * for one session is not applied after a change to another.
 */
#include "downloads/access.h"

#include "failure/try.h"
#include "service/api.h"
#include "base/json_member.h"

Result<void> check_download_access(Data& data, std::uint64_t start_generation) {
    TRY(ensure_generation(data, start_generation));
    auto answer = TRY(auth_api(data, "session", nlohmann::json::object()));
    if (!is_true_member(answer, "access_allowed")) return std::unexpected(fail(403, "La membresía ya no permite descargar."));
    return ensure_generation(data, start_generation);
}
