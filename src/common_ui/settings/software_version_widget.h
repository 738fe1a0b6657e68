// common_ui/settings/software_version_widget: the settings card with the program's version; a long
// press on the version starts the update flow at once, whenever the last check was.
#pragma once

#include <QTimer>
#include <QWidget>

#include <functional>

namespace tavri {

class TavriText;

class SoftwareVersionWidget final : public QWidget {
    Q_OBJECT

  public:
    // The version and commit, as the telemetry reports them: "1.0.78-ab5e871".
    static QString versionText();

    // `startUpdate` runs on a long press; by default the process's updater's flow.
    explicit SoftwareVersionWidget(std::function<void()> startUpdate = nullptr,
                                   QWidget* parent = nullptr);

    TavriText* version() const { return version_; }

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    // Enter or Space does what holding the version does.
    void keyPressEvent(QKeyEvent* event) override;

  private:
    void longPressed();

    std::function<void()> startUpdate_;
    TavriText* version_;
    QTimer hold_;
};

}  // namespace tavri
