// The download folder against a real file system, the real GTK folder dialog (answered in
// process under Xvfb) and the real xdg-open.
#include <gtk/gtk.h>
#include <gtest/gtest.h>

#include <fstream>
#include <future>
#include <set>
#include <sstream>
#include <thread>

#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include "downloads/folder.h"
#include "integration/desktop_env.h"
#include "integration/service_data.h"
#include "platform/folder_dialog.h"
#include "platform/opener.h"
#include "print_failure.h"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using namespace std::chrono_literals;

// Expected wherever the file system refuses the save; a path that cannot be written as text has a
// message of its own.
const Failure not_saved = fail(0, "No se pudieron guardar las preferencias.");

// Binary, so that comparisons are byte for byte. A missing file reads as no text, so tests that
// care check for existence separately.
std::string read(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// Replaces the whole content. The temporary stream closes at the end of the statement, so the next
// line can read the file; the parent folder must already exist.
void write(const fs::path& file, std::string_view bytes) { std::ofstream(file, std::ios::binary) << bytes; }

// Names in the folder, to show that no temporary file was left behind.
std::set<std::string> names_in(const fs::path& dir) {
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir)) names.insert(entry.path().filename().string());
    return names;
}

// Gives each test its own folder under /tmp and a Data whose download folder is kept in a file
// there. The config folder is deliberately not made: tests check both that saving creates it and
// that reading or cancelling does not.
class Folder : public testing::Test {
protected:
    void SetUp() override {
        // mkdtemp writes the final name over the X's, so this has to be a modifiable array.
        char pattern[] = "/tmp/tn-folder-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir = pattern;
        config = dir / "config" / "app.tracknest.desktop";
        folder_file = config / "download-folder.json";
        // Started with no folder, so folder(data) answers null until a test sets one.
        data.download_folder.start(folder_file, std::nullopt, std::nullopt);
        fs::create_directories(dir / "Música");
    }
    void TearDown() override { fs::remove_all(dir); }

    fs::path dir, config, folder_file;
    std::shared_ptr<Data> owned = offline_data();
    // Bound to what owned points to, so owned must stay declared before it.
    Data& data = *owned;
};

TEST_F(Folder, StartUpTakesOnlyAStringNamingAnExistingAbsoluteFolder) {
    const fs::path fallback = dir / "Downloads";  // need not exist
    const fs::path dj = dir / "DJ";
    fs::create_directories(dj);
    fs::create_symlink(dj, dir / "enlace");
    write(dir / "pista.mp3", "x");
    const std::string dj_json = json(dj.string()).dump();
    struct Case { std::optional<std::string> content; fs::path expected; };
    for (const auto& [content, expected] : std::initializer_list<Case>{
             {std::nullopt, fallback},
             {dj_json, dj},
             {" \t\r\n" + dj_json + "\n", dj},
             {json((dir / "enlace").string()).dump(), dir / "enlace"},
             {"\"" + dir.string() + "\\/M\\u00fasica\"", dir / "Música"},
             {json("Music").dump(), fallback},
             {json("DJ/../DJ").dump(), fallback},
             {json((dir / "pista.mp3").string()).dump(), fallback},
             {json((dir / "desmontado" / "DJ").string()).dump(), fallback},
             {json({{"path", dj.string()}}).dump(), fallback},
             {json::array({dj.string()}).dump(), fallback},
             {"", fallback},
             {dj_json + " " + dj_json, fallback},
             {dj_json.substr(0, dj_json.size() - 1), fallback},
             {"\"" + dj.string() + "\\u0000x\"", fallback},
             {"\"\"", fallback},
         }) {
        // Every row starts without the configuration folder, so the row with no file can show that
        // loading does not create it.
        fs::remove_all(config);
        if (content) {
            fs::create_directories(config);
            write(folder_file, *content);
        }
        SCOPED_TRACE(content.value_or("(no file)"));
        EXPECT_EQ(load_download_folder(folder_file, fallback), std::optional(expected));
        if (content) EXPECT_EQ(read(folder_file), *content) << "the start-up never rewrites the file";
        else EXPECT_FALSE(fs::exists(config)) << "nothing is created at start-up";
    }
    // The file still holds the last row's refused content; without a fallback there is no folder
    // to answer.
    EXPECT_EQ(load_download_folder(folder_file, std::nullopt), std::nullopt);

    // A folder where the file should be cannot be read as one.
    fs::remove(folder_file);
    fs::create_directories(folder_file);
    EXPECT_EQ(load_download_folder(folder_file, fallback), std::optional(fallback));
}

