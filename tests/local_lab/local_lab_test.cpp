// The local lab in this process's namespace, and the program tavri_lab that runs a command in a
// lab of its own.
#include "local_lab/local_lab.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <regex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "dns_lab/dns_lab.h"
#include "http_services/agent_registry_lab.h"
#include "local_lab/file_overlay.h"
#include "support/netns_lab.h"
#include "support/process_run.h"
#include "support/run_task.h"
#include "support/temp_dir.h"
#include "tavri_common/http_client.h"
#include "tavri_common/json.h"

namespace tavri {
namespace {

using namespace std::chrono_literals;

// Reads the bytes as they are, so files can be compared exactly. A file that cannot be opened
// gives an empty string, not an error.
std::string fileText(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Gives each test a fresh home for the lab and gathers the lines it reports. The report callback
// holds `this`, so a lab must not outlive the fixture; the tests keep theirs as local variables.
class LocalLabTest : public test::NamespaceLabTest {
  protected:
    lab::LocalLabOptions options() {
        lab::LocalLabOptions options;
        options.home = home.path() / "lab-home";
        options.report = [this](const std::string& line) { lines.push_back(line); };
        return options;
    }

    test::TempDir home;
    // In the order the lab reported them; the first test relies on that for the DNS lab's line.
    std::vector<std::string> lines;
};

TEST_F(LocalLabTest, TheProgramsClientReachesTheLabByNameTrustingOnlyTheSystemsBundle) {
    // Taken before the lab exists, to be compared once it is gone.
    const std::string hostsBefore = fileText("/etc/hosts");
    const std::string bundleBefore = fileText(lab::kSystemCaBundle);
    {
        // The inner block sets the lab's lifetime: its destructor runs at the closing brace, and
        // the checks after it see the files as it left them.
        lab::LocalLab lab(options());
        lab.start();
        EXPECT_NE(lines.front().find("DNS lab ready"), std::string::npos) << lines.front();
        for (const char* server :
             {"TWAMP reflectors", "service lists", "agent registry", "collector", "server monitors",
              "latency pretest", "bandwidth servers", "diagnostic page", "diagnostic TCP hosts",
              "tile service", "update feed"}) {
            // Exactly one line for each server. The match takes in " ready", so a line that merely
            // begins with the server's name does not count.
            EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                                    [server](const std::string& line) {
                                        return line.starts_with(std::string(server) + " ready");
                                    }),
                      1)
                << server;
        }

        // No test CA: the lab's is in the bundle every client reads.
        ASSERT_FALSE(testExtraCaFile());
        // Made after the start, when the lab's CA is already in the system's bundle.
        const HttpClient client = configureHttpClient();
        // The family serves twice: "ipv6" asks the host ipv6.api.test and then reads the "ipv6"
        // branch of the answer.
        for (const char* family : {"ipv4", "ipv6"}) {
            const HttpResponse list = test::runTask(client.get(
                "https://" + std::string(family) + ".api.test:9443/service-list-v2/services"));
            ASSERT_EQ(list.status, 200) << family;
            const Json document = parseJson(list.body);
            EXPECT_EQ(document.at(family)
                          .at("measurement_peers")
                          .at(0)
                          .at("localities")
                          .at(0)
                          .at("peers"),
                      Json::array({"lab.test"}));
        }
        const HttpResponse registered = test::runTask(
            client.post("https://ipv4.api.test:9443/registry/v2/agents", "{}", "application/json"));
        ASSERT_EQ(registered.status, 200);
        const std::string agentId = parseJson(registered.body).at("agent_id").get<std::string>();
        // The form of a random (version 4) UUID: the third group starts with 4 and the fourth with
        // 8, 9, a or b.
        EXPECT_TRUE(std::regex_match(
            agentId,
            std::regex("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}")))
            << agentId;
        // The registry lives in this process, so finding the new id in it shows that this lab
        // answered the request.
        EXPECT_EQ(lab.registry().agents().count(agentId), 1u);

        // The hosts file is replaced whole, while the bundle keeps the system's certificates in
        // front and only grows at the end.
        EXPECT_EQ(fileText("/etc/hosts"), lab::hostsText({"api", "lab", "www", "download"}));
        EXPECT_TRUE(fileText(lab::kSystemCaBundle).starts_with(bundleBefore));
    }
    EXPECT_EQ(fileText("/etc/hosts"), hostsBefore);
    EXPECT_EQ(fileText(lab::kSystemCaBundle), bundleBefore);
}

TEST_F(LocalLabTest, TheEnvironmentPointsTheProgramAtTheLabAndItsHome) {
    lab::LocalLab lab(options());
    // The user's environment as a lookup, so that the result does not depend on the machine
    // running the test.
    const auto original = [](const std::string& name) -> std::optional<std::string> {
        if (name == "WAYLAND_DISPLAY")
            return "wayland-1";
        if (name == "XDG_RUNTIME_DIR")
            return "/run/user/1000";
        if (name == "TAVRI_TELEMETRY_ENDPOINT")
            return "https://telemetry.example/";
        return std::nullopt;
    };
    const auto base = std::vector<std::string>{
        "TAVRI_TELEMETRY_ENDPOINT=https://telemetry.example/", "TAVRI_TELEMETRY_KEY=secret",
        "PATH=/usr/bin", "XDG_RUNTIME_DIR=/run/user/1000"};
    // The lab is never started here: its environment and the folders checked below must be there
    // without a running server.
    const auto entries = lab::changedEnvironment(base, lab.environment(original));
    // The "=" is part of the match, so HOME does not find a longer name that starts the same way.
    // For "PATH=/usr/bin" the name has 4 characters, and the value starts at 5.
    auto valueOf = [&entries](const std::string& name) -> std::optional<std::string> {
        for (const auto& entry : entries) {
            if (entry.starts_with(name + "="))
                return entry.substr(name.size() + 1);
        }
        return std::nullopt;
    };
    const auto labHome = home.path() / "lab-home";
    EXPECT_EQ(valueOf("HOME"), labHome.string());
    EXPECT_EQ(valueOf("XDG_DOCUMENTS_DIR"), (labHome / "Documents").string());
    EXPECT_EQ(valueOf("XDG_RUNTIME_DIR"), (labHome / "runtime").string());
    // Wayland looks up a bare name such as "wayland-1" in XDG_RUNTIME_DIR, which now points into
    // the lab's home. The user's display stays within reach only as a full path built from the old
    // folder.
    EXPECT_EQ(valueOf("WAYLAND_DISPLAY"), "/run/user/1000/wayland-1");
    EXPECT_EQ(valueOf("TAVRI_SERVICE_LIST_HOST_V4"), "ipv4.api.test:9443");
    EXPECT_EQ(valueOf("PATH"), "/usr/bin");
    // Both telemetry variables stand in the base entries, so the lab's changes have to remove
    // them; leaving them alone would not be enough.
    EXPECT_FALSE(valueOf("TAVRI_TELEMETRY_ENDPOINT"));
    EXPECT_FALSE(valueOf("TAVRI_TELEMETRY_KEY"));
    EXPECT_TRUE(std::filesystem::is_empty(labHome / "system-config"));
    // Only the permission bits are compared. The XDG rules want the runtime folder open to its
    // owner alone, that is mode 0700.
    EXPECT_EQ(
        std::filesystem::status(labHome / "runtime").permissions() & std::filesystem::perms::all,
        std::filesystem::perms::owner_all);
    EXPECT_NE(fileText(*valueOf("TAVRI_POSITION_NMEA_FILE")).find("$GPRMC,"), std::string::npos);
    // A missing variable counts as length 0 and fails the check, where reading an empty optional
    // would be undefined.
    EXPECT_EQ(valueOf("TAVRI_UPDATE_PUBLIC_KEY").value_or("").size(), 44u);
}

TEST_F(LocalLabTest, APortInUseStopsTheStartWithOneLineAndLaysNothingOver) {
    const std::string hostsBefore = fileText("/etc/hosts");
    // The test takes one of the lab's ports first, on the same address the lab will ask for.
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(8090);
    ::inet_pton(AF_INET, "127.0.0.1", &address.sin_addr);
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(::listen(fd, 1), 0);

    lab::LocalLab lab(options());
    // Caught by hand rather than with EXPECT_THROW, because the text of the failure is checked
    // too.
    try {
        lab.start();
        ADD_FAILURE() << "the lab started over a port in use";
    } catch (const lab::LabStartFailure& failure) {
        EXPECT_STREQ(failure.what(), "port 8090 on 127.0.0.1 is in use");
    }
    ::close(fd);
    // The lab is still alive here, so the unchanged file shows that the failed start laid nothing
    // over it, not that the destructor tidied up.
    EXPECT_EQ(fileText("/etc/hosts"), hostsBefore);
}

// The program, started as a user would start it.
class TavriLabProgramTest : public ::testing::Test {
  protected:
    // Runs tavri_lab with the arguments; `whileRunning` gets its pid once the lab is ready.
    test::ProcessResult run(std::vector<std::string> arguments,
                            const std::function<void(int)>& whileRunning = {},
                            const std::vector<lab::EnvironmentChange>& changes = {}) {
        arguments.insert(arguments.begin(), TAVRI_LAB_PROGRAM);
        // The command runs in the scratch folder and has 120 seconds. The output is watched line
        // by line, and "lab home:" is the sign that the lab is ready; `whileRunning` may be empty,
        // as it is by default.
        return test::runProcess(arguments, folder.path().string(), changes, 120s,
                                [&whileRunning](test::Stream, const std::string& line, int pid) {
                                    if (whileRunning && line.find("lab home:") != std::string::npos)
                                        whileRunning(pid);
                                });
    }

