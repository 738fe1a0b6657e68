#include "tavri_ui/instance/app_links.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <system_error>
#include <utility>

#include <QCoroTimer>
#include <QLocalSocket>
#include <QStringDecoder>
#include <QTimer>

#include "tavri_common/async/deadline.h"
#include "tavri_common/logging.h"
#include "tavri_common/number.h"

namespace tavri {
namespace {

Logger& logger() {
    return Logger::get("AppLinks");
}

// The one warning of a process that hands nothing over and goes on without a socket.
void refuse(const std::string& reason) {
    logger().warning("Not handing over to the instance socket: " + reason +
                     "; starting as the first instance");
}

// How long a connection may take to bring its line.
constexpr std::chrono::milliseconds kLineLimit{2000};
// How often a start waiting for another one's lock looks again.
constexpr std::chrono::milliseconds kLockPoll{20};

// Why `folder`, which lstat described, may not hold the socket: in the shared temporary
// folder anyone may have made it first, and whoever owns it can take the socket's place.
std::optional<std::string> distrust(const struct stat& folder) {
    if (!S_ISDIR(folder.st_mode))
        return "its folder is a link or no folder";
    if (folder.st_uid != ::getuid())
        return "its folder belongs to uid " +
               number::integerText(static_cast<int64_t>(folder.st_uid));
    if ((folder.st_mode & 07777) != 0700)
        return "its folder is open to others";
    return std::nullopt;
}

// Makes the folder, or takes the user's own one as it is, mode 0700 at the end; why it cannot
// otherwise. Nothing here throws: a folder another user has made first must not keep the
// program from opening.
std::optional<std::string> makePrivateFolder(const std::filesystem::path& folder) {
    std::error_code error;
    std::filesystem::create_directories(folder.parent_path(), error);
    if (error)
        return "its folder's parent cannot be made: " + error.message();
    if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST)
        return "its folder cannot be made: " + std::generic_category().message(errno);
    struct stat found {};
    if (::lstat(folder.c_str(), &found) != 0)
        return "its folder cannot be read: " + std::generic_category().message(errno);
    if (!S_ISDIR(found.st_mode) || found.st_uid != ::getuid())
        return distrust(found);
    if ((found.st_mode & 07777) != 0700 && ::chmod(folder.c_str(), 0700) != 0)
        return "its folder cannot be closed to others: " + std::generic_category().message(errno);
    return std::nullopt;
}

enum class Listener { someone, nobody, unknown };

// Whether something accepts connections at `path` now. Only a refusal means that nobody does
// (a socket file left by an instance that is gone): a full backlog or any other failure may
// hide a live instance, whose socket must stay. Without blocking: a busy instance's full
// backlog would hold the connect until it accepts.
Listener whoListens(const std::filesystem::path& path) {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0)
        return Listener::unknown;
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
    const int connected =
        ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address);
    const int cause = errno;
    ::close(fd);
    if (connected == 0)
        return Listener::someone;
    return cause == ECONNREFUSED || cause == ENOENT ? Listener::nobody : Listener::unknown;
}

// The lock in the socket's folder that processes starting together take in turn, from the
// check for an instance to the listening: one of them alone becomes the first.
class StartLock {
  public:
    explicit StartLock(const std::filesystem::path& folder)
        : fd_(::open((folder / "instance.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW,
                     0600)) {}
    ~StartLock() {
        if (fd_ >= 0)
            ::close(fd_);
    }
    StartLock(const StartLock&) = delete;
    StartLock& operator=(const StartLock&) = delete;

    bool opened() const { return fd_ >= 0; }
    bool tryTake() const { return ::flock(fd_, LOCK_EX | LOCK_NB) == 0; }

  private:
    int fd_;
};

// Whether the other end of the socket, whichever end that is, runs as this user.
bool sameUser(const QLocalSocket& socket) {
    ucred credentials{};
    socklen_t length = sizeof credentials;
    if (::getsockopt(static_cast<int>(socket.socketDescriptor()), SOL_SOCKET, SO_PEERCRED,
                     &credentials, &length) != 0)
        return false;
    return credentials.uid == ::getuid();
}

// One connection: its line, read to the first newline.
class InstanceRequest final : public QObject {
  public:
    explicit InstanceRequest(QLocalSocket* socket) : QObject(socket), socket_(socket) {
        connect(socket, &QLocalSocket::readyRead, this, [this] { read(); });
        connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
        QTimer::singleShot(kLineLimit, this, [this] { socket_->abort(); });
        read();
    }

