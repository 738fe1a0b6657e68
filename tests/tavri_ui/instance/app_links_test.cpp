/*
 * Tests how a second start of the program hands its link, or a bare request to raise the window,
 * to the instance already running over a Unix socket. Client and server both run in the test
 * process, each test with its own temporary folder, and what the server receives arrives as
 * signals of the one shared AppLinks object, which the fixture records. Later tests prepare the
 * folder, the lock file or the socket by hand before the call, to separate a stale socket, a busy
 * one and one belonging to somebody else.
 */
#include "tavri_ui/instance/app_links.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "support/foreign_listener.h"
#include "support/gui_support.h"
#include "support/log_capture.h"
#include "support/run_task.h"
#include "support/temp_dir.h"
#include "support/wait_until.h"

namespace tavri {
namespace {

using namespace std::chrono_literals;

TEST(AppLinks, OnlyOneLineOfUtf8OfTheTavriSchemeWithinFourKibIsALink) {
    const std::string fragment = "tavri://open#/";
    // The prefix is 14 bytes, so padding it with the limit minus 14 gives a link of exactly the
    // limit, which passes, and one more byte fails. The lone \xC3 opens a two-byte UTF-8 sequence
    // that is not finished.
    const std::vector<std::pair<std::string, bool>> cases = {
        {"tavri://open#/historico", true},
        {"tavri://open", true},
        {"tavri:open#/settings", true},
        {"TAVRI://open#/historico", true},
        {"https://open#/historico", false},
        {"tavri://open#/historico\nsecond line", false},
        {"tavri://open#/\xC3", false},
        {"", false},
        {fragment + std::string(kMaxAppLinkBytes - fragment.size(), 'a'), true},
        {fragment + std::string(kMaxAppLinkBytes - fragment.size() + 1, 'a'), false},
    };
    for (const auto& [text, isLink] : cases)
        EXPECT_EQ(parseAppLink(text).has_value(), isLink) << text.substr(0, 40);
    EXPECT_EQ(parseAppLink("tavri://open#/historico")->fragment(), "/historico");
}

class InstanceTest : public ::testing::Test {
  protected:
    void SetUp() override {
        test::ensureGuiApplication();
        // AppLinks outlives the fixture, so receiver_ is the context object: its destruction drops
        // both connections, and later signals cannot reach a dead fixture through the captured
        // pointer.
        QObject::connect(&AppLinks::instance(), &AppLinks::received, &receiver_,
                         [this](const QUrl& link) { links_.push_back(link.toString()); });
        QObject::connect(&AppLinks::instance(), &AppLinks::raiseRequested, &receiver_,
                         [this] { ++raises_; });
    }

    std::filesystem::path socketPath() const { return dir_ / "run" / "tavri" / "instance"; }
    Handover handOver(std::optional<std::string> link) const {
        return test::runTask(forwardToRunningInstance(std::move(link), socketPath()));
    }

