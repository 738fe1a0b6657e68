// common_ui/services/url_launcher: opens an address with the desktop's own handler (the browser,
// the mail program, a file's viewer). Screens find the launcher provided above them: the root
// provides the desktop's, tests a recording one.
#pragma once

#include <QCoroTask>
#include <QUrl>

#include <chrono>

class QWidget;

namespace tavri {

class UrlLauncher {
  public:
    virtual ~UrlLauncher() = default;

    // Whether the desktop has a handler for the address's scheme. Never fails.
    virtual QCoro::Task<bool> canOpen(QUrl url) = 0;
    // Hands the address to its handler without waiting for it; false when it could not.
    virtual bool open(const QUrl& url) = 0;

    // The launcher provided on `widget` or an ancestor (the root provides the desktop's).
    static UrlLauncher& of(const QWidget* widget);
};

// The desktop's launcher: `xdg-mime` tells whether a scheme has a handler, and
// QDesktopServices opens the address.
class DesktopUrlLauncher final : public UrlLauncher {
  public:
    static constexpr std::chrono::milliseconds kQueryLimit{5000};

    // The process's one, used on the UI thread.
    static DesktopUrlLauncher& instance();

    // A file address can be opened when the file exists; any other scheme when `xdg-mime`
    // names a default handler for "x-scheme-handler/<scheme>" within the limit. A missing
    // tool, a failure or the limit answer false.
    QCoro::Task<bool> canOpen(QUrl url) override;
    bool open(const QUrl& url) override;
};

}  // namespace tavri