  private:
    void read() {
        if (answered_)
            return;
        // An over-long line is read to its end all the same, so that the sender, still
        // writing, gets its answer.
        const QByteArray data = socket_->readAll();
        const auto newline = data.indexOf('\n');
        const QByteArray piece = newline < 0 ? data : data.left(newline);
        if (!oversize_ && static_cast<std::size_t>(line_.size() + piece.size()) > kMaxAppLinkBytes)
            oversize_ = true;
        if (!oversize_)
            line_ += piece;
        if (newline < 0)
            return;
        answered_ = true;
        // Answered before the link is followed, so the sender can end at once.
        socket_->write("ok\n");
        socket_->disconnectFromServer();
        if (oversize_) {
            logger().warning("An app link longer than 4 KiB was dropped");
        } else if (line_.isEmpty()) {
            AppLinks::instance().raise();
        } else {
            AppLinks::instance().deliver(std::string_view(line_.constData(), line_.size()));
        }
    }

    QLocalSocket* socket_;
    QByteArray line_;
    bool oversize_ = false;
    bool answered_ = false;
};

}  // namespace

std::optional<QUrl> parseAppLink(std::string_view text) {
    if (text.empty() || text.size() > kMaxAppLinkBytes ||
        text.find_first_of("\r\n") != std::string_view::npos)
        return std::nullopt;
    QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    const QString decoded = utf8(QByteArrayView(text.data(), static_cast<qsizetype>(text.size())));
    if (utf8.hasError())
        return std::nullopt;
    const QUrl link(decoded, QUrl::StrictMode);
    if (!link.isValid() || link.scheme() != QLatin1String("tavri"))
        return std::nullopt;
    return link;
}

std::optional<std::string> linkLocation(const QUrl& link) {
    std::string location = link.fragment(QUrl::FullyEncoded).toStdString();
    location.resize(std::min(location.find_first_of("?#"), location.size()));
    if (location.empty())
        return std::nullopt;
    return location;
}

AppLinks& AppLinks::instance() {
    // Never destroyed: a connection may still deliver while static objects go away.
    static auto* links = new AppLinks;
    return *links;
}

void AppLinks::deliver(std::string_view text) {
    const std::optional<QUrl> link = parseAppLink(text);
    if (!link) {
        logger().warning(
            "An app link was dropped: not one line of at most 4 KiB of UTF-8 with "
            "the tavri scheme");
        return;
    }
    emit received(*link);
}

void AppLinks::raise() {
    emit raiseRequested();
}

std::filesystem::path instanceSocketPath() {
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    if (runtime && *runtime == '/')
        return std::filesystem::path(runtime) / "tavri" / "instance";
    // A TMPDIR that names no folder is the hand-over's failure, found there, not this one's.
    std::error_code error;
    std::filesystem::path temporary = std::filesystem::temp_directory_path(error);
    if (error)
        temporary = "/tmp";
    return temporary / ("tavri-" + number::integerText(static_cast<int64_t>(::getuid()))) /
           "instance";
}

InstanceServer::InstanceServer(std::filesystem::path socketPath, QObject* parent)
    : QObject(parent), path_(std::move(socketPath)) {}

InstanceServer::~InstanceServer() {
    if (server_)
        server_->close();
}

bool InstanceServer::listen() {
    if (const auto reason = makePrivateFolder(path_.parent_path())) {
        logger().warning("No instance socket: " + *reason);
        return false;
    }
    const QString name = QString::fromStdString(path_.string());
    std::error_code error;
    if (std::filesystem::symlink_status(path_, error).type() !=
        std::filesystem::file_type::not_found) {
        switch (whoListens(path_)) {
            case Listener::someone:
                logger().warning("No instance socket: another instance listens on it");
                return false;
            case Listener::unknown:
                logger().warning(
                    "No instance socket: whether another instance listens on it cannot be told");
                return false;
            case Listener::nobody:
                // Left by an instance that is gone.
                QLocalServer::removeServer(name);
                break;
        }
    }
    // The folder is the user's alone (0700), and every peer's user is checked: the socket
    // keeps the plain permissions, since Qt's access options replace a socket file in place.
    server_ = new QLocalServer(this);
    if (!server_->listen(name)) {
        logger().warning("No instance socket: " + server_->errorString().toStdString());
        delete server_;
        return false;
    }
    connect(server_, &QLocalServer::newConnection, this, [this] { accept(); });
    return true;
}

