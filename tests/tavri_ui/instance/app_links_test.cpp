#include "tavri_ui/instance/app_links.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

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

// A unix stream socket bound at `path`, or -1. Only system calls: a forked child may use it.
int boundSocket(const std::filesystem::path& path) {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
    if (fd < 0 || ::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0)
        return -1;
    return fd;
}

// A listener at `path` of another user, in a child process: bound as root, then listening as
// `uid`, whose credentials its callers see. It answers a line with "ok", as an instance does.
class ForeignListener {
  public:
    ForeignListener(const std::filesystem::path& path, uid_t uid) {
        int ready[2];
        if (::pipe2(ready, O_CLOEXEC) != 0 || ::pipe2(report_, O_CLOEXEC) != 0)
            return;
        pid_ = ::fork();
        if (pid_ == 0) {
            // The child has none of the test's threads: system calls only.
            ::alarm(60);
            const int fd = boundSocket(path);
            if (fd < 0 || ::setgid(uid) != 0 || ::setuid(uid) != 0 || ::listen(fd, 4) != 0)
                ::_exit(2);
            [[maybe_unused]] ssize_t written = ::write(ready[1], "r", 1);
            const int peer = ::accept(fd, nullptr, nullptr);
            char line[256];
            const ssize_t got = peer < 0 ? -1 : ::read(peer, line, sizeof line);
            if (got > 0)
                written = ::write(peer, "ok\n", 3);
            written = ::write(report_[1], got > 0 ? "L" : "-", 1);
            ::_exit(0);
        }
        ::close(ready[1]);
        ::close(report_[1]);
        char byte = 0;
        listening_ = pid_ > 0 && ::read(ready[0], &byte, 1) == 1;
        ::close(ready[0]);
    }
    ~ForeignListener() {
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
        ::close(report_[0]);
    }

    bool listening() const { return listening_; }
    // Once a caller has come and gone: whether it wrote a line.
    bool gotALine() {
        char said = 0;
        return ::read(report_[0], &said, 1) == 1 && said == 'L';
    }

  private:
    pid_t pid_ = -1;
    int report_[2] = {-1, -1};
    bool listening_ = false;
};

class InstanceTest : public ::testing::Test {
  protected:
    void SetUp() override {
        test::ensureGuiApplication();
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
    EXPECT_EQ(info.st_mode & 0777, 0700u);

    test::LogCapture capture;
    EXPECT_EQ(handOver("tavri://open#/historico"), Handover::delivered);
    EXPECT_EQ(handOver(std::nullopt), Handover::delivered);
    EXPECT_EQ(handOver("http://open#/historico"), Handover::delivered);
    EXPECT_EQ(handOver("tavri://open#/" + std::string(5000, 'a')), Handover::delivered);
    test::settle(50ms);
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
    const int fd = boundSocket(socketPath());
    ASSERT_GE(fd, 0);
    ::close(fd);
    ASSERT_TRUE(std::filesystem::exists(socketPath()));

    EXPECT_EQ(handOver(std::nullopt), Handover::noInstance);
    InstanceServer server(socketPath());
    ASSERT_TRUE(server.listen());
    EXPECT_EQ(handOver(std::nullopt), Handover::delivered);
    test::settle(50ms);
    EXPECT_EQ(raises_, 1);
}

// Only the user's own folder, mode 0700, holds the socket: a link to one, or one that others
// may enter, is not handed the link even with the user's own instance behind it.
TEST_F(InstanceTest, AFolderThatIsALinkOrOpenToOthersIsHandedNothing) {
    const std::filesystem::path real = dir_ / "real";
    InstanceServer server(real / "instance");
    ASSERT_TRUE(server.listen());
    std::filesystem::create_directories(socketPath().parent_path().parent_path());
    std::filesystem::create_directory_symlink(real, socketPath().parent_path());

    test::LogCapture capture;
    EXPECT_EQ(handOver("tavri://open#/historico"), Handover::refused);
    std::filesystem::remove(socketPath().parent_path());
    std::filesystem::rename(real, socketPath().parent_path());
    ::chmod(socketPath().parent_path().c_str(), 0750);
    EXPECT_EQ(handOver("tavri://open#/historico"), Handover::refused);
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
        ForeignListener listener(socketPath(), other);
        ASSERT_TRUE(listener.listening());
        test::LogCapture capture;
        EXPECT_EQ(handOver("tavri://open#/historico"), Handover::refused);
        EXPECT_FALSE(listener.gotALine());
        EXPECT_EQ(capture.recordsOf("AppLinks").size(), 1u);
    }
    std::filesystem::remove(socketPath());

    SCOPED_TRACE("a folder of another uid, open to all, with its listener");
    ASSERT_EQ(::chown(folder.c_str(), other, other), 0);
    ASSERT_EQ(::chmod(folder.c_str(), 0755), 0);
    ForeignListener listener(socketPath(), other);
    ASSERT_TRUE(listener.listening());
    test::LogCapture capture;
    EXPECT_EQ(handOver("tavri://open#/historico"), Handover::refused);
    EXPECT_EQ(capture.recordsOf("AppLinks").size(), 1u);
    InstanceServer server(socketPath());
    EXPECT_FALSE(server.listen());
    struct stat info {};
    ASSERT_EQ(::lstat(folder.c_str(), &info), 0);
    EXPECT_EQ(info.st_uid, other);
    EXPECT_EQ(info.st_mode & 07777, 0755u);
}

}  // namespace
}  // namespace tavri
