/*
 * Draws mpv's picture into a Qt OpenGL widget. initializeGL() takes the player's session, creates
 * a renderer on it and calls the player's renderReady(); paintGL() then renders into the widget's
 * framebuffer. mpv announces new frames through onUpdate(), whose posted update() makes Qt paint
 * again. The view keeps its own share of the session, so the mpv handle outlives the renderer made
 * from it.
 */
#include "tavri_video_player/mpv_video_view.h"

#include "tavri_common/async/loop_executor.h"
#include "tavri_common/logging.h"
#include "tavri_video_player/mpv_media_player.h"
#include "tavri_video_player/mpv_session.h"

#include <QOpenGLContext>
#include <QOpenGLFunctions>

namespace tavri {

namespace {

// Resolves names in whichever context is current, so it only works while Qt has made the widget's
// context current, as it does around initializeGL().
void* procAddress(void*, const char* name) {
    QOpenGLContext* context = QOpenGLContext::currentContext();
    return context ? reinterpret_cast<void*>(context->getProcAddress(name)) : nullptr;
}

}  // namespace

MpvVideoView::MpvVideoView(MpvMediaPlayer* player, QWidget* parent)
    : QOpenGLWidget(parent), player_(player), updates_(std::make_unique<LoopExecutor>()) {
    setAttribute(Qt::WA_OpaquePaintEvent);
}

MpvVideoView::~MpvVideoView() {
    // Goes first, so that no queued update() runs on a half-destroyed view.
    updates_->shutdown();
    freeRenderer();
}

void MpvVideoView::freeRenderer() {
    if (!renderer_)
        return;
    makeCurrent();
    session_->api->render_context_free(renderer_);
    renderer_ = nullptr;
    doneCurrent();
}

void MpvVideoView::initializeGL() {
    session_ = player_->session_;
    if (!session_ || renderer_)
        return;
    mpv_opengl_init_params glInit{&procAddress, nullptr};
    char api[] = MPV_RENDER_API_TYPE_OPENGL;
    mpv_render_param params[] = {
        {MPV_RENDER_PARAM_API_TYPE, api},
        {MPV_RENDER_PARAM_OPENGL_INIT_PARAMS, &glInit},
        {MPV_RENDER_PARAM_INVALID, nullptr},
    };
    const int status = session_->api->render_context_create(&renderer_, session_->handle, params);
    if (status < 0) {
        renderer_ = nullptr;
        player_->fail(
            QStringLiteral("Não foi possível desenhar o vídeo: a tela não oferece OpenGL."),
            std::string("no OpenGL renderer: ") + session_->api->error_string(status));
        return;
    }
    session_->api->render_context_set_update_callback(renderer_, &MpvVideoView::onUpdate, this);
    player_->renderReady();
}

void MpvVideoView::paintGL() {
    if (!renderer_) {
        QOpenGLFunctions* gl = context()->functions();
        gl->glClearColor(0, 0, 0, 1);
        gl->glClear(GL_COLOR_BUFFER_BIT);
        return;
    }
    const qreal ratio = devicePixelRatioF();
    // mpv wants device pixels: a view of 800 by 450 at a ratio of 1.5 is drawn as 1200 by 675.
    mpv_opengl_fbo fbo{int(defaultFramebufferObject()), int(width() * ratio), int(height() * ratio),
                       0};
    // OpenGL counts rows from the bottom; unflipped, the picture would be upside down.
    int flipY = 1;
    mpv_render_param params[] = {
        {MPV_RENDER_PARAM_OPENGL_FBO, &fbo},
        {MPV_RENDER_PARAM_FLIP_Y, &flipY},
        {MPV_RENDER_PARAM_INVALID, nullptr},
    };
    session_->api->render_context_render(renderer_, params);
}

void MpvVideoView::onUpdate(void* context) {
    // On one of mpv's threads: only a hand-off to the UI loop.
    auto* view = static_cast<MpvVideoView*>(context);
    view->updates_->post([view] { view->update(); });
}

}  // namespace tavri
