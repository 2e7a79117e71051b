#include "downloads/access.h"

#include "failure/try.h"
#include "service/api.h"
#include "base/json_member.h"

Result<void> check_download_access(Data& data, std::uint64_t start_generation) {
    TRY(ensure_generation(data, start_generation));
    // Access found gone ends it for every transfer in the same step as the answer is settled,
    // so only the first to learn it reports the 403 and the others see the session changed.
    const auto allowed = [](const nlohmann::json& answer) { return is_true_member(answer, "access_allowed"); };
    auto answer = TRY(auth_api(data, "session", nlohmann::json::object(),
                               [&](const nlohmann::json& answer) { return !allowed(answer); }));
    if (!allowed(answer)) return std::unexpected(fail(403, "La membresía ya no permite descargar."));
    return ensure_generation(data, start_generation);
}
