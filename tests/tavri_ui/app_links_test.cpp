/*
 * Covers how a later process passes its link to the one already running. A link is first held to a
 * strict form; forwardToRunningInstance then talks to an InstanceServer over a Unix socket, and
 * the process-wide AppLinks object signals either the link or a request to raise the window. Both
 * ends run in this one process here, so the event loop has to turn before the signals are counted.
 */
#include "tavri_ui/app_links.h"

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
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
    // The scheme is matched without regard to case and needs no slashes after it. \xC3 opens a
    // two-byte UTF-8 sequence that never ends, so it is refused. The last two cases sit on the
    // limit: exactly kMaxAppLinkBytes passes, one byte more does not.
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
        // AppLinks outlives the fixture; with receiver_ as the context object, Qt drops these
        // connections when the fixture goes, and the lambdas never run on a dead this.
        QObject::connect(&AppLinks::instance(), &AppLinks::received, &receiver_,
                         [this](const QUrl& link) { links_.push_back(link.toString()); });
        QObject::connect(&AppLinks::instance(), &AppLinks::raiseRequested, &receiver_,
                         [this] { ++raises_; });
    }

    std::filesystem::path socketPath() const { return dir_ / "run" / "tavri" / "instance"; }

    test::TempDir dir_;
    QObject receiver_;
    std::vector<QString> links_;
    int raises_ = 0;
};

TEST_F(InstanceTest, ALaterProcessHandsItsLinkOverAndARaiseWithout) {
    EXPECT_FALSE(test::runTask(forwardToRunningInstance("tavri://open#/historico", socketPath())));
    InstanceServer server(socketPath());
    ASSERT_TRUE(server.listen());
    struct stat info {};
    ASSERT_EQ(::stat(socketPath().parent_path().c_str(), &info), 0);
    // The mask strips the file type bits. 0700 leaves the socket's folder open to its owner alone.
    EXPECT_EQ(info.st_mode & 0777, 0700u);

    test::LogCapture capture;
    EXPECT_TRUE(test::runTask(forwardToRunningInstance("tavri://open#/historico", socketPath())));
    EXPECT_TRUE(test::runTask(forwardToRunningInstance(std::nullopt, socketPath())));
    // True means an instance was reached, not that the link was accepted: the wrong scheme here
    // and the 5014-byte link below yield neither a link nor a raise, just the two log records
    // counted further down.
    EXPECT_TRUE(test::runTask(forwardToRunningInstance("http://open#/historico", socketPath())));
    EXPECT_TRUE(test::runTask(
        forwardToRunningInstance("tavri://open#/" + std::string(5000, 'a'), socketPath())));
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
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, socketPath().c_str(), sizeof address.sun_path - 1);
    // Closing a bound socket does not remove its file, so after the close the path exists with
    // nobody behind it, as after a crash.
    ASSERT_EQ(::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
    ::close(fd);
    ASSERT_TRUE(std::filesystem::exists(socketPath()));

    EXPECT_FALSE(test::runTask(forwardToRunningInstance(std::nullopt, socketPath())));
    InstanceServer server(socketPath());
    ASSERT_TRUE(server.listen());
    EXPECT_TRUE(test::runTask(forwardToRunningInstance(std::nullopt, socketPath())));
    test::settle(50ms);
    // The first call found no listener and returned false, so one raise is all that may arrive.
    EXPECT_EQ(raises_, 1);
}

}  // namespace
}  // namespace tavri