    test::TempDir dir_;
    QObject receiver_;
    std::vector<QString> links_;
    int raises_ = 0;
};

TEST_F(InstanceTest, ALaterProcessHandsItsLinkOverAndARaiseWithout) {
    EXPECT_EQ(handOver("tavri://open#/historico"), Handover::noInstance);
    InstanceServer server(socketPath());
    ASSERT_TRUE(server.listen());
    struct stat info {};
    ASSERT_EQ(::stat(socketPath().parent_path().c_str(), &info), 0);
    // Nothing made this folder before listen() did, so the mode is the one the server gives it.
    EXPECT_EQ(info.st_mode & 0777, 0700u);

    test::LogCapture capture;
    EXPECT_EQ(handOver("tavri://open#/historico"), Handover::delivered);
    EXPECT_EQ(handOver(std::nullopt), Handover::delivered);
    // Delivered tells only that the instance was reached. This link has the wrong scheme and the
    // next is 5014 bytes long, so both are dropped with a log record each and neither counts as a
    // raise.
    EXPECT_EQ(handOver("http://open#/historico"), Handover::delivered);
    EXPECT_EQ(handOver("tavri://open#/" + std::string(5000, 'a')), Handover::delivered);
    ASSERT_TRUE(test::waitUntil([&] { return !links_.empty(); }));
    EXPECT_EQ(links_, std::vector<QString>{"tavri://open#/historico"});
    EXPECT_EQ(raises_, 1);
    EXPECT_EQ(capture.recordsOf("AppLinks").size(), 2u);

    // A second first instance finds the socket taken.
    InstanceServer second(socketPath());
    EXPECT_FALSE(second.listen());
}

TEST_F(InstanceTest, ASocketLeftByAnInstanceThatIsGoneIsTakenOver) {
    std::filesystem::create_directories(socketPath().parent_path());
    std::filesystem::permissions(socketPath().parent_path(), std::filesystem::perms::owner_all);
    // Closing a bound Unix socket leaves its file behind, just as a crashed instance would. The
    // folder is made 0700 first, since a more open one would be refused for its mode.
    const int fd = test::boundSocket(socketPath());
    ASSERT_GE(fd, 0);
    ::close(fd);
    ASSERT_TRUE(std::filesystem::exists(socketPath()));

    EXPECT_EQ(handOver(std::nullopt), Handover::noInstance);
    InstanceServer server(socketPath());
    ASSERT_TRUE(server.listen());
    EXPECT_EQ(handOver(std::nullopt), Handover::delivered);
    ASSERT_TRUE(test::waitUntil([&] { return raises_ > 0; }));
    EXPECT_EQ(raises_, 1);
}

// A start waits while another one holds the lock, so that it finds the instance the other
// one became; one held for good is given up on with a warning.
TEST_F(InstanceTest, AStartWaitsForAnotherStartsLock) {
    const std::filesystem::path folder = socketPath().parent_path();
    std::filesystem::create_directories(folder);
    std::filesystem::permissions(folder, std::filesystem::perms::owner_all);
    // A flock belongs to the open file description, so this separate open competes with the
    // claim's own even within one process and can play the other start.
    const int other =
        ::open((folder / "instance.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    ASSERT_EQ(::flock(other, LOCK_EX), 0);

    // A QCoro task starts running at the call, so the claim meets the held lock before the first
    // server exists.
    QCoro::Task<InstanceClaim> waiting = claimInstance("tavri://open#/historico", socketPath());
    InstanceServer first(socketPath());
    ASSERT_TRUE(first.listen());
    ::flock(other, LOCK_UN);
    const InstanceClaim claim = test::runTask(std::move(waiting));
    EXPECT_EQ(claim.handover, Handover::delivered);
    // The claim found an instance to deliver to, so it carries no server of its own.
    EXPECT_EQ(claim.server, nullptr);
    ASSERT_TRUE(test::waitUntil([&] { return !links_.empty(); }));
    EXPECT_EQ(links_, std::vector<QString>{"tavri://open#/historico"});

    // This call would block if the finished claim still held the lock.
    ASSERT_EQ(::flock(other, LOCK_EX), 0);
    test::LogCapture capture;
    // The server from above is still listening, yet the result is refused: without the lock the
    // claim does not go on to the handover. The 50 ms limit keeps the wait short.
    const InstanceClaim stuck =
        test::runTask(claimInstance(std::nullopt, socketPath(), std::chrono::milliseconds(50)));
    EXPECT_EQ(stuck.handover, Handover::refused);
    EXPECT_EQ(capture.recordsOf("AppLinks").size(), 1u);
    ::close(other);
}

// A connection to `path` that does not wait: its descriptor, or -1 with errno.
int connectNow(const std::filesystem::path& path) {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // The address is zeroed and the copy stops one byte short, so the path stays terminated even
    // when it is cut.
    std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0)
        return fd;
    // close() may overwrite errno, which the caller reads to learn why the connection failed.
    const int cause = errno;
    ::close(fd);
    errno = cause;
    return -1;
}

// An instance too busy to accept, its backlog full, still listens: its socket stays.
TEST_F(InstanceTest, ASocketSomeoneMayListenOnIsNeverTakenOver) {
    std::filesystem::create_directories(socketPath().parent_path());
    std::filesystem::permissions(socketPath().parent_path(), std::filesystem::perms::owner_all);
    const int busy = test::boundSocket(socketPath());
    ASSERT_GE(busy, 0);
    ASSERT_EQ(::listen(busy, 0), 0);
    std::vector<int> queued;
    // The size is tested before connecting, so no descriptor is opened without being stored. If 64
    // connections do not fill the backlog, the EAGAIN check below fails instead of the loop
    // running on.
    for (int fd; queued.size() < 64 && (fd = connectNow(socketPath())) >= 0;)
        queued.push_back(fd);
    ASSERT_EQ(errno, EAGAIN);

    test::LogCapture capture;
    InstanceServer server(socketPath());
    EXPECT_FALSE(server.listen());
    EXPECT_EQ(capture.recordsOf("AppLinks").size(), 1u);
    // The socket file is still the busy listener's: a connection made now reaches it.
    for (int fd : queued) {
        // Accepting empties the backlog and makes room for the late connection. The listener must
        // not block here, or a missing connection would hang the test instead of failing it.
        const int accepted = ::accept4(busy, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
        EXPECT_GE(accepted, 0);
        ::close(accepted);
        ::close(fd);
    }
    const int late = connectNow(socketPath());
    EXPECT_GE(late, 0);
    const int accepted = ::accept4(busy, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
    EXPECT_GE(accepted, 0);
    ::close(accepted);
    ::close(late);
    ::close(busy);
}

// Only the user's own folder, mode 0700, holds the socket: a link to one, or one that others
// may enter, is not handed the link even with the user's own instance behind it.
TEST_F(InstanceTest, AFolderThatIsALinkOrOpenToOthersIsHandedNothing) {
    const std::filesystem::path real = dir_ / "real";
    InstanceServer server(real / "instance");
    ASSERT_TRUE(server.listen());
    // Only the parent is created, because the last folder of the path is to be the link itself.
    std::filesystem::create_directories(socketPath().parent_path().parent_path());
    std::filesystem::create_directory_symlink(real, socketPath().parent_path());

    test::LogCapture capture;
    EXPECT_EQ(handOver("tavri://open#/historico"), Handover::refused);
    std::filesystem::remove(socketPath().parent_path());
    // The remove above took away the link and not its target. Renaming moves the real folder in
    // with its socket, which keeps listening, so the mode 0750 is left as the cause of the second
    // refusal.
    std::filesystem::rename(real, socketPath().parent_path());
    ::chmod(socketPath().parent_path().c_str(), 0750);
    EXPECT_EQ(handOver("tavri://open#/historico"), Handover::refused);
    // Gives a link that was wrongly handed over time to arrive before the list is checked.
    test::settle(50ms);
    EXPECT_TRUE(links_.empty());
    EXPECT_EQ(capture.recordsOf("AppLinks").size(), 2u);
}

// Root alone can give a folder or a listening socket to another user.
TEST_F(InstanceTest, AFolderOrAListenerOfAnotherUserIsHandedNothingAndLeftAsItIs) {
    if (::getuid() != 0)
        GTEST_SKIP() << "needs root, to make a folder and a listener of another uid";
    constexpr uid_t other = 64'123;
    const std::filesystem::path folder = socketPath().parent_path();
    std::filesystem::create_directories(folder);
    ::chmod(folder.c_str(), 0700);

    {
        SCOPED_TRACE("a listener of another uid in the user's folder");
        // The folder is still the user's own with mode 0700, so the refusal has to come from the
        // uid of the listener.
        test::ForeignListener listener(socketPath(), other);
        ASSERT_TRUE(listener.listening());
        test::LogCapture capture;
        EXPECT_EQ(handOver("tavri://open#/historico"), Handover::refused);
        EXPECT_FALSE(listener.gotALine());
        EXPECT_EQ(capture.recordsOf("AppLinks").size(), 1u);
    }
    // The path must be free again for the second listener to bind it.
    std::filesystem::remove(socketPath());

    SCOPED_TRACE("a folder of another uid, open to all, with its listener");
    ASSERT_EQ(::chown(folder.c_str(), other, other), 0);
    ASSERT_EQ(::chmod(folder.c_str(), 0755), 0);
    test::ForeignListener listener(socketPath(), other);
    ASSERT_TRUE(listener.listening());
    test::LogCapture capture;
    EXPECT_EQ(handOver("tavri://open#/historico"), Handover::refused);
    EXPECT_EQ(capture.recordsOf("AppLinks").size(), 1u);
    InstanceServer server(socketPath());
    EXPECT_FALSE(server.listen());
    struct stat info {};
    // listen() must fail without repairing the folder: both the owner and the mode are still those
    // set above.
    ASSERT_EQ(::lstat(folder.c_str(), &info), 0);
    EXPECT_EQ(info.st_uid, other);
    EXPECT_EQ(info.st_mode & 07777, 0755u);
}

}  // namespace
}  // namespace tavri
