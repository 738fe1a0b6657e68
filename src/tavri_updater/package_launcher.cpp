/*
 * Asks a configured command whether the desktop has a handler for packages, then hands a package
 * to the desktop through Qt. The query is a child process awaited on the event loop, while the
 * opening is one plain call that reports a refusal by exception.
 */
#include "tavri_updater/package_launcher.h"

#include <QCoroProcess>
#include <QDesktopServices>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QUrl>

namespace tavri {

LinuxPackageLauncher::LinuxPackageLauncher(std::chrono::milliseconds queryLimit,
                                           std::string program, std::vector<std::string> arguments)
    : queryLimit_(queryLimit), program_(std::move(program)), arguments_(std::move(arguments)) {}

QCoro::Task<bool> LinuxPackageLauncher::canOpen(std::filesystem::path) {
    // Copied before the first suspension: the launcher may go while the query runs.
    const auto limit = queryLimit_;
    // Program and arguments are also read from the members before the wait, and not after it.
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
        // A zero wait collects the killed child if it is already gone, without blocking here.
        process.waitForFinished(0);
        co_return false;
    }
    if (process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0)
        co_return false;
    // Success with blank output still means no handler: a lone newline trims to nothing.
    co_return !process.readAllStandardOutput().trimmed().isEmpty();
}

void LinuxPackageLauncher::open(const std::filesystem::path& package) {
    // Built as a local file, so a '#' or '?' in the path stays part of the name.
    const QUrl url = QUrl::fromLocalFile(QString::fromStdString(package.string()));
    if (!QDesktopServices::openUrl(url))
        throw PackageLaunchError("the system did not open " + package.filename().string());
}

}  // namespace tavri
