// Bridge: the webview's message channel, carrying the page's calls to the dispatcher and events back.
#pragma once

#include <webkit2/webkit2.h>

#include "platform/linux/gref.h"
#include "shell/dispatcher.h"
#include "shell/page_events.h"

class Bridge {
public:
    // Injects the bridge script and registers the channel on the content manager.
    Bridge(WebKitUserContentManager* content, Dispatcher& dispatcher, PageEvents& events);
    Bridge(const Bridge&) = delete;
    Bridge& operator=(const Bridge&) = delete;
    ~Bridge();

private:
    static gboolean on_message(WebKitUserContentManager*, JSCValue* message, WebKitScriptMessageReply* reply,
                               gpointer self);

    // Its own reference: the view that also holds the manager may be gone before the bridge.
    GRef<WebKitUserContentManager> m_content;
    Dispatcher& m_dispatcher;
    PageEvents& m_events;
    gulong m_handler = 0;
};
