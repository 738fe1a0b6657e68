// tavri_ui/app/app_lifecycle_service: brings the update check back when the program returns to the
// foreground, at most once a day: the feed is read again and, when an update is offered, the
// prompt opens over whatever page is up, which stays where it is.
#pragma once

#include <QCoroTask>
#include <QObject>
#include <QPointer>

namespace tavri {

class TavriRouter;
class TavriUpdater;

// When the application comes back to the foreground.
class AppLifecycleSource : public QObject {
    Q_OBJECT

  public:
    using QObject::QObject;

  signals:
    void resumed();
};

// Qt's: the application state entering active.
class QtAppLifecycleSource final : public AppLifecycleSource {
  public:
    explicit QtAppLifecycleSource(QObject* parent = nullptr);
};

class AppLifecycleService final : public QObject {
    Q_OBJECT

  public:
    // The process's, over Qt's lifecycle and the process's self-updater; made on first use.
    static AppLifecycleService& instance();

    // Neither is owned; both must outlive the service. Without an updater, initialize() takes
    // the process's.
    explicit AppLifecycleService(AppLifecycleSource* source, TavriUpdater* updater = nullptr);

    // Starts following the lifecycle with the router (not owned), over whose view the prompt
    // opens, and the self-updater.
    void initialize(TavriRouter* router);
    // Stops following it and forgets both.
    void dispose();
    bool initialized() const { return updater_ != nullptr; }
    // Whether a return to the foreground is still being handled (its check, its prompt).
    bool handling() const { return handling_; }

  private:
    void onResumed();
    static QCoro::Task<void> handleResume(QPointer<AppLifecycleService> self,
                                          TavriUpdater* updater);

    QPointer<AppLifecycleSource> source_;
    TavriUpdater* givenUpdater_;
    TavriUpdater* updater_ = nullptr;
    QPointer<TavriRouter> router_;
    bool handling_ = false;
};

}  // namespace tavri
