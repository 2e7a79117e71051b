// Session: the member's token, its generation, the pairing in progress, and the gate that keeps
// session changes from interleaving; every one behind its own lock.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>

#include "failure/failure.h"

// The pairing request in progress.
struct Pair {
    std::string request_id;
    std::string pair_secret;
    std::chrono::steady_clock::time_point deadline;
};

// The token a call goes out with, and the generation it was current in.
struct Ticket {
    std::string token;
    std::uint64_t generation = 0;
};

class Session {
public:
    Session() = default;
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;

    std::optional<std::string> token() const;
    std::uint64_t generation() const { return m_generation.load(); }

    // The initial token, set before any command runs: no change to announce.
    void start_with(std::optional<std::string> token);

    // A new session (or none): the generation moves in the same step, so a call under way sees
    // either the old session whole or the change. The token it replaces.
    std::optional<std::string> replace_token(std::optional<std::string> token);

    // The token and generation now, or none without a session.
    std::optional<Ticket> ticket() const;

    // After a call made with the ticket: 409 when the session changed meanwhile; else ends the
    // access when `access_lost`. One step with respect to every token change.
    Result<void> settle(const Ticket& ticket, bool access_lost);

    // 409 "La sesión o el acceso ha cambiado." when the generation is no longer the one given.
    Result<void> still(std::uint64_t generation) const;

    // Runs `step` only while the generation is still the given one, and holds off every token
    // change until it returns.
    template <class Step>
    auto while_still(std::uint64_t generation, Step&& step) -> decltype(step()) {
        std::lock_guard lock(m_token_lock);
        if (m_generation.load() != generation) return std::unexpected(changed());
        return step();
    }

    // Runs `change` holding the gate: pairing and logout never interleave. Only worker threads
    // wait on it.
    template <class Change>
    auto with_gate(Change&& change) -> decltype(change()) {
        std::lock_guard gate(m_gate);
        return change();
    }

    std::optional<Pair> pair() const;
    void begin_pair(Pair pair);
    void end_pair();

    static Failure changed();

private:
    mutable std::mutex m_token_lock;
    std::optional<std::string> m_token;
    // Changed only by atomic increments.
    std::atomic<std::uint64_t> m_generation{0};

    mutable std::mutex m_pair_lock;
    std::optional<Pair> m_pair;

    std::mutex m_gate;
};