    // A skip in SetUp keeps the test's body from running, so a machine without the needed
    // namespaces reports a skip and not a failure.
    void SetUp() override {
        if (const auto reason = test::labUnavailable(TAVRI_LAB_PROGRAM))
            GTEST_SKIP() << "the local lab cannot run here: " << *reason;
    }

    test::TempDir folder;
};

TEST_F(TavriLabProgramTest, GivesTheCommandsCodeAndLeavesNoProcessBehind) {
    const auto pidFile = folder.path() / "orphan.pid";
    // The codes tell the outcomes apart: 9 means that the lab's name did not resolve, 5 that the
    // script ran to its end. `$!` is the pid of the sleep left in the background.
    const test::ProcessResult outcome =
        run({"--", "sh", "-c",
             "getent hosts ipv6.lab.test >/dev/null || exit 9; sleep 600 & echo $! > " +
                 pidFile.string() + "; exit 5"});
    EXPECT_EQ(outcome.code, 5) << outcome.err;
    const pid_t orphan = std::stoi(fileText(pidFile));
    // Signal 0 sends nothing and only asks whether the process can be signalled; a result other
    // than 0 here means that it is gone.
    EXPECT_NE(::kill(orphan, 0), 0) << "the command's background process is still there";
}

TEST_F(TavriLabProgramTest, SendsTheCommandTheSignalsItGets) {
    const auto started = std::chrono::steady_clock::now();
    const test::ProcessResult outcome =
        run({"--", "sleep", "600"}, [](pid_t lab) { ::kill(lab, SIGTERM); });
    // 128 plus 15, the number of SIGTERM: the code a shell gives for a command ended by that
    // signal.
    EXPECT_EQ(outcome.code, 143) << outcome.err;
    // Far below the 600 seconds of the sleep and the 120 of run(), so neither of them can be what
    // ended the program.
    EXPECT_LT(std::chrono::steady_clock::now() - started, 60s);
}

// The lab's own names resolve through its resolver and name server: started from an ordinary
// user's PATH, which leaves out the system folders that hold them and nft, and with every other
// datagram dropped.
TEST_F(TavriLabProgramTest, TheDnsLabAnswersOnAUsersPathAndWithUdpBlocked) {
    struct Case {
        const char* name;
        std::vector<std::string> options;
    };
    const Case cases[] = {
        {"an ordinary user's PATH", {}},
        {"UDP blocked", {"--block-udp"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> arguments = c.options;
        // The lab's own options come before "--" and the command after it. The variable is left
        // for the inner shell to expand, because the lab sets it only for the command.
        arguments.insert(arguments.end(),
                         {"--", "sh", "-c", "getent hosts \"$TAVRI_DNS_SIGNED_NAME\""});
        const test::ProcessResult outcome = run(arguments, {}, {{"PATH", "/usr/bin:/bin"}});
        EXPECT_EQ(outcome.code, 0) << outcome.err;
        // The code alone is not enough: the command still runs when the DNS lab fails, as the next
        // test shows, so the report of a failure is looked for as well.
        EXPECT_EQ(outcome.err.find("did not come up"), std::string::npos) << outcome.err;
        // The space closes the address, so one ending in .1 is not taken for one ending in .10.
        EXPECT_TRUE(outcome.out.starts_with(std::string(lab::DnsLabAddresses::signedAddress) + " "))
            << outcome.out;
    }
}

TEST_F(TavriLabProgramTest, ADnsLabThatCannotStartIsReportedAndTheCommandStillRuns) {
    // A name server found first on the path that cannot be started.
    const auto bin = folder.path() / "bin";
    std::filesystem::create_directories(bin);
    // The file exists and may be executed, but its interpreter does not exist, so starting it
    // fails with "No such file or directory". The stream is a temporary and closes at the end of
    // the statement; a file still open for writing could not be executed.
    std::ofstream(bin / "nsd") << "#!/no/such/interpreter\n";
    std::filesystem::permissions(bin / "nsd", std::filesystem::perms::owner_all);
    // This name is in the lab's hosts file, so it resolves without the name server.
    const test::ProcessResult outcome = run({"--", "getent", "hosts", "ipv4.api.test"}, {},
                                            {{"PATH", bin.string() + ":/usr/bin:/bin"}});
    EXPECT_EQ(outcome.code, 0) << outcome.err;
    EXPECT_NE(outcome.err.find("the DNS lab did not come up (cannot start nsd (" +
                               (bin / "nsd").string() + "): No such file or directory)"),
              std::string::npos)
        << outcome.err;
}

TEST_F(TavriLabProgramTest, ALabThatCannotStartExitsThreeWithOneLine) {
    const auto file = folder.path() / "a-file";
    std::ofstream(file) << "not a folder";
    // The home would lie under a plain file, where no folder can be created.
    const test::ProcessResult outcome = run({"--home", (file / "home").string(), "--", "true"});
    EXPECT_EQ(outcome.code, 3);
    EXPECT_EQ(std::count(outcome.err.begin(), outcome.err.end(), '\n'), 1) << outcome.err;
    EXPECT_TRUE(outcome.err.starts_with("tavri_lab: cannot prepare the lab: ")) << outcome.err;
}

// Needs no namespace: the usage comes before the lab.
TEST(TavriLabProgram, HelpPrintsTheUsageAndRunsNothing) {
    // The command after "--" would exit with 7, so code 0 shows that it never ran.
    test::TempDir folder;
    const test::ProcessResult outcome = test::runProcess(
        {TAVRI_LAB_PROGRAM, "--help", "--", "sh", "-c", "exit 7"}, folder.path().string(), {}, 60s);
    EXPECT_EQ(outcome.code, 0) << outcome.err;
    EXPECT_TRUE(outcome.out.starts_with("usage: tavri_lab [--home DIR]")) << outcome.out;
    EXPECT_EQ(outcome.err, "");
}

}  // namespace
}  // namespace tavri
