#include "local_lab/update_offer.h"

#include <sys/stat.h>

#include <fstream>
#include <iterator>
#include <stdexcept>
#include <system_error>
#include <vector>

#include "dns_lab/lab_process.h"

namespace tavri::lab {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

std::string fileText(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    if (!in)
        throw std::runtime_error("cannot read " + file.string());
    // Stream buffer iterators hand over raw bytes and skip no blanks, which a binary package
    // needs.
    return std::string(std::istreambuf_iterator<char>(in), {});
}

void writeFile(const fs::path& file, const std::string& text) {
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out << text;
    // The flush forces buffered bytes out while the stream can still be checked. Left to the
    // destructor, a failed write, as on a full disk, would go unnoticed.
    if (!out.flush())
        throw std::runtime_error("cannot write " + file.string());
}

// The control file with its Version field set to `version`.
std::string withVersion(const std::string& control, const std::string& version) {
    const std::string field = "\nVersion: ";
    // The added newline lets the field match on the first line too, and the one in `field` keeps a
    // name that merely ends in "Version" from matching. The two cancel out, so `at` is the index
    // of the field's V in `control` itself: in "Package: tavri\nVersion: 1.0" it is 15.
    const auto at = ("\n" + control).find(field);
    if (at == std::string::npos)
        throw std::runtime_error("the built package's control file has no Version");
    const auto end = control.find('\n', at);
    // The tail starts with the old line's newline, so later fields stay as they were. A Version
    // that was the last line without a newline gets one.
    return control.substr(0, at) + "Version: " + version +
           (end == std::string::npos ? "\n" : control.substr(end));
}

// Inside single quotes for sh.
std::string shellQuoted(const std::string& text) {
    // A single quote cannot be escaped inside single quotes, so each one closes the string, adds
    // an escaped quote and opens it again: it's becomes 'it'\''s'.
    std::string quoted = "'";
    for (const char c : text)
        quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return quoted + "'";
}

// A desktop entry's Exec holds it as it stands: xdg-open's own reading of an entry splits at
// blanks and knows no quoting.
std::string execWord(const fs::path& program) {
    const std::string text = program.string();
    // The percent sign is refused as well as blanks and quotes, since it starts a field code such
    // as %f in an Exec line.
    if (text.find_first_of(" \t\n\"'\\`$%;") != std::string::npos) {
        throw std::runtime_error("the lab home " + text +
                                 " has a character a desktop entry cannot hold unquoted");
    }
    return text;
}

}  // namespace

OfferedUpdate makeOfferedUpdate(const fs::path& built, const std::string& version,
                                const fs::path& workFolder) {
    if (!fs::is_regular_file(built)) {
        throw std::runtime_error("no package to offer an update from: " + built.string() +
                                 " (bash tools/package.sh makes it)");
    }
    const fs::path tree = workFolder / "offered-update";
    // A raw extract puts the control files in a DEBIAN folder beside the package's own files, the
    // layout that --build reads back below.
    runTool({"dpkg-deb", "--raw-extract", built.string(), tree.string()}, workFolder, 120s);
    const fs::path control = tree / "DEBIAN" / "control";
    writeFile(control, withVersion(fileText(control), version));
    OfferedUpdate offer;
    offer.version = version;
    offer.fileName = "tavri_" + version + "_" + debianArchitecture() + ".deb";
    const fs::path package = workFolder / offer.fileName;
    // The tree belongs to whoever runs the lab; --root-owner-group records root as owner of the
    // entries without needing root rights.
    runTool({"dpkg-deb", "--root-owner-group", "--build", tree.string(), package.string()},
            workFolder, 120s);
    offer.bytes = fileText(package);
    // The offer is complete by now, so a failed clean-up is ignored rather than thrown. Only the
    // tree is removed; the rebuilt package stays in the work folder.
    std::error_code ignored;
    fs::remove_all(tree, ignored);
    return offer;
}

std::string debianArchitecture() {
    std::string architecture = runTool({"dpkg", "--print-architecture"}, fs::current_path());
    // dpkg ends its answer with a newline, which would otherwise land in the middle of the offered
    // file name.
    while (!architecture.empty() && (architecture.back() == '\n' || architecture.back() == ' '))
        architecture.pop_back();
    return architecture;
}

void RecordingInstaller::install(const LabHome& home) {
    const fs::path received = receivedFolder(home);
    const fs::path applications = home.data() / "applications";
    const fs::path script = home.data() / "tavri-lab-installer";
    // This also creates the data folder that the script goes into; opening a file for writing
    // makes no folders.
    fs::create_directories(applications);
    // The received folder is quoted once, when the script is written; the script's own variables
    // are expanded when it runs. With `set -eu` a failed copy ends the script before its line
    // reaches handed-over.txt, so a line there means the copy was made.
    writeFile(script,
              "#!/bin/sh\n"
              "# The lab's installer of Debian packages: it keeps a copy of each package it is\n"
              "# handed and installs nothing.\n"
              "set -eu\n"
              "received=" +
                  shellQuoted(received.string()) +
                  "\n"
                  "mkdir -p \"$received\"\n"
                  "for package in \"$@\"; do\n"
                  "  cp -- \"$package\" \"$received/$(basename -- \"$package\")\"\n"
                  "  printf '%s\\n' \"$package\" >>\"$received/handed-over.txt\"\n"
                  "done\n");
    // A newly written file has no execute permission, and the Exec line names the script directly.
    // The result is mode 0755.
    fs::permissions(script, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                fs::perms::others_read | fs::perms::others_exec);
    writeFile(applications / kDesktopId,
              "[Desktop Entry]\n"
              "Type=Application\n"
              "Name=Instalador do laboratório\n"
              "Comment=Guarda os pacotes que recebe, sem instalar nada\n"
              "Exec=" +
                  execWord(script) +
                  " %f\n"
                  "Terminal=false\n"
                  "NoDisplay=true\n"
                  "Categories=System;PackageManager;\n"
                  "MimeType=" +
                  std::string(kPackageKind) + ";\n");
    // As the desktop's own settings would: in the home's configuration folder.
    std::vector<std::string> command{"env",
                                     "-i",
                                     "PATH=/usr/local/bin:/usr/bin:/bin",
                                     "HOME=" + home.root().string(),
                                     "XDG_CONFIG_HOME=" + home.config().string(),
                                     "XDG_DATA_HOME=" + home.data().string(),
                                     "xdg-mime",
                                     "default",
                                     kDesktopId,
                                     kPackageKind};
    // `env -i` drops the caller's environment, so no variable of the user's own desktop session
    // reaches xdg-mime and the default is set in the lab home. PATH has to be given again for the
    // same reason.
    runTool(command, home.root());
}

}  // namespace tavri::lab
