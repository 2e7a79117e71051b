// The shell's parts that hold toolkit objects keep them alive for as long as they use them: closing
// the window, or the shell dropping its own reference, must not leave them a freed object.
// Needs a display: run through its ctest entry, which starts one.
#include <gtest/gtest.h>

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <filesystem>
#include <functional>
#include <memory>

#include "shell/linux/bridge.h"
#include "shell/linux/window_keeper.h"

namespace {

class Lifetime : public testing::Test {
protected:
    static void SetUpTestSuite() {
        ASSERT_TRUE(gtk_init_check(nullptr, nullptr)) << "needs a display";
        // A freed or disposed object handed to GLib shows as a critical: make it end the test.
        g_log_set_always_fatal(GLogLevelFlags(G_LOG_FATAL_MASK | G_LOG_LEVEL_CRITICAL | G_LOG_LEVEL_WARNING));
    }

    // Set once the object is finalized (a weak reference would already fire when it is disposed).
    static void watch(gpointer object, bool& finalized) {
        g_object_set_data_full(G_OBJECT(object), "finalize-watch", &finalized,
                               [](gpointer flag) { *static_cast<bool*>(flag) = true; });
    }
};

TEST_F(Lifetime, TheWindowKeeperOutlivesAClosedWindow) {
    const auto folder = std::filesystem::path(testing::TempDir()) / "lifetime";
    GtkWindow* window = GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));
    bool finalized = false;
    watch(window, finalized);
    auto keeper = std::make_unique<WindowKeeper>(window, "main", folder / ".window-state.json");
    keeper->restore();
    gtk_widget_show_all(GTK_WIDGET(window));
    keeper->save();

    gtk_widget_destroy(GTK_WIDGET(window));  // what closing it does
    EXPECT_FALSE(finalized) << "freed while the keeper still uses it";
    keeper.reset();
    EXPECT_TRUE(finalized) << "the keeper kept it alive for ever";
    std::filesystem::remove_all(folder);
}

TEST_F(Lifetime, TheBridgeOutlivesTheShellsReferenceToItsContentManager) {
    PageEvents events([](std::function<void()>) {});
    Dispatcher dispatcher({}, [](std::function<void()>) {});
    WebKitUserContentManager* content = webkit_user_content_manager_new();
    bool finalized = false;
    watch(content, finalized);
    auto bridge = std::make_unique<Bridge>(content, dispatcher, events);

    g_object_unref(content);  // the shell lets go of it once the view is built
    EXPECT_FALSE(finalized) << "freed while the bridge still uses it";
    bridge.reset();
    EXPECT_TRUE(finalized) << "the bridge kept it alive for ever";
}

}  // namespace
