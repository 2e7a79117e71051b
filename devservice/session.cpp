// "session" tells who holds the token; "logout" revokes it.
#include "answer.h"

Answer session(State& state, const Call& call) {
    auto body = json_body(call);
    if (!body) return body.error();
    std::scoped_lock lock(state.mutex);
    auto account = bearer_account(state, call);
    if (!account) return account.error();
    return json_answer(200, session_object(state.accounts.at(*account)));
}

Answer logout(State& state, const Call& call) {
    auto body = json_body(call);
    if (!body) return body.error();
    std::scoped_lock lock(state.mutex);
    auto account = bearer_account(state, call);
    if (!account) return account.error();
    state.tokens.erase(call.request.get_header_value("Authorization").substr(7));
    return json_answer(200, {{"revoked", true}});
}