TEST_F(Folder, TheFolderCommandShowsThePathAsText) {
    EXPECT_EQ(folder(data), nullptr);
    data.download_folder.set(dir / "Música");
    EXPECT_EQ(folder(data), (dir / "Música").string());
    data.download_folder.set(fs::path("/tmp/caf\xe9/x"));  // Latin-1, not UTF-8
    // The byte 0xE9 opens a three-byte UTF-8 sequence that "/" cannot continue, so it alone is
    // replaced and the rest of the path is kept.
    EXPECT_EQ(folder(data), "/tmp/caf\uFFFD/x");
}

TEST_F(Folder, TheFolderFileHoldsOneCompactStringOwnerOnly) {
    // The configuration folder does not exist yet: it is made with its parents.
    ASSERT_EQ(persist_folder(folder_file, dir / "Música"), Result<void>());
    const std::string expected = "\"" + (dir / "Música").string() + "\"";
    EXPECT_EQ(read(folder_file), expected);
    // Two quotation marks, the folder's path, and eight bytes for "/Música": the slash and seven
    // for the name.
    EXPECT_EQ(expected.size(), 2 + dir.string().size() + 8) << "«ú» takes two bytes, nothing else is added";
    struct stat info {};
    ASSERT_EQ(stat(folder_file.c_str(), &info), 0);
    // The mask drops the file type but keeps the set-id and sticky bits, so those must be clear as
    // well.
    EXPECT_EQ(info.st_mode & 07777, 0600u);
    EXPECT_EQ(names_in(config), std::set<std::string>{"download-folder.json"});

    // Quotation mark, backslash and control characters are escaped and read back unchanged.
    const fs::path odd = dir / "say \"hi\" \\ tab\tnl\nff\fcr\rbs\bsoh\x01us\x1f" "del\x7f/ñ";
    // Loading accepts only existing folders, so it has to be made before the round trip. The
    // literal above is split after \x1f because the hex escape would take the "de" of "del" as
    // further digits.
    fs::create_directories(odd);
    ASSERT_EQ(persist_folder(folder_file, odd), Result<void>());
    EXPECT_EQ(read(folder_file), "\"" + dir.string() +
                                          "/say \\\"hi\\\" \\\\ tab\\tnl\\nff\\fcr\\rbs\\bsoh\\u0001us\\u001f" "del\x7f/ñ\"");
    EXPECT_EQ(load_download_folder(folder_file, std::nullopt), std::optional(odd));
    EXPECT_EQ(names_in(config), std::set<std::string>{"download-folder.json"});
}

TEST_F(Folder, AFailedWriteLeavesTheOldFileAndNoTemporaryFile) {
    ASSERT_EQ(persist_folder(folder_file, dir / "Música"), Result<void>());
    const std::string old = read(folder_file);

    // A lone 0xE9 is not UTF-8 and has no JSON string form, so the path is refused and the saved
    // file keeps its bytes.
    EXPECT_EQ(persist_folder(folder_file, fs::path("/tmp/caf\xe9")),
              Result<void>(std::unexpected(fail(0, "Ruta de carpeta no compatible."))));
    EXPECT_EQ(read(folder_file), old);
    EXPECT_EQ(names_in(config), std::set<std::string>{"download-folder.json"});

    // A write cut short by the file size limit: the temporary file is written, never renamed.
    {
        // By default this signal ends the process; ignored, it lets the oversized write fail with
        // an error that persist_folder can report.
        signal(SIGXFSZ, SIG_IGN);
        rlimit saved{};
        getrlimit(RLIMIT_FSIZE, &saved);
        rlimit small = saved;
        // The text to write is 88 bytes: 2 quotation marks, 21 for the test folder, a slash and 64
        // letters. Only the soft limit is lowered, so it can be raised again without privileges.
        small.rlim_cur = 16;
        setrlimit(RLIMIT_FSIZE, &small);
        auto result = persist_folder(folder_file, dir / std::string(64, 'x'));
        // The limit holds for the whole process, so it is lifted before anything else is written,
        // test output included.
        setrlimit(RLIMIT_FSIZE, &saved);
        EXPECT_EQ(result, Result<void>(std::unexpected(not_saved)));
    }
    EXPECT_EQ(read(folder_file), old);
    EXPECT_EQ(names_in(config), std::set<std::string>{"download-folder.json"});

    // A regular file where the configuration folder should be.
    write(dir / "archivo", "x");
    EXPECT_EQ(persist_folder(dir / "archivo" / "app" / "download-folder.json", dir / "Música"),
              Result<void>(std::unexpected(not_saved)));
    // A bare relative file name is refused in the same way.
    EXPECT_EQ(persist_folder("download-folder.json", dir / "Música"), Result<void>(std::unexpected(not_saved)));
    EXPECT_EQ(read(dir / "archivo"), "x");
}

