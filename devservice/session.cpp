// "session" tells who holds the token; "logout" revokes it.
#include "answer.h"

Answer session(State& state, const Call& call) {
    return with_bearer(state, call, [&](const nlohmann::json&, const Bearer& who) {
        return json_answer(200, session_object(state.accounts.at(who.account)));
    });
}

Answer logout(State& state, const Call& call) {
    return with_bearer(state, call, [&](const nlohmann::json&, const Bearer& who) {
        // Erases just the token in who, so other tokens issued to the same account stay in
        // state.tokens and its other devices remain signed in.
        state.tokens.erase(who.token);
        return json_answer(200, {{"revoked", true}});
    });
}
