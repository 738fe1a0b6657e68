// The update the lab offers on request, and the desktop's installer of Debian packages in the
// lab home. The offered package is made from the built one (the same files, the control file's
// version raised); the installer is a recording one, registered as a desktop registers a
// handler, so that a lab run hands no package to the user's own installer.
#pragma once

#include <filesystem>
#include <string>

#include "local_lab/lab_home.h"

namespace tavri::lab {

struct OfferedUpdate {
    std::string version;
    // "tavri_<version>_<arch>.deb"
    std::string fileName;
    std::string bytes;
};

// A package of `version` made from the package `built` with dpkg-deb in `workFolder`; throws
// std::runtime_error naming the cause.
OfferedUpdate makeOfferedUpdate(const std::filesystem::path& built, const std::string& version,
                                const std::filesystem::path& workFolder);

// The machine's Debian architecture ("amd64"), as dpkg names it.
std::string debianArchitecture();

// A handler of Debian packages that keeps a copy of each package it is handed, in
// `receivedFolder`, with one line naming it in `receivedFolder`/handed-over.txt, and installs
// nothing. Its desktop entry, in the home's data folder, calls it a package manager.
class RecordingInstaller {
  public:
    static constexpr const char* kDesktopId = "tavri-lab-installer.desktop";
    static constexpr const char* kPackageKind = "application/vnd.debian.binary-package";

    // Writes the entry and its script and makes it the kind's default with xdg-mime, in the
    // home's folders; throws std::runtime_error.
    static void install(const LabHome& home);
    static std::filesystem::path receivedFolder(const LabHome& home) {
        return home.root() / "installer";
    }
};

}  // namespace tavri::lab
