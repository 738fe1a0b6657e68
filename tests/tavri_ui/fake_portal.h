// The desktop's settings portal, as much of it as the colour scheme needs, for a test's own bus.
#pragma once

#include <QDBusVariant>
#include <QObject>
#include <QString>

namespace tavri::test {

class FakePortal final : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.portal.Settings")

  public:
    uint scheme = 1;

  public slots:
    QDBusVariant Read(const QString& group, const QString& key) {
        const uint value =
            group == "org.freedesktop.appearance" && key == "color-scheme" ? scheme : 0;
        return QDBusVariant(QVariant::fromValue(QDBusVariant(QVariant(value))));
    }

  signals:
    void SettingChanged(const QString& group, const QString& key, const QDBusVariant& value);
};

}  // namespace tavri::test
