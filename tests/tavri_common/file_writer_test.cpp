/*
 * Checks how files are written so that a reader finds either the old content or the new: the data
 * goes to a temporary beside the target, and a commit puts it in place. The tests provoke
 * failures, unusual umasks, leftovers of killed writes and symbolic links, and then inspect
 * content, mode and the full list of names in the folder. That list matters as much as the
 * content, since a forgotten temporary shows up there. Umask and file size limit belong to the
 * whole process, so small guard classes set them and put them back.
 */
#include "tavri_common/file_writer.h"

#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "support/temp_dir.h"

namespace tavri {
namespace {

namespace fs = std::filesystem;

// Gives the permission bits, with setuid, setgid and sticky, or 0 when there is nothing at the
// path. stat follows links, so for a link this is the mode of its target.
unsigned modeOf(const fs::path& path) {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 ? (info.st_mode & 07777) : 0;
}

// A file that cannot be opened reads as an empty text.
std::string textOf(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Sorted, because a directory is listed in no fixed order.
std::vector<std::string> namesIn(const fs::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

class Umask {
  public:
    // umask returns the mask it replaces, and that is what the destructor puts back.
    explicit Umask(mode_t mask) : saved_(::umask(mask)) {}
    ~Umask() { ::umask(saved_); }

  private:
    mode_t saved_;
};

// While it lives, no file of the process may grow past `bytes`: a write beyond fails with
// EFBIG, as on a full disk, part of the way through.
class FileSizeLimit {
  public:
    explicit FileSizeLimit(rlim_t bytes) {
        ::getrlimit(RLIMIT_FSIZE, &saved_);
        // Without this, the signal sent for a write past the limit would end the process before
        // the write could return its error.
        previous_ = ::signal(SIGXFSZ, SIG_IGN);
        rlimit limited = saved_;
        // Only the soft limit is lowered; with the hard limit left alone, the destructor can raise
        // it again without special rights.
        limited.rlim_cur = bytes;
        ::setrlimit(RLIMIT_FSIZE, &limited);
    }
    ~FileSizeLimit() {
        ::setrlimit(RLIMIT_FSIZE, &saved_);
        ::signal(SIGXFSZ, previous_);
    }

  private:
    rlimit saved_{};
    sighandler_t previous_;
};

constexpr fs::perms kOwnerOnly = fs::perms::owner_read | fs::perms::owner_write;

TEST(FileWriter, AWriteThatFailsPartWayLeavesTheOldFileAndNothingElse) {
    test::TempDir dir;
    const fs::path file = dir / "report.json";
    writeFileAtomically(file, "old", kOwnerOnly);
    {
        FileSizeLimit limit(4096);
        EXPECT_THROW(writeFileAtomically(file, std::string(100'000, 'n'), kOwnerOnly),
                     fs::filesystem_error);
        // Declared after limit, so it is destroyed first: its temporary has to disappear while the
        // size limit still holds.
        AtomicFileWriter streamed(file, kOwnerOnly, FileSync::none);
        streamed.append("first part ");
        EXPECT_THROW(streamed.append(std::string(100'000, 'n')), fs::filesystem_error);
    }
    EXPECT_EQ(textOf(file), "old");
    EXPECT_EQ(namesIn(dir.path()), std::vector<std::string>{"report.json"});

    // Given up before the commit: the same.
    {
        AtomicFileWriter abandoned(file, kOwnerOnly);
        abandoned.append("never committed");
    }
    EXPECT_EQ(textOf(file), "old");
    EXPECT_EQ(namesIn(dir.path()), std::vector<std::string>{"report.json"});

    // A folder that is not there: nothing to write beside.
    EXPECT_THROW(writeFileAtomically(dir / "missing" / "x", "x", kOwnerOnly), fs::filesystem_error);
}

TEST(FileWriter, TheFileGetsItsModeEveryTimeWhateverTheUmaskAndTheOldFile) {
    test::TempDir dir;
    const fs::path file = dir / "file";
    // A before of 0 means that there is no old file. A fixed mode ignores the umask: 0644 stays
    // 0644 under 077. With umaskMode the umask decides: 0666 without the bits of 022 is 0644, and
    // without those of 077 it is 0600. The old file's mode plays no part in either case.
    const struct Case {
        mode_t umask;
        unsigned before;
        fs::perms mode;
        unsigned after;
    } cases[] = {
        {022, 0644, kOwnerOnly, 0600},      {022, 0, kOwnerOnly, 0600},  // new
        {077, 0600, fs::perms(0644), 0644}, {0, 0666, kOwnerOnly, 0600},
        {022, 0600, umaskMode, 0644},       {077, 0644, umaskMode, 0600},
    };
    for (const Case& c : cases) {
        fs::remove(file);
        if (c.before != 0) {
            std::ofstream(file) << "before";
            // Set explicitly, because the mode the stream creates the file with depends on the
            // umask the test was started under.
            fs::permissions(file, fs::perms(c.before));
        }
        Umask mask(c.umask);
        writeFileAtomically(file, "after", c.mode, FileSync::none);
        EXPECT_EQ(modeOf(file), c.after) << std::oct << c.umask << " " << c.before;
        EXPECT_EQ(textOf(file), "after");
    }
}

// The return value tells whether the file was made. False is the answer for an existing file and
// no error, and the refused attempt leaves no temporary behind.
TEST(FileWriter, ACreationNeverReplacesAFileThere) {
    test::TempDir dir;
    const fs::path file = dir / "tavri_db.sqlite";
    EXPECT_TRUE(createFileAtomically(file, "", kOwnerOnly));
    EXPECT_EQ(modeOf(file), 0600u);
    std::ofstream(file) << "the user's history";
    EXPECT_FALSE(createFileAtomically(file, "", kOwnerOnly));
    EXPECT_EQ(textOf(file), "the user's history");
    EXPECT_EQ(namesIn(dir.path()), std::vector<std::string>{"tavri_db.sqlite"});
}

TEST(FileWriter, NewFoldersAreTheOwnersAloneAndOldOnesStayAsTheyAre) {
    test::TempDir dir;
    Umask mask(022);
    fs::create_directories(dir / "home");
    fs::permissions(dir / "home", fs::perms(0755));

    // Both missing levels are made with 0700, while the folder that was there keeps 0755. A second
    // call for the same path finds everything in place and must not throw.
    privateFolder(dir / "home" / "tavri" / "tiles");
    EXPECT_EQ(modeOf(dir / "home"), 0755u);
    EXPECT_EQ(modeOf(dir / "home" / "tavri"), 0700u);
    EXPECT_EQ(modeOf(dir / "home" / "tavri" / "tiles"), 0700u);
    EXPECT_NO_THROW(privateFolder(dir / "home" / "tavri" / "tiles"));

    // A plain file stands where a folder is needed, and the error must say so with its code.
    std::ofstream(dir / "home" / "file") << "in the way";
    try {
        privateFolder(dir / "home" / "file" / "below");
        ADD_FAILURE() << "no failure";
    } catch (const fs::filesystem_error& error) {
        EXPECT_EQ(error.code(), std::errc::not_a_directory);
    }
}

TEST(FileWriter, TheTemporaryNamesAreKnownAsSuch) {
    test::TempDir dir;
    const fs::path file = dir / "0@2x.png";
    AtomicFileWriter writer(file, kOwnerOnly);
    // Until the commit the folder holds just the temporary, so a name made by the real writer is
    // tested before the hand-written ones.
    const std::vector<std::string> names = namesIn(dir.path());
    ASSERT_EQ(names.size(), 1u);
    EXPECT_TRUE(isTemporaryFileOf(names[0], "0@2x.png")) << names[0];
    writer.commit();
    EXPECT_EQ(namesIn(dir.path()), std::vector<std::string>{"0@2x.png"});

    // The accepted form is the target's name, a dot, a number, and ".part". A word, nothing at all
    // or a missing middle part is refused, and so is the temporary of another target.
    EXPECT_TRUE(isTemporaryFileOf("0@2x.png.12.part", "0@2x.png"));
    EXPECT_FALSE(isTemporaryFileOf("0@2x.png.old.part", "0@2x.png"));
    EXPECT_FALSE(isTemporaryFileOf("0@2x.png..part", "0@2x.png"));
    EXPECT_FALSE(isTemporaryFileOf("0@2x.png.part", "0@2x.png"));
    EXPECT_FALSE(isTemporaryFileOf("1@2x.png.12.part", "0@2x.png"));
    EXPECT_FALSE(isTemporaryFileOf("0@2x.png", "0@2x.png"));
}

TEST(FileWriter, AWriteRemovesWhatKilledWritesOfItsPathLeftAndNothingElse) {
    test::TempDir dir;
    const fs::path file = dir / "preferences.json";
    // A write under way, which a write of the same file must leave alone.
    AtomicFileWriter underWay(file, kOwnerOnly);
    underWay.append("the newer map");
    const std::vector<std::string> live = namesIn(dir.path());
    ASSERT_EQ(live.size(), 1u);
    // Left by writes that were killed: no writer holds them.
    for (const char* name : {"preferences.json.123.part", "preferences.json.9.part"})
        std::ofstream(dir / name) << R"({"tavri_desktop.agentToken":"secret"})";
    // Not temporaries of this file, or not files its writer made.
    std::ofstream(dir / "outside") << "someone's";
    // The name fits the pattern, but it is a link: both the link and the file it leads to must
    // survive the clean-up.
    fs::create_symlink(dir / "outside", dir / "preferences.json.77.part");
    const std::vector<std::string> others = {"preferences.json.old.part",
                                             "preferences.json.5.part.bak", "report.json.5.part"};
    for (const std::string& name : others)
        std::ofstream(dir / name) << "kept";

    writeFileAtomically(file, "now", kOwnerOnly);
    std::vector<std::string> expected = others;
    // live[0] is the temporary of the write under way; the two killed ones are absent from the
    // list.
    expected.insert(expected.end(),
                    {"outside", "preferences.json", "preferences.json.77.part", live[0]});
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(namesIn(dir.path()), expected);
    EXPECT_EQ(textOf(dir / "outside"), "someone's");

    // The older writer can still finish after the other write, and its content then replaces
    // "now".
    underWay.commit();
    EXPECT_EQ(textOf(file), "the newer map");
}

TEST(FileWriter, AFileKeptAsALinkStaysOneAndItsTargetIsWritten) {
    test::TempDir dir;
    fs::create_directories(dir / "config" / "tavri");
    fs::create_directories(dir / "dotfiles");
    // Relative links, one leading to the next, the last to a file not made yet.
    const fs::path file = dir / "config" / "tavri" / "preferences.json";
    // A relative link is resolved from the folder that holds it, not from the working directory:
    // two levels up from config/tavri lies the folder that contains dotfiles.
    fs::create_symlink("../../dotfiles/tavri-preferences", file);
    fs::create_symlink("preferences.json", dir / "dotfiles" / "tavri-preferences");
    const fs::path real = dir / "dotfiles" / "preferences.json";

    // The first round creates the file at the end of the links, the second replaces it.
    for (const char* text : {"first", "second"}) {
        writeFileAtomically(file, text, kOwnerOnly);
        EXPECT_TRUE(fs::is_symlink(file));
        EXPECT_TRUE(fs::is_symlink(dir / "dotfiles" / "tavri-preferences"));
        EXPECT_EQ(textOf(real), text);
        EXPECT_EQ(modeOf(real), 0600u);
        EXPECT_EQ(namesIn(dir / "config" / "tavri"), std::vector<std::string>{"preferences.json"});
        EXPECT_EQ(namesIn(dir / "dotfiles"),
                  (std::vector<std::string>{"preferences.json", "tavri-preferences"}));
    }
    // A creation looks through the links as well: the file at their end exists, so nothing is
    // written.
    EXPECT_FALSE(createFileAtomically(file, "created", kOwnerOnly));
    EXPECT_EQ(textOf(real), "second");

    // Links that lead round to themselves: refused, and left as they were.
    const fs::path loop = dir / "config" / "loop";
    fs::create_symlink("loop", loop);
    EXPECT_THROW(writeFileAtomically(loop, "x", kOwnerOnly), fs::filesystem_error);
    EXPECT_TRUE(fs::is_symlink(loop));
}

TEST(FileWriter, ALinkOfSomeoneElsesIsReplacedNotFollowed) {
    if (::geteuid() != 0)
        GTEST_SKIP() << "making a link of another user's needs root";
    test::TempDir dir;
    std::ofstream(dir / "bashrc") << "the user's";
    const fs::path file = dir / "update.deb";
    fs::create_symlink(dir / "bashrc", file);
    // lchown changes the owner of the link itself, where chown would change the file it leads to.
    ASSERT_EQ(::lchown(file.c_str(), 65534, 65534), 0);
    writeFileAtomically(file, "downloaded", kOwnerOnly);
    EXPECT_FALSE(fs::is_symlink(file));
    EXPECT_EQ(textOf(file), "downloaded");
    EXPECT_EQ(textOf(dir / "bashrc"), "the user's");
}

}  // namespace
}  // namespace tavri
