// Takes a name on a bus and then never answers anything sent to it: it stops
// itself, threads and all, once the name is its own.
//   tavri_dbus_silent_owner <bus address> <name>
#include <signal.h>

#include <cstdio>

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s <bus address> <name>\n", argv[0]);
        return 2;
    }
    QCoreApplication app(argc, argv);
    QDBusConnection bus = QDBusConnection::connectToBus(QString(argv[1]), "silent_owner");
    if (!bus.isConnected() || !bus.registerService(QString(argv[2]))) {
        std::fprintf(stderr, "cannot own %s on %s\n", argv[2], argv[1]);
        return 1;
    }
    std::printf("owner\n");
    std::fflush(stdout);
    ::raise(SIGSTOP);
    return 0;
}
