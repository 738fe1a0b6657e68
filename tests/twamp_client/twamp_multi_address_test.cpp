// A server name that stands for two hosts, each with a lab TWAMP server: the
// train must go to the host that accepted the session, whichever address a
// second lookup of the name would give first. Runs in a network and mount
// namespace of this process whose hosts file gives the name both addresses
// and turns their order round as soon as a server accepts a session, as a
// rotating DNS answer does between two lookups.
#include <gtest/gtest.h>

#include <sys/mount.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <ostream>

#include "dns_lab/dns_lab.h"
#include "support/temp_dir.h"
#include "twamp_session_support.h"

namespace tavri {
namespace {

constexpr const char* kName = "twamp.multi.test";
// Only loopback exists in the namespace: the second family's pair goes onto it.
const char* const kIpv6Hosts[] = {"fd7a::2", "fd7a::3"};

class HostsFile {
  public:
    explicit HostsFile(std::filesystem::path file) : file_(std::move(file)) {
        write({});
        if (::mount(file_.c_str(), "/etc/hosts", nullptr, MS_BIND, nullptr) != 0)
            throw std::runtime_error(std::string("bind-mounting hosts: ") + std::strerror(errno));
    }
    ~HostsFile() { ::umount2("/etc/hosts", MNT_DETACH); }

    // In place: the bind mount keeps showing the same file.
    void write(const std::vector<std::string>& addresses) {
        std::ofstream out(file_, std::ios::trunc);
        out << "127.0.0.1 localhost\n::1 localhost\n";
        for (const auto& address : addresses)
            out << address << " " << kName << "\n";
    }

  private:
    std::filesystem::path file_;
};

std::string firstAddress(int family) {
    return io::resolveHost(kName, family).front().hostText();
}

struct Hosts {
    IpFamily family;
    std::string first;
    std::string second;

    friend void PrintTo(const Hosts& hosts, std::ostream* out) {
        *out << hosts.first << " and " << hosts.second;
    }
};

class OneNameTwoHosts : public ::testing::TestWithParam<Hosts> {
  protected:
    static void SetUpTestSuite() {
        unavailable() = lab::DnsLab::enterNamespace();
        if (!unavailable().empty())
            return;
        try {
            for (const char* address : kIpv6Hosts) {
                lab::runTool({"ip", "-6", "addr", "add", std::string(address) + "/128", "dev", "lo",
                              "nodad"},
                             std::filesystem::temp_directory_path());
            }
        } catch (const std::exception& error) {
            unavailable() =
                std::string("IPv6 addresses cannot be added to loopback: ") + error.what();
        }
    }
    static std::string& unavailable() {
        static std::string reason;
        return reason;
    }
    void SetUp() override {
        if (!unavailable().empty())
            GTEST_SKIP() << "needs a network and mount namespace of its own: " << unavailable();
    }
};

TEST_P(OneNameTwoHosts, TheTrainGoesToTheHostThatAcceptedTheSession) {
    const Hosts& hosts = GetParam();
    const int family = hosts.family == IpFamily::ipv6 ? AF_INET6 : AF_INET;
    test::TempDir folder;
    HostsFile hostsFile(folder / "hosts");
    hostsFile.write({hosts.first, hosts.second});
    ASSERT_EQ(firstAddress(family), hosts.first);

    lab::TwampLabOptions options;
    options.bindAddress = hosts.first;
    options.onControlAccepted = [&] { hostsFile.write({hosts.second, hosts.first}); };
    lab::TwampLabServer accepting(options);
    accepting.start();
    options.bindAddress = hosts.second;
    options.controlPort = accepting.controlPort();
    lab::TwampLabServer other(options);
    other.start();

    const Session session =
        runSession(smallTrain(kName, accepting.controlPort(), hosts.family, 20));
    // The name did turn round under the session.
    EXPECT_EQ(firstAddress(family), hosts.second);

    EXPECT_EQ(session.result->status, Status::ok) << errorMessage(session);
    EXPECT_EQ(twampResult(session).values.size(), 20u);
    const lab::TwampLabStats stats = accepting.stats();
    EXPECT_EQ(stats.connectionsAccepted, 1);
    EXPECT_EQ(stats.testPacketsReceived, 20);
    // From the control connection's own address, as the request (naming none) implies.
    EXPECT_EQ(stats.testPacketsFromOtherHosts, 0);
    EXPECT_EQ(other.stats().connectionsAccepted, 0);
    EXPECT_EQ(other.stats().testPacketsReceived, 0);
    ASSERT_TRUE(session.context.serverAddress);
    EXPECT_EQ(session.context.serverAddress->hostText(), hosts.first);
    ASSERT_EQ(session.result->additionalTables.size(), 1u);
    EXPECT_EQ(session.result->additionalTables[0].row.at(0).value.at(5), hosts.first);
}

INSTANTIATE_TEST_SUITE_P(Families, OneNameTwoHosts,
                         ::testing::Values(Hosts{IpFamily::ipv4, "127.0.0.2", "127.0.0.3"},
                                           Hosts{IpFamily::ipv6, kIpv6Hosts[0], kIpv6Hosts[1]}),
                         [](const auto& info) {
                             return info.param.family == IpFamily::ipv6 ? "ipv6" : "ipv4";
                         });

}  // namespace
}  // namespace tavri
