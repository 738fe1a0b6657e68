// Files of the lab laid over the system's inside the lab's own mount namespace: a file written
// in the lab's folder and bind-mounted over the system file while the object lives. The host's
// files never change.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace tavri::lab {

// The bundle of trusted CAs that TLS clients read by default on this system.
inline constexpr const char* kSystemCaBundle = "/etc/ssl/certs/ca-certificates.crt";

class FileOverlay {
  public:
    // Writes `content` to `file` and binds it over `target`; throws std::runtime_error naming
    // the step that failed.
    FileOverlay(const std::filesystem::path& file, const std::string& content,
                std::filesystem::path target);
    ~FileOverlay();
    FileOverlay(const FileOverlay&) = delete;
    FileOverlay& operator=(const FileOverlay&) = delete;

    const std::filesystem::path& target() const { return target_; }

  private:
    std::filesystem::path target_;
};

// Every lab name under both family labels: "ipv4.<name>.test" on 127.0.0.1 and
// "ipv6.<name>.test" on ::1.
std::string hostsText(const std::vector<std::string>& names);

// The namespace's hosts file, laid over the DNS lab's own while it lives.
class HostsOverlay {
  public:
    HostsOverlay(const std::filesystem::path& file, const std::vector<std::string>& names)
        : overlay_(file, hostsText(names), "/etc/hosts") {}

  private:
    FileOverlay overlay_;
};

// The system's trusted CAs plus the lab's CA, laid over the system's bundle: programs inside
// verify the lab's certificates as they verify any other, with no setting of their own.
class CaBundleOverlay {
  public:
    CaBundleOverlay(const std::filesystem::path& file, const std::filesystem::path& labCa,
                    const std::filesystem::path& systemBundle = kSystemCaBundle);

  private:
    FileOverlay overlay_;
};

}  // namespace tavri::lab
