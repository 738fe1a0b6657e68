// A URL launcher for screen tests: answers as told and records every address it was asked
// about or handed, in order.
#pragma once

#include <QString>
#include <QStringList>
#include <QUrl>

#include "common_ui/services/url_launcher.h"

namespace tavri::test {

class RecordingUrlLauncher final : public UrlLauncher {
  public:
    // What canOpen and open answer.
    bool canOpenAnswer = true;
    bool openAnswer = true;

    QStringList asked;   // canOpen, as encoded text
    QStringList opened;  // open, as encoded text, also when it answered false

    QCoro::Task<bool> canOpen(QUrl url) override {
        asked.append(QString::fromUtf8(url.toEncoded()));
        co_return canOpenAnswer;
    }
    bool open(const QUrl& url) override {
        opened.append(QString::fromUtf8(url.toEncoded()));
        return openAnswer;
    }
};

}  // namespace tavri::test
