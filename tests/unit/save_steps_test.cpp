// The steps of a safe save on a real file system: no-replace moves and the temporary file.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <iterator>

#include <sys/stat.h>

#include "downloads/temp_file.h"
#include "platform/files.h"

namespace {

namespace fs = std::filesystem;

// Every test gets a fresh fixture, so neither the folder nor the registry of temporary files is
// shared between tests. Objects local to a test body are destroyed before TearDown empties the
// folder.
class SaveSteps : public testing::Test {
protected:
    void SetUp() override {
        std::string pattern = (fs::temp_directory_path() / "tn-save-XXXXXX").string();
        // mkdtemp writes the chosen name over the six X's, so it needs the string's own writable
        // buffer, and folder is set only once that has worked.
        ASSERT_TRUE(mkdtemp(pattern.data()));
        folder = pattern;
    }
    void TearDown() override { fs::remove_all(folder); }

    void write(const fs::path& file, const std::string& text) { std::ofstream(file, std::ios::binary) << text; }
    static std::string read(const fs::path& file) {
        std::ifstream in(file, std::ios::binary);
        return {std::istreambuf_iterator<char>(in), {}};
    }
    std::vector<std::string> names() {
        std::vector<std::string> found;
        for (const auto& entry : fs::directory_iterator(folder)) found.push_back(entry.path().filename().string());
        // A directory is listed in no fixed order, so sorting is what lets the tests compare whole
        // lists.
        std::ranges::sort(found);
        return found;
    }

    fs::path folder;
    PartFiles parts;
};

TEST_F(SaveSteps, BothMovesRefuseATakenNameAndFailOtherwiseWithoutTouchingAnything) {
    using Move = platform::Move;
    for (auto move : {&platform::move_no_replace, &platform::move_by_link}) {
        write(folder / "new", "new");
        write(folder / "taken", "old");
        // The refused and the failed move must leave the source in place, since the third move
        // takes the same file. The final list also shows that "new" is gone and that "missing" was
        // not created.
        EXPECT_EQ(move(folder / "new", folder / "taken"), Move::Taken);
        EXPECT_EQ(read(folder / "taken"), "old");
        EXPECT_EQ(move(folder / "new", folder / "missing" / "x"), Move::Failed);
        EXPECT_EQ(move(folder / "new", folder / "free"), Move::Done);
        EXPECT_EQ(read(folder / "free"), "new");
        EXPECT_EQ(names(), (std::vector<std::string>{"free", "taken"}));
        fs::remove(folder / "free");
        fs::remove(folder / "taken");
    }
}

TEST_F(SaveSteps, TheTemporaryFileIsHiddenOwnerOnlyAndGoesUnlessSaved) {
    // Even a umask that takes the owner's bits leaves the file readable and writable for the owner.
    const mode_t mask = umask(0277);
    // Under a umask of 0277 a plain creation with 0600 would end up as 0400, so the exact 0600
    // checked below can't come from the creation mode alone.
    auto file = TempFile::create_in(folder, parts);
    // The umask belongs to the whole process, so it is put back before an assertion can leave the
    // test early.
    umask(mask);
    ASSERT_TRUE(file);
    const std::string name = file->path().filename().string();
    // The fixed parts take 11 and 5 characters, which leaves 6 for the part that varies.
    EXPECT_TRUE(name.starts_with(".tracknest-") && name.ends_with(".part") && name.size() == 22) << name;
    struct stat info {};
    ASSERT_EQ(stat(file->path().c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0600u);
    ASSERT_TRUE(file->reopen());
    ASSERT_TRUE(file->append(std::string(300'000, 'a')));  // past the buffer
    ASSERT_TRUE(file->append("bc"));
    ASSERT_TRUE(file->flush());
    EXPECT_EQ(fs::file_size(file->path()), 300'002u);

    { auto gone = std::move(*file); }
    EXPECT_TRUE(names().empty());

    auto kept = TempFile::create_in(folder, parts);
    ASSERT_TRUE(kept && kept->reopen() && kept->append("x") && kept->flush());
    write(folder / "Track.mp3", "old");
    // The plain name is taken, so the save moves on to a numbered one and the old file keeps its
    // place.
    EXPECT_EQ(kept->save_as("Track.mp3"), folder / "1_Track.mp3");
    { auto saved = std::move(*kept); }
    EXPECT_EQ(names(), (std::vector<std::string>{"1_Track.mp3", "Track.mp3"}));
    EXPECT_EQ(read(folder / "1_Track.mp3"), "x");
}

TEST_F(SaveSteps, ATemporaryFileReplacedUnderItsNameIsNeitherUsedNorRemoved) {
    auto file = TempFile::create_in(folder, parts);
    ASSERT_TRUE(file);
    // A copy, because the object is moved from before the path is used for the last time.
    const auto path = file->path();
    fs::remove(path);
    write(path, "someone else's");
    // The path still opens, but it now leads to another file, and reopen has to notice that.
    EXPECT_FALSE(file->reopen());
    { auto gone = std::move(*file); }
    EXPECT_EQ(read(path), "someone else's");
}

TEST_F(SaveSteps, QuittingRemovesLiveTemporaryFilesAndRefusesNewOnesAndSaves) {
    auto file = TempFile::create_in(folder, parts);
    ASSERT_TRUE(file);
    // The file goes while its object is still alive, so the later save_as meets an object whose
    // file has already been removed.
    parts.quit();
    EXPECT_TRUE(names().empty());
    EXPECT_FALSE(TempFile::create_in(folder, parts));
    EXPECT_EQ(file->save_as("Track.mp3"), std::unexpected(SaveFailure::Quitting));
    EXPECT_TRUE(names().empty());
}

}  // namespace
