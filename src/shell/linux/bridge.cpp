/*
 * Carries the page's script messages to native code and their settlements back as JSON. The
 * constructor injects the bridge script and opens the channel; on_message then wraps WebKit's
 * reply in a PendingReply, turns the message into JSON and hands both to route_message, whose
 * callback answers. The dispatcher and the page events are borrowed, so both must outlive the
 * bridge.
 */
#include "shell/linux/bridge.h"

#include <memory>
#include <string>

#include "platform/linux/gref.h"
#include "shell/bridge_message.h"
#include "shell/bridge_script.h"

namespace {

// Keeps a page call's reply until it is answered; it can be answered only on the main thread.
class PendingReply {
public:
    // The signal lends both objects, so a reference is taken on each to keep them for a later
    // answer.
    PendingReply(WebKitScriptMessageReply* reply, JSCContext* context)
        : m_reply(webkit_script_message_reply_ref(reply)), m_context(GRef<JSCContext>::ref(context)) {}
    // A copy would release the reply's one reference twice.
    PendingReply(const PendingReply&) = delete;
    PendingReply& operator=(const PendingReply&) = delete;
    ~PendingReply() { webkit_script_message_reply_unref(m_reply); }

    void answer(const std::string& json) {
        GRef<JSCValue> value(jsc_value_new_from_json(m_context.get(), json.c_str()));
        webkit_script_message_reply_return_value(m_reply, value.get());
    }

private:
    WebKitScriptMessageReply* m_reply;
    GRef<JSCContext> m_context;
};

// A message with no JSON form becomes null; text that fails to parse gives a discarded value
// instead of an exception.
nlohmann::json message_json(JSCValue* message) {
    GCharPtr text(jsc_value_to_json(message, 0));
    if (!text) return nullptr;
    return nlohmann::json::parse(text.get(), nullptr, false);
}

}  // namespace

Bridge::Bridge(WebKitUserContentManager* content, Dispatcher& dispatcher, PageEvents& events)
    : m_content(GRef<WebKitUserContentManager>::ref(content)), m_dispatcher(dispatcher), m_events(events) {
    std::string script(bridge_script());
    WebKitUserScript* user_script = webkit_user_script_new(
        script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME, WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr,
        nullptr);
    webkit_user_content_manager_add_script(content, user_script);
    webkit_user_script_unref(user_script);

    // The signal's detail must equal the registered channel name. Connecting first means no
    // message can arrive on the channel before its handler exists.
    std::string signal = "script-message-with-reply-received::" + std::string(bridge_channel);
    m_handler = g_signal_connect(content, signal.c_str(), G_CALLBACK(on_message), this);
    webkit_user_content_manager_register_script_message_handler_with_reply(content, bridge_channel.data(), nullptr);
}

Bridge::~Bridge() {
    webkit_user_content_manager_unregister_script_message_handler(m_content.get(), bridge_channel.data());
    g_signal_handler_disconnect(m_content.get(), m_handler);
}

gboolean Bridge::on_message(WebKitUserContentManager*, JSCValue* message, WebKitScriptMessageReply* reply,
                            gpointer self) {
    auto& bridge = *static_cast<Bridge*>(self);
    auto pending = std::make_shared<PendingReply>(reply, jsc_value_get_context(message));
    route_message(message_json(message), bridge.m_dispatcher, bridge.m_events,
                  [pending](const Settlement& settlement) { pending->answer(settlement_json(settlement)); });
    // TRUE tells WebKit the reply is taken on, so it may be answered after this returns.
    return TRUE;
}
