#include "tavri_platform_linux/linux_package_launcher.h"

#include <fstream>
#include <map>
#include <sstream>
#include <string_view>

#include <QCoroProcess>
#include <QDesktopServices>
#include <QProcess>
#include <QStandardPaths>
#include <QString>
#include <QStringList>
#include <QUrl>

namespace tavri {
namespace {

namespace fs = std::filesystem;

// A desktop entry is a few kilobytes; anything far larger is not one.
constexpr std::uintmax_t kEntryLimit = 256 * 1024;

std::string_view trimmed(std::string_view text) {
    const auto first = text.find_first_not_of(" \t\r");
    if (first == std::string_view::npos)
        return {};
    const auto last = text.find_last_not_of(" \t\r");
    return text.substr(first, last - first + 1);
}

// The keys of the "[Desktop Entry]" group, as they stand; none when the file cannot be read.
std::optional<std::map<std::string, std::string>> desktopEntryKeys(const fs::path& file) {
    std::error_code error;
    const auto size = fs::file_size(file, error);
    if (error || size > kEntryLimit)
        return std::nullopt;
    std::ifstream in(file);
    if (!in)
        return std::nullopt;
    std::map<std::string, std::string> keys;
    bool inEntry = false;
    std::string line;
    while (std::getline(in, line)) {
        const std::string_view text = trimmed(line);
        if (text.empty() || text.front() == '#')
            continue;
        if (text.front() == '[') {
            inEntry = text == "[Desktop Entry]";
            continue;
        }
        const auto equals = text.find('=');
        if (inEntry && equals != std::string_view::npos)
            keys.emplace(std::string(trimmed(text.substr(0, equals))),
                         std::string(trimmed(text.substr(equals + 1))));
    }
    return keys;
}

bool listsCategory(const std::string& categories, std::string_view wanted) {
    std::istringstream list(categories);
    std::string category;
    while (std::getline(list, category, ';')) {
        if (trimmed(category) == wanted)
            return true;
    }
    return false;
}

// The file of the desktop entry `id` in `folder`: an id names a file below the folder with each
// "/" of its relative path written as "-", so "vendor-app.desktop" may be "vendor/app.desktop".
// Only folders that exist are followed, so the search stays as short as the tree is.
std::optional<fs::path> entryFile(const fs::path& folder, std::string_view id) {
    std::error_code error;
    const fs::path whole = folder / std::string(id);
    if (fs::is_regular_file(whole, error))
        return whole;
    for (auto dash = id.find('-'); dash != std::string_view::npos; dash = id.find('-', dash + 1)) {
        const fs::path below = folder / std::string(id.substr(0, dash));
        if (dash == 0 || !fs::is_directory(below, error))
            continue;
        if (auto found = entryFile(below, id.substr(dash + 1)))
            return found;
    }
    return std::nullopt;
}

std::vector<fs::path> xdgApplicationFolders() {
    std::vector<fs::path> folders;
    for (const QString& folder :
         QStandardPaths::standardLocations(QStandardPaths::ApplicationsLocation))
        folders.emplace_back(folder.toStdString());
    return folders;
}

}  // namespace

PackageHandler describeHandler(const std::string& desktopId, const std::vector<fs::path>& folders) {
    PackageHandler handler{desktopId, desktopId, PackageHandler::Installs::unknown};
    if (const auto suffix = handler.name.rfind(".desktop");
        suffix != std::string::npos && suffix + 8 == handler.name.size())
        handler.name.resize(suffix);
    // The id comes from another program's output: it names a file in those folders, no path.
    if (desktopId.empty() || desktopId.find('/') != std::string::npos || desktopId[0] == '.')
        return handler;
    for (const auto& folder : folders) {
        const auto file = entryFile(folder, desktopId);
        const auto keys = file ? desktopEntryKeys(*file) : std::nullopt;
        if (!keys)
            continue;
        for (const char* key : {"Name[pt_BR]", "Name[pt]", "Name"}) {
            if (const auto found = keys->find(key);
                found != keys->end() && !found->second.empty()) {
                handler.name = found->second;
                break;
            }
        }
        const auto categories = keys->find("Categories");
        handler.installsPackages =
            categories != keys->end() && listsCategory(categories->second, "PackageManager")
                ? PackageHandler::Installs::yes
                : PackageHandler::Installs::no;
        break;
    }
    return handler;
}

LinuxPackageLauncher::LinuxPackageLauncher(std::chrono::milliseconds queryLimit,
                                           std::string program, std::vector<std::string> arguments,
                                           std::vector<std::filesystem::path> applicationFolders)
    : queryLimit_(queryLimit),
      program_(std::move(program)),
      arguments_(std::move(arguments)),
      applicationFolders_(std::move(applicationFolders)) {}

QCoro::Task<std::optional<PackageHandler>> LinuxPackageLauncher::handler(std::filesystem::path) {
    // Copied before the first suspension: the launcher may go while the query runs.
    const auto limit = queryLimit_;
    const auto folders =
        applicationFolders_.empty() ? xdgApplicationFolders() : applicationFolders_;
    QStringList arguments;
    for (const auto& argument : arguments_)
        arguments << QString::fromStdString(argument);
    QProcess process;
    process.setProcessChannelMode(QProcess::SeparateChannels);
    process.start(QString::fromStdString(program_), arguments, QIODevice::ReadOnly);
    const bool finished = co_await qCoro(process).waitForFinished(limit);
    if (!finished) {
        // A query that hangs or never started names no handler; the process goes at once.
        process.kill();
        process.waitForFinished(0);
        co_return std::nullopt;
    }
    if (process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0)
        co_return std::nullopt;
    // One line names the handler.
    const std::string desktopId =
        process.readAllStandardOutput().split('\n').front().trimmed().toStdString();
    if (desktopId.empty())
        co_return std::nullopt;
    co_return describeHandler(desktopId, folders);
}

void LinuxPackageLauncher::open(const std::filesystem::path& package) {
    const QUrl url = QUrl::fromLocalFile(QString::fromStdString(package.string()));
    if (!QDesktopServices::openUrl(url))
        throw PackageLaunchError("the system did not open " + package.filename().string());
}

}  // namespace tavri