void InstanceServer::accept() {
    while (QLocalSocket* socket = server_->nextPendingConnection()) {
        if (!sameUser(*socket)) {
            logger().warning("A connection of another user to the instance socket was refused");
            socket->abort();
            socket->deleteLater();
            continue;
        }
        new InstanceRequest(socket);
    }
}

QCoro::Task<Handover> forwardToRunningInstance(std::optional<std::string> link,
                                               std::filesystem::path socketPath,
                                               std::chrono::milliseconds limit) {
    struct stat folder {};
    if (::lstat(socketPath.parent_path().c_str(), &folder) != 0) {
        if (errno == ENOENT)
            co_return Handover::noInstance;
        refuse("its folder cannot be read: " + std::generic_category().message(errno));
        co_return Handover::refused;
    }
    if (const auto reason = distrust(folder)) {
        refuse(*reason);
        co_return Handover::refused;
    }
    std::error_code error;
    const std::filesystem::file_status socketFile =
        std::filesystem::symlink_status(socketPath, error);
    if (socketFile.type() == std::filesystem::file_type::not_found)
        co_return Handover::noInstance;
    if (error) {
        refuse("it cannot be read: " + error.message());
        co_return Handover::refused;
    }
    const QByteArray line = QByteArray::fromStdString(link.value_or("")) + '\n';
    auto socket = std::make_unique<QLocalSocket>();
    const Deadline<Handover> answered;
    QByteArray reply;
    QLocalSocket* raw = socket.get();
    QObject::connect(raw, &QLocalSocket::connected, raw, [raw, &line, answered] {
        if (sameUser(*raw)) {
            raw->write(line);
            return;
        }
        refuse("another user listens on it");
        answered.settle(Handover::refused);
        raw->abort();
    });
    // The instance closes right after its answer, which may come with the close. After the
    // close only what is buffered is read: reading on would warn that the socket is gone.
    const auto settleOnReply = [raw, &reply, answered](bool ended) {
        if (!ended)
            reply += raw->readAll();
        else if (const qint64 buffered = raw->bytesAvailable(); buffered > 0)
            reply += raw->read(buffered);
        if (ended || reply.contains('\n'))
            answered.settle(reply.startsWith("ok\n") ? Handover::delivered : Handover::noInstance);
    };
    QObject::connect(raw, &QLocalSocket::readyRead, raw, [settleOnReply] { settleOnReply(false); });
    QObject::connect(raw, &QLocalSocket::disconnected, raw,
                     [settleOnReply] { settleOnReply(true); });
    QObject::connect(raw, &QLocalSocket::errorOccurred, raw,
                     [settleOnReply](QLocalSocket::LocalSocketError) { settleOnReply(true); });
    raw->connectToServer(QString::fromStdString(socketPath.string()));
    const std::optional<Handover> handover = co_await answered.wait(limit);
    // The socket goes last and its close emits once more: its handlers use what goes before it.
    QObject::disconnect(raw, nullptr, nullptr, nullptr);
    co_return handover.value_or(Handover::noInstance);
}

QCoro::Task<InstanceClaim> claimInstance(std::optional<std::string> link,
                                         std::filesystem::path socketPath,
                                         std::chrono::milliseconds limit) {
    InstanceClaim claim;
    if (const auto reason = makePrivateFolder(socketPath.parent_path())) {
        refuse(*reason);
        claim.handover = Handover::refused;
        co_return claim;
    }
    const StartLock lock(socketPath.parent_path());
    if (!lock.opened()) {
        refuse("its lock cannot be opened: " + std::generic_category().message(errno));
        claim.handover = Handover::refused;
        co_return claim;
    }
    // Whoever holds the lock holds it for one hand-over at most; past twice that it hangs.
    const auto giveUp = std::chrono::steady_clock::now() + 2 * limit;
    while (!lock.tryTake()) {
        if (std::chrono::steady_clock::now() > giveUp) {
            refuse("another start holds its lock");
            claim.handover = Handover::refused;
            co_return claim;
        }
        co_await QCoro::sleepFor(kLockPoll);
    }
    claim.handover = co_await forwardToRunningInstance(std::move(link), socketPath, limit);
    if (claim.handover == Handover::noInstance) {
        auto server = std::make_unique<InstanceServer>(std::move(socketPath));
        if (server->listen())
            claim.server = std::move(server);
    }
    co_return claim;
}

}  // namespace tavri
