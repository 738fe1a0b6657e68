// tavri_video_player/mpv_video_view: the picture of an mpv player, drawn through mpv's render
// API into an OpenGL widget, the whole picture visible, letterboxed on black.
#pragma once

#include <QOpenGLWidget>

#include <memory>

struct mpv_render_context;

namespace tavri {

class LoopExecutor;
class MpvMediaPlayer;
struct MpvSession;

class MpvVideoView final : public QOpenGLWidget {
    Q_OBJECT

  public:
    MpvVideoView(MpvMediaPlayer* player, QWidget* parent = nullptr);
    // Frees the renderer with the widget's context current.
    ~MpvVideoView() override;

  protected:
    void initializeGL() override;
    void paintGL() override;

  private:
    static void onUpdate(void* view);
    void freeRenderer();

    MpvMediaPlayer* player_;
    std::shared_ptr<MpvSession> session_;
    mpv_render_context* renderer_ = nullptr;
    std::unique_ptr<LoopExecutor> updates_;
};

}  // namespace tavri
