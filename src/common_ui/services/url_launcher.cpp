/*
 * Tells whether the desktop can open an address, and hands addresses over to it. canOpen() settles
 * malformed and local file addresses by itself and starts a process only for other schemes. open()
 * does not consult it, so a caller that wants the check has to await canOpen() first.
 */
#include "common_ui/services/url_launcher.h"

#include "tavri_ui_base/provided.h"

#include <QCoroProcess>
#include <QDesktopServices>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>

#include <algorithm>
#include <memory>

namespace tavri {

UrlLauncher& UrlLauncher::of(const QWidget* widget) {
    return Provided<UrlLauncher>::from(widget);
}

DesktopUrlLauncher& DesktopUrlLauncher::instance() {
    static DesktopUrlLauncher launcher;
    return launcher;
}

QCoro::Task<bool> DesktopUrlLauncher::canOpen(QUrl url) {
    if (!url.isValid() || url.scheme().isEmpty())
        co_return false;
    // A directory answers false here, as isFile() accepts only files.
    if (url.isLocalFile())
        co_return QFileInfo(url.toLocalFile()).isFile();
    // Without the tool QProcess would only give up at the limit.
    const QString tool = QStandardPaths::findExecutable(QStringLiteral("xdg-mime"));
    if (tool.isEmpty())
        co_return false;
    auto process = std::make_unique<QProcess>();
    process->setProgram(tool);
    process->setArguments({QStringLiteral("query"), QStringLiteral("default"),
                           QStringLiteral("x-scheme-handler/") + url.scheme().toLower()});
    process->setStandardErrorFile(QProcess::nullDevice());
    // One deadline covers both starting and finishing: if the start takes 2 of the 5 seconds, 3
    // are left for the answer.
    const auto deadline = std::chrono::steady_clock::now() + kQueryLimit;
    auto awaitable = qCoro(process.get());
    if (!co_await awaitable.start(QIODevice::ReadOnly, kQueryLimit))
        co_return false;
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    // At least 1 ms, because the time left can be zero or negative by now and QProcess takes -1 as
    // no limit at all.
    const bool finished =
        co_await awaitable.waitForFinished(std::max(left, std::chrono::milliseconds(1)));
    if (!finished) {
        // SIGKILL: the destructor's reaping of the child is then immediate.
        process->kill();
        co_return false;
    }
    if (process->exitStatus() != QProcess::NormalExit || process->exitCode() != 0)
        co_return false;
    // The tool can succeed without naming a handler, so blank output counts as no.
    co_return !process->readAllStandardOutput().trimmed().isEmpty();
}

bool DesktopUrlLauncher::open(const QUrl& url) {
    return QDesktopServices::openUrl(url);
}

}  // namespace tavri