// Waits on the test's thread, turning the main loop, for the toplevel window of that title.
GtkWindow* wait_for_window(std::string_view title) {
    // Stays null if the wait ends without a match, so callers must check it.
    GtkWindow* found = nullptr;
    turn_loop_until([&] {
        GList* windows = gtk_window_list_toplevels();
        for (GList* w = windows; w; w = w->next) {
            const char* t = gtk_window_get_title(GTK_WINDOW(w->data));
            // A window may have no title, and one that exists but is not yet shown does not count.
            if (t && title == t && gtk_widget_get_visible(GTK_WIDGET(w->data))) found = GTK_WINDOW(w->data);
        }
        // Only the list is ours to free; the windows belong to GTK.
        g_list_free(windows);
        return found != nullptr;
    });
    return found;
}

// Runs choose_folder on a worker thread, as the app does, and answers its dialog from the
// test's thread, which runs the main loop.
Result<json> choose_answering(Data& data, const std::function<void(GtkWindow*)>& answer) {
    // Declared before the future on purpose: a future from std::async waits for its task when
    // destroyed, so the dialog outlives the worker that uses it.
    auto dialog = platform::make_folder_dialog();
    auto result = std::async(std::launch::async, [&] { return choose_folder(data, *dialog); });
    GtkWindow* window = wait_for_window("Carpeta de descargas");
    EXPECT_NE(window, nullptr) << "no dialog appeared";
    if (!window) return std::unexpected(fail(0, "no dialog"));
    EXPECT_TRUE(GTK_IS_FILE_CHOOSER(window));
    EXPECT_EQ(gtk_file_chooser_get_action(GTK_FILE_CHOOSER(window)), GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER);
    EXPECT_EQ(gtk_window_get_transient_for(window), nullptr);
    // While the member looks at it, nothing is locked.
    auto read_folder = std::async(std::launch::async, [&] { return data.download_folder.current(); });
    EXPECT_EQ(read_folder.wait_for(5s), std::future_status::ready);
    answer(window);
    // The loop has to keep turning after the answer so that GTK can deliver it to the waiting
    // worker. Polling with a zero wait does that, where calling get() at once would block the
    // thread that runs the loop.
    EXPECT_TRUE(turn_loop_until([&] { return result.wait_for(0s) == std::future_status::ready; }));
    return result.get();
}

// Answers the dialog as the member would: goes to the folder and accepts it.
void accept(GtkWindow* window, const fs::path& folder) {
    gtk_file_chooser_set_current_folder(GTK_FILE_CHOOSER(window), folder.c_str());
    // The chooser loads the folder before it takes it as the answer.
    EXPECT_TRUE(turn_loop_until([&] {
        std::unique_ptr<char, decltype(&g_free)> current(gtk_file_chooser_get_current_folder(GTK_FILE_CHOOSER(window)),
                                                         g_free);
        // The chooser may have no current folder yet and return null. The string it returns is
        // ours, hence the g_free deleter.
        return current && folder == current.get();
    }));
    gtk_dialog_response(GTK_DIALOG(window), GTK_RESPONSE_ACCEPT);
}

