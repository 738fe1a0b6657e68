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
    // argv[0] is looked up on PATH; throws std::runtime_error when it cannot be started.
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

// Runs a tool to its end (at most `limit`) and gives its standard output;
// throws std::runtime_error when it fails, naming the tool and its messages.
std::string runTool(const std::vector<std::string>& argv, const std::filesystem::path& workDir,
                    std::chrono::milliseconds limit = std::chrono::seconds(20));

}  // namespace tavri::lab
