#include "account/session.h"

#include <mutex>

#include "account/credential.h"
#include "service/api.h"
#include "base/json_member.h"

Result<nlohmann::json> session(Data& data) {
    return auth_api(data, "session", nlohmann::json::object());
}

nlohmann::json logout(Data& data, platform::CredentialStore& store) {
    std::lock_guard gate(data.session_gate);

    // The generation moves before the token goes, so a call under way sees either the old
    // session whole or the change.
    std::optional<std::string> token;
    {
        std::lock_guard lock(data.token_lock);
        ++data.generation;
        token = std::exchange(data.token, std::nullopt);
    }
    {
        std::lock_guard lock(data.pair_lock);
        data.pair.reset();
    }

    // The local session is over before the service is asked, so neither a network failure nor
    // a slow service can keep it alive here.
    bool cleared = false;
    if (auto entry = credential(store)) {
        auto removed = (*entry)->remove();
        cleared = removed.has_value();
    }

    bool revoked = true;
    if (token) {
        auto answer = api(data, "logout", nlohmann::json::object(), *token);
        revoked = answer ? is_true_member(*answer, "revoked") : answer.error().status == 401;
    }
    return {{"cleared", cleared}, {"revoked", revoked}};
}
