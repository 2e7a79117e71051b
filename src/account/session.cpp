#include "account/session.h"

#include "account/credential.h"
#include "service/api.h"
#include "base/json_member.h"

Result<nlohmann::json> session(Data& data) {
    // A session answer that no longer allows access makes every call under way stale, as a 403
    // would; the token stays.
    return auth_api(data, "session", nlohmann::json::object(),
                    [](const nlohmann::json& answer) { return !is_true_member(answer, "access_allowed"); });
}

namespace {

nlohmann::json end_session(Data& data, platform::CredentialStore& store) {
    // The generation moves as the token goes, so a call under way sees either the old session
    // whole or the change.
    std::optional<std::string> token = data.session.replace_token(std::nullopt);
    data.session.end_pair();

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

}  // namespace

nlohmann::json logout(Data& data, platform::CredentialStore& store) {
    return data.session.with_gate([&] { return end_session(data, store); });
}
