/*
 * Injects a script into the top frame that turns page failures into strings in a list on the
 * window. An Error becomes its name, message and stack; another value becomes JSON, or plain
 * String() text where JSON.stringify throws, as it does on a cycle. The script has to be added
 * before the page loads, since it takes effect at document start.
 */
#include "shell/linux/error_recorder.h"

namespace {

// Not enumerable, so the page's own view of the window is unchanged apart from the list.
constexpr const char* script = R"js((() => {
  const errors = [];
  Object.defineProperty(window, "__tnPageErrors", { value: errors, enumerable: false });
  const text = (value) => {
    if (value instanceof Error) return value.name + ": " + value.message + "\n" + (value.stack || "");
    try { return JSON.stringify(value); } catch (error) { return String(value); }
  };
  window.addEventListener("error", (event) => {
    errors.push("error: " + (event.error ? text(event.error) : event.message) +
                " at " + event.filename + ":" + event.lineno);
  });
  window.addEventListener("unhandledrejection", (event) => errors.push("unhandled rejection: " + text(event.reason)));
})();)js";

}  // namespace

void add_error_recorder(WebKitUserContentManager* content) {
    WebKitUserScript* user_script = webkit_user_script_new(script, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                           WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(content, user_script);
    // The content manager holds its own reference to the script, so the local one is dropped.
    webkit_user_script_unref(user_script);
}
