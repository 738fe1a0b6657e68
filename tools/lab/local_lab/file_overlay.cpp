/*
 * Computes replacement text, writes it to a file and bind-mounts that file over a system one. The
 * hosts and CA overlays differ only in the text they hand to a FileOverlay member, which mounts on
 * construction and unmounts on destruction. The CA text is complete before the mount, so it holds
 * the system bundle as it stood uncovered.
 */
#include "local_lab/file_overlay.h"

#include <sys/mount.h>

#include <cerrno>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <system_error>

namespace tavri::lab {
namespace {

std::string fileText(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

}  // namespace

FileOverlay::FileOverlay(const std::filesystem::path& file, const std::string& content,
                         std::filesystem::path target)
    : target_(std::move(target)) {
    {
        // The inner scope closes the file before the mount, and the flush makes a failed write
        // throw here instead of leaving a truncated file over the target.
        std::ofstream out(file, std::ios::binary | std::ios::trunc);
        out << content;
        if (!out.flush())
            throw std::runtime_error("cannot write " + file.string());
    }
    if (::mount(file.c_str(), target_.c_str(), nullptr, MS_BIND, nullptr) != 0) {
        throw std::runtime_error("cannot lay " + file.string() + " over " + target_.string() +
                                 ": " + std::system_category().message(errno));
    }
}

// MNT_DETACH takes the mount away even while a process still has the file open, where a plain
// unmount would fail as busy.
FileOverlay::~FileOverlay() {
    ::umount2(target_.c_str(), MNT_DETACH);
}

std::string hostsText(const std::vector<std::string>& names) {
    std::string text;
    for (const std::string family : {"ipv4", "ipv6"}) {
        text += family == "ipv4" ? "127.0.0.1 localhost" : "::1 localhost";
        for (const auto& name : names)
            text += " " + family + "." + name + ".test";
        text += "\n";
    }
    return text;
}

namespace {

std::string bundleText(const std::filesystem::path& labCa,
                       const std::filesystem::path& systemBundle) {
    std::string ca = fileText(labCa);
    if (ca.empty())
        throw std::runtime_error("the lab's CA " + labCa.string() + " is empty or missing");
    // An unreadable system bundle gives empty text, and the result is then the lab's CA alone.
    std::string bundle = fileText(systemBundle);
    if (!bundle.empty() && bundle.back() != '\n')
        bundle += '\n';
    return bundle + ca;
}

}  // namespace

CaBundleOverlay::CaBundleOverlay(const std::filesystem::path& file,
                                 const std::filesystem::path& labCa,
                                 const std::filesystem::path& systemBundle)
    : overlay_(file, bundleText(labCa, systemBundle), systemBundle) {}

}  // namespace tavri::lab
