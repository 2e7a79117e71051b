/*
 * Supplies the JavaScript through which the page calls native commands and hears native events. An
 * invoke posts one message and settles its promise from the answer, while the first listen starts
 * a loop that keeps one "events" request open and hands each batch to the handlers. The channel
 * name inside the script must match bridge_channel.
 */
#include "shell/bridge_script.h"

// If the receive loop fails, it clears waiting, so the next listen starts it again. Each listen
// wraps its handler in a new entry, so a function registered twice runs twice and is removed
// separately.
std::string_view bridge_script() {
    // The channel answers every message with {ok, value} or {ok, error}: it can only reject with
    // a string, and the page must see the failure record itself.
    return R"js((() => {
  "use strict";
  const channel = window.webkit.messageHandlers.tracknest;
  const post = (message) => channel.postMessage(message);
  const settle = (answer) => {
    if (answer.ok) return answer.value;
    throw answer.error;
  };
  const listeners = new Map();
  let waiting = false;

  async function receive() {
    waiting = true;
    for (;;) {
      const batch = settle(await post({ kind: "events" }));
      for (const { event, payload } of batch) {
        for (const handler of [...(listeners.get(event) || [])]) {
          try { handler(payload); } catch (error) { console.error(error); }
        }
      }
    }
  }

  function invoke(name, args = {}) {
    // Only plain data crosses: a value that cannot be cloned would leave the promise unsettled.
    let plain;
    try {
      plain = JSON.parse(JSON.stringify(args ?? {}));
    } catch (error) {
      return Promise.reject(String(error));
    }
    return post({ kind: "invoke", name: String(name), args: plain }).then(settle);
  }

  function listen(event, handler) {
    const name = String(event);
    if (!listeners.has(name)) listeners.set(name, new Set());
    const entry = (payload) => handler(payload);
    listeners.get(name).add(entry);
    if (!waiting) receive().catch((error) => { waiting = false; console.error(error); });
    return Promise.resolve(() => { listeners.get(name).delete(entry); });
  }

  Object.defineProperty(window, "__TRACKNEST__", {
    value: Object.freeze({ invoke, listen }),
    enumerable: false, writable: false, configurable: false,
  });
})();)js";
}
