// A child process of the lab: started with its output in a log file, killed
// and reaped when the object goes, and killed by the kernel should the
// starting thread die first.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

namespace tavri::lab {

class LabProcess {
  public:
    // argv[0] is looked up as findProgram does; throws std::runtime_error naming the program
    // and the cause when it cannot be started.
    LabProcess(std::vector<std::string> argv, const std::filesystem::path& logFile,
               const std::filesystem::path& workDir = {});
    ~LabProcess();
    LabProcess(const LabProcess&) = delete;
    LabProcess& operator=(const LabProcess&) = delete;

    pid_t pid() const { return pid_; }
    bool running();
    // Waits for the process to end by itself; false when it is still running at the deadline.
    bool waitForExit(std::chrono::milliseconds limit, int* exitStatus = nullptr);
    // SIGTERM, a short grace period, then SIGKILL; always reaps.
    void stop();
    std::string logTail() const;

  private:
    pid_t pid_ = -1;
    int status_ = 0;
    std::filesystem::path logFile_;
};

// The file a program name stands for: a name with a slash as it is, any other looked up in
// `path` (a PATH value) and then in the system folders, where the lab's servers (nsd, unbound,
// nft) live off an ordinary user's PATH. Empty when no executable file is found.
std::filesystem::path findProgram(const std::string& name, const char* path);

// Runs a tool to its end (at most `limit`) and gives its standard output;
// throws std::runtime_error when it fails, naming the tool and its messages.
std::string runTool(const std::vector<std::string>& argv, const std::filesystem::path& workDir,
                    std::chrono::milliseconds limit = std::chrono::seconds(20));

}  // namespace tavri::lab
