// tavri_ui/instance/app_links: links of the "tavri" scheme ("tavri://open#/historico"), which the
// desktop hands to the program, and the one instance of the program per user: the first one listens
// on a local socket, a later one hands its link (or a request to raise the window) over and ends.
#pragma once

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <QCoroTask>
#include <QLocalServer>
#include <QObject>
#include <QPointer>
#include <QUrl>

namespace tavri {

inline constexpr std::size_t kMaxAppLinkBytes = 4096;

// A link as it arrives: one line of at most 4 KiB of UTF-8 with the "tavri" scheme; none
// otherwise.
std::optional<QUrl> parseAppLink(std::string_view text);

// The stream of incoming links, one for the process. The root view follows it; the first
// instance's own link and those of later processes arrive on it alike. UI thread.
class AppLinks final : public QObject {
    Q_OBJECT

  public:
    static AppLinks& instance();
    // Checks the link with parseAppLink; a link that fails is dropped with a warning.
    void deliver(std::string_view text);
    // Asks for the window to come forward.
    void raise();

  signals:
    void received(QUrl link);
    void raiseRequested();

  private:
    AppLinks() = default;
};

// The page a link opens: its fragment up to a query or a fragment of its own, still
// percent-encoded ("tavri://open#/historico?x=1" opens "/historico"); none when the fragment
// is empty. A link never carries a query into the program, so a web page cannot start a
// measurement through one.
std::optional<std::string> linkLocation(const QUrl& link);

// "$XDG_RUNTIME_DIR/tavri/instance", else "tavri-<uid>/instance" in the temporary folder. The
// folder is made with mode 0700.
std::filesystem::path instanceSocketPath();

// The first instance's end: accepts connections of the same user only, reads one line each
// (a link, or an empty line for a raise), hands it to AppLinks and answers "ok".
class InstanceServer final : public QObject {
    Q_OBJECT

  public:
    explicit InstanceServer(std::filesystem::path socketPath = instanceSocketPath(),
                            QObject* parent = nullptr);
    ~InstanceServer() override;

    // Listens, taking over a socket that refuses connections; false (with a warning) when it
    // cannot, when something may answer on the socket, or when the socket's folder is not the
    // user's own: it is then left as it is. Processes that start together take this in turn
    // through claimInstance.
    bool listen();
    const std::filesystem::path& socketPath() const { return path_; }

  private:
    void accept();

    std::filesystem::path path_;
    QPointer<QLocalServer> server_;
};

enum class Handover {
    // The running instance answered "ok".
    delivered,
    // No instance answered: this process is the first.
    noInstance,
    // The socket's folder is not the user's own (a link, another owner, a mode other than
    // 0700) or cannot be read, or another user listens on it; logged once. This process starts as
    // the first
    // one, and does not listen there either.
    refused,
};

// A later process's end: hands `link` (none: a raise) to the instance listening at
// `socketPath` and waits for its "ok" within `limit`. Nothing is written to a listener of
// another user.
QCoro::Task<Handover> forwardToRunningInstance(
    std::optional<std::string> link, std::filesystem::path socketPath = instanceSocketPath(),
    std::chrono::milliseconds limit = std::chrono::seconds(2));

// How a process's start went with the one instance.
struct InstanceClaim {
    Handover handover = Handover::noInstance;
    // Listening; none when the link was handed over, refused, or the socket cannot be had.
    std::unique_ptr<InstanceServer> server;
};

// A process's start: in the socket's folder, made the user's own, and under a lock there that
// processes starting together take in turn, it hands `link` over as forwardToRunningInstance
// does and, when no instance answered, listens. Nothing fails here: a folder or a lock it
// cannot use is one warning and `refused`.
QCoro::Task<InstanceClaim> claimInstance(std::optional<std::string> link,
                                         std::filesystem::path socketPath = instanceSocketPath(),
                                         std::chrono::milliseconds limit = std::chrono::seconds(2));

}  // namespace tavri
