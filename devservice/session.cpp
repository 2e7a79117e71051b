// "session" tells who holds the token; "logout" revokes it.
#include "answer.h"

Answer session(State& state, const Call& call) {
    auto body = json_body(call);
    if (!body) return body.error();
    std::scoped_lock lock(state.mutex);
    auto who = bearer(state, call);
    if (!who) return who.error();
    return json_answer(200, session_object(state.accounts.at(who->account)));
}

Answer logout(State& state, const Call& call) {
    auto body = json_body(call);
    if (!body) return body.error();
    std::scoped_lock lock(state.mutex);
    auto who = bearer(state, call);
    if (!who) return who.error();
    state.tokens.erase(who->token);
    return json_answer(200, {{"revoked", true}});
}
