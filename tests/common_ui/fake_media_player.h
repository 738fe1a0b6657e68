// A media player for screen tests: records what it was asked and reports what the test says.
#pragma once

#include "tavri_video_player/media_player.h"

#include <QStringList>
#include <QWidget>

namespace tavri::test {

class FakeMediaPlayer final : public MediaPlayer {
  public:
    QStringList opened;
    bool paused = false;

    void open(const QString& address) override { opened.append(address); }
    void setPaused(bool value) override {
        paused = value;
        emit pausedChanged(value);
    }
    bool isPaused() const override { return paused; }
    void seek(double) override {}
    void previous() override {}
    void next() override {}
    QWidget* createVideoView(QWidget* parent) override { return new QWidget(parent); }
};

}  // namespace tavri::test
