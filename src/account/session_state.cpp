/*
 * Guards the token and its generation with one lock and the pending pair with another. A ticket
 * copies token and generation together; settling it later gives 409 if either has moved since.
 */
#include "account/session_state.h"

#include <utility>

Failure Session::changed() { return fail(409, "La sesión o el acceso ha cambiado."); }

std::optional<std::string> Session::token() const {
    std::lock_guard lock(m_token_lock);
    return m_token;
}

void Session::start_with(std::optional<std::string> token) {
    std::lock_guard lock(m_token_lock);
    m_token = std::move(token);
}

std::optional<std::string> Session::replace_token(std::optional<std::string> token) {
    std::lock_guard lock(m_token_lock);
    // Moves even when the new token equals the old: a ticket from generation 4 no longer settles
    // at 5.
    ++m_generation;
    return std::exchange(m_token, std::move(token));
}

std::optional<Ticket> Session::ticket() const {
    std::lock_guard lock(m_token_lock);
    if (!m_token) return std::nullopt;
    return Ticket{*m_token, m_generation.load()};
}

Result<void> Session::settle(const Ticket& ticket, bool access_lost) {
    std::lock_guard lock(m_token_lock);
    if (m_generation.load() != ticket.generation) return std::unexpected(changed());
    // start_with sets a token without moving the generation, so the token is compared as well.
    if (!m_token || *m_token != ticket.token) return std::unexpected(fail(409, "La sesión ha cambiado."));
    if (access_lost) ++m_generation;
    return {};
}

Result<void> Session::still(std::uint64_t generation) const {
    // Takes no lock, so the answer can be outdated on return; while_still holds changes off.
    if (m_generation.load() != generation) return std::unexpected(changed());
    return {};
}

std::optional<Pair> Session::pair() const {
    std::lock_guard lock(m_pair_lock);
    return m_pair;
}

void Session::begin_pair(Pair pair) {
    std::lock_guard lock(m_pair_lock);
    m_pair = std::move(pair);
}

void Session::end_pair() {
    std::lock_guard lock(m_pair_lock);
    m_pair.reset();
}