TEST_F(Folder, ChoosingInTheDialogKeepsTheFolderAndCancellingChangesNothing) {
    const fs::path before = dir / "Antes";
    data.download_folder.set(before);

    auto cancelled = choose_answering(data, [](GtkWindow* w) { gtk_dialog_response(GTK_DIALOG(w), GTK_RESPONSE_CANCEL); });
    // Cancelling is a successful result holding JSON null, not an error.
    EXPECT_EQ(cancelled, Result<json>(nullptr));
    EXPECT_EQ(data.download_folder.current(), before);
    EXPECT_FALSE(fs::exists(config)) << "cancelling touches no file";

    const fs::path chosen = dir / "Música";
    auto picked = choose_answering(data, [&](GtkWindow* w) { accept(w, chosen); });
    EXPECT_EQ(picked, Result<json>(chosen.string()));
    // A choice has to show in three places: the folder in memory, the text the folder command
    // gives, and the saved file.
    EXPECT_EQ(data.download_folder.current(), chosen);
    EXPECT_EQ(folder(data), chosen.string());
    EXPECT_EQ(read(folder_file), "\"" + chosen.string() + "\"");
    struct stat info {};
    ASSERT_EQ(stat(folder_file.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0600u);
}

TEST_F(Folder, AChoiceThatCannotBeSavedKeepsTheOldFolder) {
    const fs::path before = dir / "Antes";
    data.download_folder.set(before);
    write(dir / "archivo", "x");
    // Started again with a path that runs through a regular file, so its parent folders cannot be
    // made and the save must fail. The folder in memory must then stay as it was.
    data.download_folder.start(dir / "archivo" / "app.tracknest.desktop" / "download-folder.json", std::nullopt, before);
    auto result = choose_answering(data, [&](GtkWindow* w) { accept(w, dir / "Música"); });
    EXPECT_EQ(result, Result<json>(std::unexpected(not_saved)));
    EXPECT_EQ(data.download_folder.current(), before);
    EXPECT_EQ(folder(data), before.string());
}

TEST_F(Folder, OpenFolderHandsOnlyAnExistingFolderToTheFileManager) {
    const std::string record = (dir / "record").string();
    setenv("TN_BROWSER_RECORD", record.c_str(), 1);
    unsetenv("TN_BROWSER_STAY");
    auto opener = platform::make_opener({.grace = 30s});
    // Turns the callback into a return value by running the main loop until it comes. A second
    // answer during that time fails the test.
    auto open = [&] {
        std::optional<Result<json>> outcome;
        open_folder(data, *opener, [&](Result<json> r) {
            EXPECT_FALSE(outcome) << "answered twice";
            outcome = std::move(r);
        });
        EXPECT_TRUE(turn_loop_until([&] { return outcome.has_value(); }));
        return outcome.value_or(std::unexpected(fail(0, "no answer")));
    };
    // The display is the dialog's; xdg-open must not find it and start a real file manager.
    const std::string display = getenv("DISPLAY") ? getenv("DISPLAY") : "";
    plain_xdg_open(TN_SOURCE_DIR "/tests/integration/record-browser.sh");

    EXPECT_EQ(open(), Result<json>(std::unexpected(fail(0, "Selecciona una carpeta."))));
    const fs::path music = dir / "Música";
    data.download_folder.set(music);
    EXPECT_EQ(open(), Result<json>(nullptr));
    // The folder reaches the browser command as one plain path, not as a file URL.
    EXPECT_EQ(recorded_arguments(record), std::vector{music.string()});

    fs::remove(music);
    EXPECT_EQ(open(), Result<json>(std::unexpected(fail(0, "No se pudo abrir la carpeta."))));
    // The name exists again, but as a regular file, which must be refused just like a missing
    // folder.
    write(music, "no soy una carpeta");
    EXPECT_EQ(open(), Result<json>(std::unexpected(fail(0, "No se pudo abrir la carpeta."))));
    EXPECT_EQ(recorded_arguments(record).size(), 1u) << "only the folder that existed was handed on";

    fs::remove(music);
    fs::create_directories(music);
    // The folder is valid again, so this failure comes from the command xdg-open runs: "false"
    // exits with a non-zero status. The member sees the same message.
    plain_xdg_open("false");
    EXPECT_EQ(open(), Result<json>(std::unexpected(fail(0, "No se pudo abrir la carpeta."))));
    EXPECT_EQ(data.download_folder.current(), music) << "a failure changes nothing";
    // Put back because the dialog tests share this process and need a display.
    if (!display.empty()) setenv("DISPLAY", display.c_str(), 1);
}

}  // namespace

int main(int argc, char** argv) {
    // No session bus: nothing the dialog or xdg-open does reaches a desktop service.
    setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/bus", 1);
    // These are set before GTK starts, as its libraries read them when first used. The memory
    // backend keeps the dialog from reading or changing the user's stored settings.
    setenv("GIO_USE_VFS", "local", 1);
    setenv("GSETTINGS_BACKEND", "memory", 1);
    testing::InitGoogleTest(&argc, argv);
    // Google Test has already taken its own options out of argv. Unlike gtk_init, this returns
    // false without a display, so the run can end with a clear message.
    if (!gtk_init_check(&argc, &argv)) {
        std::fprintf(stderr, "no display: run under xvfb-run\n");
        return 1;
    }
    return RUN_ALL_TESTS();
}
