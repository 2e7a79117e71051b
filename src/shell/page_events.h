// PageEvents: native events queued for the page, handed over through the page's waiting event call.
#pragma once

#include <functional>
#include <mutex>
#include <string_view>

#include <nlohmann/json.hpp>

#include "platform/events.h"

// The page's bridge keeps one call waiting for events; it answers with every event queued since
// the last one. Nothing else of the shell has to be reachable from the page for this.
class PageEvents final : public platform::Events {
public:
    using ToMain = std::function<void(std::function<void()>)>;
    using Deliver = std::function<void(const nlohmann::json& batch)>;

    explicit PageEvents(ToMain to_main) : m_to_main(std::move(to_main)) {}

    void emit(std::string_view name, const nlohmann::json& payload) override;

    // Main thread: the page waits for the next batch; a wait left from before is answered empty.
    void wait(Deliver deliver);
    // Main thread: a new document starts; its listeners have not subscribed yet.
    void reset();

private:
    void flush();

    ToMain m_to_main;
    std::mutex m_lock;
    nlohmann::json m_queue = nlohmann::json::array();
    Deliver m_waiting;
    bool m_listening = false;
};
