/*
 * Runs other programs as child processes, either as servers that live as long as their LabProcess
 * or as tools run to their end by runTool. The constructor finds the program, forks, and waits
 * until the child has either executed it or reported why not. From then on pid_ tells the state:
 * positive while the child is unreaped, -1 once its status has been collected into status_. Output
 * goes to a log file, from which logTail and runTool read it back.
 */
#include "dns_lab/lab_process.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <system_error>
#include <thread>

namespace tavri::lab {

// A name with a slash is returned unchecked, so a wrong one shows up only when exec fails. Other
// names are tried in PATH order, then in the system folders, which an ordinary user's PATH may
// lack. An empty result means not found.
std::filesystem::path findProgram(const std::string& name, const char* path) {
    if (name.find('/') != std::string::npos)
        return name;
    std::string folders = path != nullptr ? path : "";
    folders += ":/usr/local/sbin:/usr/sbin:/sbin";
    for (std::size_t start = 0; start <= folders.size();) {
        std::size_t end = folders.find(':', start);
        if (end == std::string::npos)
            end = folders.size();
        // An empty entry is the working folder, as the shell has it.
        const std::filesystem::path folder =
            end == start ? "." : folders.substr(start, end - start);
        const std::filesystem::path candidate = folder / name;
        std::error_code error;
        if (std::filesystem::is_regular_file(candidate, error) &&
            ::access(candidate.c_str(), X_OK) == 0) {
            // The child may start in another folder.
            return std::filesystem::absolute(candidate);
        }
        start = end + 1;
    }
    return {};
}

LabProcess::LabProcess(std::vector<std::string> argv, const std::filesystem::path& logFile,
                       const std::filesystem::path& workDir)
    : logFile_(logFile) {
    if (argv.empty())
        throw std::invalid_argument("no program to start");
    const std::string program = findProgram(argv[0], std::getenv("PATH")).string();
    if (program.empty())
        throw std::runtime_error("cannot start " + argv[0] +
                                 ": not found on PATH nor in /usr/local/sbin, /usr/sbin, /sbin");
    // The child reports a failed exec through this pipe, which a successful one closes.
    int report[2];
    if (::pipe2(report, O_CLOEXEC) != 0)
        throw std::runtime_error("pipe failed for " + argv[0]);
    // Everything the child needs is prepared before fork: only async-signal-safe calls follow it.
    std::vector<char*> args;
    // The pointers lead into the constructor's own copy of argv, which must stay unchanged until
    // the fork. argv[0] remains the name as given, while execv gets the resolved path.
    for (auto& arg : argv)
        args.push_back(arg.data());
    args.push_back(nullptr);
    const std::string log = logFile.string();
    const std::string dir = workDir.string();
    const pid_t parent = ::getpid();

    pid_ = ::fork();
    if (pid_ < 0) {
        ::close(report[0]);
        ::close(report[1]);
        throw std::runtime_error("fork failed for " + argv[0]);
    }
    if (pid_ == 0) {
        // Step 0 stands for the change of folder and step 1 for exec; the parent picks its message
        // by it.
        const auto fail = [&report](int step) {
            const int cause[2] = {step, errno};
            [[maybe_unused]] const ssize_t ignored = ::write(report[1], cause, sizeof cause);
            ::_exit(127);
        };
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        // If the parent died before prctl took effect, no death signal would ever come, and the
        // changed parent id is the only sign. The signal is tied to the thread that forked, so
        // that thread should outlive the child.
        if (::getppid() != parent)
            ::_exit(127);
        // A parent that takes its signals through a descriptor blocks them; the server must
        // still be stoppable by SIGTERM.
        sigset_t none;
        ::sigemptyset(&none);
        ::sigprocmask(SIG_SETMASK, &none, nullptr);
        // Opened before chdir, so a relative log path counts from the parent's folder. The dup2
        // copies survive exec although fd itself closes. If opening fails, the child keeps the
        // inherited output.
        const int fd = ::open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
        if (fd >= 0) {
            ::dup2(fd, STDOUT_FILENO);
            ::dup2(fd, STDERR_FILENO);
        }
        const int devNull = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
        if (devNull >= 0)
            ::dup2(devNull, STDIN_FILENO);
        if (!dir.empty() && ::chdir(dir.c_str()) != 0)
            fail(0);
        ::execv(program.c_str(), args.data());
        fail(1);
    }
    ::close(report[1]);
    // With the parent's own write end closed, the read ends with 0 bytes when exec closes the
    // child's copy, or with both ints when a step failed.
    int cause[2] = {0, 0};
    ssize_t got;
    do {
        got = ::read(report[0], cause, sizeof cause);
    } while (got < 0 && errno == EINTR);
    ::close(report[0]);
    // The child must be reaped here, since the destructor does not run for an object whose
    // constructor throws.
    if (got == static_cast<ssize_t>(sizeof cause)) {
        ::waitpid(pid_, &status_, 0);
        pid_ = -1;
        const std::string reason = std::system_category().message(cause[1]);
        if (cause[0] == 0)
            throw std::runtime_error("cannot enter " + dir + " for " + argv[0] + ": " + reason);
        const std::string shown = program == argv[0] ? program : argv[0] + " (" + program + ")";
        throw std::runtime_error("cannot start " + shown + ": " + reason);
    }
}

LabProcess::~LabProcess() {
    stop();
}

// Asking also reaps: once the child has ended, its status is kept in status_ and pid_ is cleared,
// so that a later kill cannot hit a reused process id.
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

// Polls every 10 ms and looks at the child before the clock, so a limit of 0 still checks once.
// exitStatus is written only on true and holds the raw wait status, to be read with WIFEXITED and
// its kin.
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

// SIGTERM comes first, SIGKILL after 3 seconds without an exit. Does nothing when the child has
// already ended, so calling it again before the destructor does is harmless.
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

// Gives the last 2000 bytes, or the empty text when the file cannot be read.
std::string LabProcess::logTail() const {
    std::ifstream in(logFile_);
    std::stringstream text;
    text << in.rdbuf();
    std::string all = text.str();
    constexpr std::size_t kTail = 2000;
    return all.size() > kTail ? all.substr(all.size() - kTail) : all;
}

// The returned output holds standard output and standard error together, as both go to the one
// file.
std::string runTool(const std::vector<std::string>& argv, const std::filesystem::path& workDir,
                    std::chrono::milliseconds limit) {
    std::string pattern =
        (std::filesystem::temp_directory_path() / "tavri-lab-tool-XXXXXX").string();
    const int fd = ::mkstemp(pattern.data());
    if (fd < 0)
        throw std::runtime_error("cannot make a temporary file for " + argv[0]);
    ::close(fd);
    const std::filesystem::path out = pattern;
    // An optional lets the file be removed when starting fails, yet keeps the process alive past
    // the try block.
    std::optional<LabProcess> tool;
    try {
        tool.emplace(argv, out, workDir);
    } catch (...) {
        std::filesystem::remove(out);
        throw;
    }
    int status = 0;
    // After a timeout the tool is still running; the throw below destroys the LabProcess, which
    // stops it.
    const bool ended = tool->waitForExit(limit, &status);
    const std::string text = tool->logTail();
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
        const std::string how = WIFEXITED(status)
                                    ? "with code " + std::to_string(WEXITSTATUS(status))
                                    : "by signal " + std::to_string(WTERMSIG(status));
        throw std::runtime_error(argv[0] + " failed " + how + (text.empty() ? "" : ": " + text));
    }
    return output;
}

}  // namespace tavri::lab
