/*
 * Checks how a failure becomes one line of a log and how that line reaches the disk. The formatter
 * is tested alone, for masking and quoting. The log itself writes into a temporary folder made for
 * each test, and the results are read back through the file system: content, sizes, permission
 * bits and the number of files.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <future>
#include <fstream>
#include <sstream>
#include <string>

#include "platform/failure_log.h"

namespace fs = std::filesystem;
using platform::FailureLog;
using platform::failure_line;

namespace {

// Gives an empty string for a missing file as well as for an empty one, so a test that must tell
// them apart has to check existence too.
std::string read(const fs::path& file) {
    std::ifstream in(file);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// Owns a fresh folder for one test. mkdtemp replaces the six X's inside the string it is given, so
// the name has to be a writable local, and its result is copied into the path before that local
// goes away. Removal deletes symbolic links themselves and does not follow them.
struct TempDir {
    fs::path path = [] {
        std::string name = (fs::temp_directory_path() / "tn-log-XXXXXX").string();
        return fs::path(::mkdtemp(name.data()));
    }();
    ~TempDir() { fs::remove_all(path); }
};

}  // namespace

TEST(FailureLine, KeepsTheCauseAndLeavesNoLinkOrToken) {
    // How much is masked depends on what is found. A link is replaced whole, an Authorization
    // header loses everything after its name, and a bare bearer token loses only itself. The tn1_
    // case has 64 characters after the prefix, and the x that follows them stays. Line breaks
    // become spaces and quotes are escaped, so one failure cannot spread over two lines.
    struct Case { Failure failure; std::string line; };
    for (const auto& [failure, line] : std::initializer_list<Case>{
             {net().because("curl 7 (Couldn't connect to server): Failed to connect to localhost port 48443"),
              R"x(command=search status=0 message="No se pudo conectar con el servicio. Comprueba Internet e inténtalo nuevamente." )x"
              R"x(cause="curl 7 (Couldn't connect to server): Failed to connect to localhost port 48443")x"},
             {fail(0, "Descarga incompleta.").because("https://files.example/a.mp3?sig=SECRET&exp=1 broke"),
              R"x(command=search status=0 message="Descarga incompleta." cause="<link> broke")x"},
             {fail(401, "x").because("sent Authorization: Bearer tok_SECRET.x, refused"),
              R"x(command=search status=401 message="x" cause="sent Authorization: <masked>")x"},
             {fail(401, "x").because("bearer tok_SECRET refused"),
              R"x(command=search status=401 message="x" cause="bearer <masked> refused")x"},
             // An exception's text may quote what it read, a token among it.
             {fail(0, "x").because("parse error; last read: 'tn1_" + std::string(64, 'a') + "x'"),
              R"x(command=search status=0 message="x" cause="parse error; last read: '<masked>x'")x"},
             {fail(0, "two\nlines \"quoted\""), R"x(command=search status=0 message="two lines \"quoted\"" cause="")x"},
         })
        EXPECT_EQ(failure_line("search", failure), line);
    // A name from outside the table never reaches the file as it is.
    EXPECT_EQ(failure_line("a b\nc", fail(0, "x")), R"x(command=? status=0 message="x" cause="")x");
}

TEST(FailureLog, AppendsOneLinePerFailureInAnOwnerOnlyFolder) {
    TempDir dir;
    // Neither "state" nor the folder below it exists yet, so the first write has to create both.
    fs::path file = dir.path / "state" / "app.tracknest.desktop" / "failures.log";
    FailureLog log(file);
    log.write("download", fail(0, "Error al guardar.").because(cause_of("write", std::make_error_code(std::errc::no_space_on_device))));
    log.write("search", net().because("curl 28 (Timeout was reached)"));
    std::string text = read(file);
    std::istringstream lines(text);
    std::string first, second, more;
    ASSERT_TRUE(std::getline(lines, first));
    ASSERT_TRUE(std::getline(lines, second));
    EXPECT_FALSE(std::getline(lines, more));
    // "2026-12-31T21:30:00Z " then the line.
    ASSERT_GT(first.size(), 21u);
    // The time varies, so only the stamp's shape is checked. It has 20 characters and a space,
    // which is why the line proper starts at 21.
    EXPECT_EQ(first[4], '-');
    EXPECT_EQ(first[10], 'T');
    EXPECT_EQ(first.substr(19, 2), "Z ");
    EXPECT_EQ(first.substr(21), R"x(command=download status=0 message="Error al guardar." cause="write: No space left on device (errno 28)")x");
    // The text holds a closing parenthesis followed by a quote, which would end a plain raw string
    // early; the x delimiter prevents that.
    EXPECT_TRUE(second.ends_with(R"x(command=search status=0 message="No se pudo conectar con el servicio. Comprueba Internet e inténtalo nuevamente." cause="curl 28 (Timeout was reached)")x"));

    struct stat folder{}, entry{};
    ASSERT_EQ(::stat(file.parent_path().c_str(), &folder), 0);
    ASSERT_EQ(::stat(file.c_str(), &entry), 0);
    // The mask drops the file type bits that stat returns along with the permissions.
    EXPECT_EQ(folder.st_mode & 0777, 0700u);
    EXPECT_EQ(entry.st_mode & 0777, 0600u);
}

TEST(FailureLog, RotatesBeforeALineWouldPassTheLimit) {
    TempDir dir;
    fs::path file = dir.path / "failures.log";
    fs::path older = dir.path / "failures.log.1";
    const Failure failure = fail(0, "x").because(std::string(60, 'c'));
    // The length on disk: 21 characters of time stamp and space, the formatted text, and the
    // newline. The commands a, b and c are all one letter long, so each line in this test has this
    // size.
    const std::uintmax_t line = 21 + failure_line("a", failure).size() + 1;
    FailureLog log(file, 3 * line);

    for (int i = 0; i < 3; ++i) log.write("a", failure);
    EXPECT_EQ(fs::file_size(file), 3 * line);  // exactly at the limit: still one file
    EXPECT_FALSE(fs::exists(older));

    // A fourth line would bring the file to four lines against a limit of three, so the full file
    // is moved aside first and the new one starts with this line.
    log.write("b", failure);
    EXPECT_EQ(fs::file_size(older), 3 * line);
    EXPECT_EQ(fs::file_size(file), line);
    EXPECT_NE(read(file).find("command=b "), std::string::npos);

    // Only one older file is kept: the next rotation replaces it.
    for (int i = 0; i < 3; ++i) log.write("c", failure);
    // The file held one b line. Two c lines fill it and the third causes the rotation, so the
    // older file is now b, c, c and the current one holds a single c. The a lines are gone.
    EXPECT_EQ(read(older).find("command=a "), std::string::npos);
    EXPECT_NE(read(older).find("command=c "), std::string::npos);
    EXPECT_EQ(fs::file_size(file), line);
    // Counts the folder's entries, so a further numbered file left behind by rotation would be
    // noticed.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path), fs::directory_iterator()), 2);
}

TEST(FailureLog, TakesNoPlantedLinkOrPipeAndTightensWhatItFinds) {
    TempDir dir;
    const Failure failure = fail(0, "x").because("y");

    // A folder that is a link to elsewhere is not written through.
    fs::create_directories(dir.path / "elsewhere");
    fs::create_directory_symlink(dir.path / "elsewhere", dir.path / "linked");
    FailureLog(dir.path / "linked" / "failures.log").write("a", failure);
    EXPECT_TRUE(fs::is_empty(dir.path / "elsewhere"));

    // A pipe in the file's place would hold the main loop until someone read it.
    fs::create_directories(dir.path / "piped");
    const fs::path pipe = dir.path / "piped" / "failures.log";
    ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
    // Runs on its own thread because opening a pipe for writing can block until a reader appears.
    // The future's destructor waits for that thread too, so a stuck writer has to be freed before
    // the test can end.
    auto written = std::async(std::launch::async, [&] { FailureLog(pipe).write("a", failure); });
    const bool returned = written.wait_for(std::chrono::seconds(5)) == std::future_status::ready;
    if (!returned) {  // frees the writer, then lets it finish its line
        int reader = ::open(pipe.c_str(), O_RDONLY | O_NONBLOCK);
        // The reader stays open until the writer is done: writing to a pipe that has no reader
        // raises SIGPIPE, which by default ends the process.
        written.wait();
        ::close(reader);
    }
    EXPECT_TRUE(returned);

    // A folder and a file left readable by others are made owner-only before the line goes in.
    const fs::path folder = dir.path / "open";
    fs::create_directories(folder);
    // Set explicitly so that the starting mode does not depend on the umask of whoever runs the
    // tests.
    fs::permissions(folder, fs::perms(0755));
    std::ofstream(folder / "failures.log") << "older\n";
    fs::permissions(folder / "failures.log", fs::perms(0644));
    FailureLog(folder / "failures.log").write("a", failure);
    EXPECT_EQ(fs::status(folder).permissions(), fs::perms(0700));
    EXPECT_EQ(fs::status(folder / "failures.log").permissions(), fs::perms(0600));
    // The existing content must survive the change of permissions: the log appends and does not
    // start the file again.
    EXPECT_TRUE(read(folder / "failures.log").starts_with("older\n"));

    // A state folder that cannot be made leaves the log unwritten and the caller unharmed.
    std::ofstream(dir.path / "plain") << "";
    // "plain" is a regular file, so no folder can be created below it. The write has to return
    // without throwing and leave that file empty.
    FailureLog(dir.path / "plain" / "app" / "failures.log").write("a", failure);
    EXPECT_EQ(fs::file_size(dir.path / "plain"), 0u);
}
