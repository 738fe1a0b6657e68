#include "dns_lab/lab_process.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

namespace tavri::lab {

LabProcess::LabProcess(std::vector<std::string> argv, const std::filesystem::path& logFile,
                       const std::filesystem::path& workDir)
    : logFile_(logFile) {
    if (argv.empty())
        throw std::invalid_argument("no program to start");
    // Everything the child needs is prepared before fork: only async-signal-safe calls follow it.
    std::vector<char*> args;
    for (auto& arg : argv)
        args.push_back(arg.data());
    args.push_back(nullptr);
    const std::string log = logFile.string();
    const std::string dir = workDir.string();
    const pid_t parent = ::getpid();

    pid_ = ::fork();
    if (pid_ < 0)
        throw std::runtime_error("fork failed for " + argv[0]);
    if (pid_ == 0) {
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (::getppid() != parent)
            ::_exit(127);
        // A parent that takes its signals through a descriptor blocks them; the server must
        // still be stoppable by SIGTERM.
        sigset_t none;
        ::sigemptyset(&none);
        ::sigprocmask(SIG_SETMASK, &none, nullptr);
        const int fd = ::open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
        if (fd >= 0) {
            ::dup2(fd, STDOUT_FILENO);
            ::dup2(fd, STDERR_FILENO);
        }
        const int devNull = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
        if (devNull >= 0)
            ::dup2(devNull, STDIN_FILENO);
        if (!dir.empty() && ::chdir(dir.c_str()) != 0)
            ::_exit(126);
        ::execvp(args[0], args.data());
        ::_exit(127);
    }
}

LabProcess::~LabProcess() {
    stop();
}

bool LabProcess::running() {
    if (pid_ <= 0)
        return false;
    const pid_t r = ::waitpid(pid_, &status_, WNOHANG);
    if (r == pid_) {
        pid_ = -1;
        return false;
    }
    return true;
}

bool LabProcess::waitForExit(std::chrono::milliseconds limit, int* exitStatus) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (running()) {
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    if (exitStatus != nullptr)
        *exitStatus = status_;
    return true;
}

void LabProcess::stop() {
    if (!running())
        return;
    ::kill(pid_, SIGTERM);
    if (waitForExit(std::chrono::seconds(3)))
        return;
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, &status_, 0);
    pid_ = -1;
}

std::string LabProcess::logTail() const {
    std::ifstream in(logFile_);
    std::stringstream text;
    text << in.rdbuf();
    std::string all = text.str();
    constexpr std::size_t kTail = 2000;
    return all.size() > kTail ? all.substr(all.size() - kTail) : all;
}

std::string runTool(const std::vector<std::string>& argv, const std::filesystem::path& workDir,
                    std::chrono::milliseconds limit) {
    std::string pattern =
        (std::filesystem::temp_directory_path() / "tavri-lab-tool-XXXXXX").string();
    const int fd = ::mkstemp(pattern.data());
    if (fd < 0)
        throw std::runtime_error("cannot make a temporary file for " + argv[0]);
    ::close(fd);
    const std::filesystem::path out = pattern;
    LabProcess tool(argv, out, workDir);
    int status = 0;
    const bool ended = tool.waitForExit(limit, &status);
    const std::string text = tool.logTail();
    std::string output;
    {
        std::ifstream in(out);
        std::stringstream all;
        all << in.rdbuf();
        output = all.str();
    }
    std::filesystem::remove(out);
    if (!ended)
        throw std::runtime_error(argv[0] + " did not finish in time");
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        throw std::runtime_error(argv[0] + " failed: " + text);
    }
    return output;
}

}  // namespace tavri::lab
