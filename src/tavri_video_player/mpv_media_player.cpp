/*
 * Plays a video through libmpv and turns its events into the player's signals. Opening an address
 * stores it, starts the mpv session if there is none, and sends the load command once the view's
 * renderer is ready, if the output needs one. Pausing, seeking and playlist steps are asynchronous
 * requests; the cached state changes only when mpv reports the property back. Events are drained
 * on each wake-up, and the wake-ups must stop before the player goes.
 */
#include "tavri_video_player/mpv_media_player.h"

#include "tavri_common/logging.h"
#include "tavri_video_player/mpv_session.h"
#include "tavri_video_player/mpv_video_view.h"

#include <QWidget>

#include <clocale>

namespace tavri {

namespace {

Logger& logger() {
    return Logger::get("MpvMediaPlayer");
}

// These ids are given to mpv when a property is observed and come back as reply_userdata in its
// change events, which is how handlePropertyChange tells them apart.
enum PropertyId : uint64_t { eofReached = 1, pause, timePos, duration, cacheTime };

// What the page asks of mpv beyond its defaults: nothing of the user's own mpv set-up, no
// window or keys of its own, the media kept open at its end so that the end is reported as
// "eof-reached", the picture letterboxed on black with a cheap filter, and subtitles in white
// 32 on a dark box, centred 16 from the sides and 24 from the bottom.
std::vector<std::pair<const char*, std::string>> optionsFor(const MediaPlayerOptions& options) {
    std::vector<std::pair<const char*, std::string>> list = {
        {"config", "no"},
        {"terminal", "no"},
        {"input-default-bindings", "no"},
        {"input-vo-keyboard", "no"},
        {"osc", "no"},
        {"ytdl", "no"},
        {"idle", "yes"},
        {"keep-open", "yes"},
        {"vo", options.videoOutput.toStdString()},
        {"keepaspect", "yes"},
        {"background", "#000000"},
        {"scale", "bilinear"},
        {"dscale", "bilinear"},
        {"cscale", "bilinear"},
        {"sub-font", "Inter"},
        {"sub-font-size", "32"},
        {"sub-bold", "no"},
        {"sub-color", "#FFFFFFFF"},
        {"sub-back-color", "#AA000000"},
        {"sub-border-size", "0"},
        {"sub-align-x", "center"},
        {"sub-align-y", "bottom"},
        {"sub-margin-x", "16"},
        {"sub-margin-y", "24"},
    };
    if (!options.audioOutput.isEmpty())
        list.emplace_back("ao", options.audioOutput.toStdString());
    return list;
}

}  // namespace

QString mpvErrorText(int code) {
    switch (code) {
        case MPV_ERROR_LOADING_FAILED:
            return QStringLiteral(
                "Não foi possível carregar o vídeo. Verifique sua conexão com a internet.");
        case MPV_ERROR_UNKNOWN_FORMAT:
            return QStringLiteral("O formato do vídeo não é reconhecido.");
        case MPV_ERROR_NOTHING_TO_PLAY:
            return QStringLiteral("O vídeo não tem imagem nem som para reproduzir.");
        case MPV_ERROR_AO_INIT_FAILED:
            return QStringLiteral("Não foi possível iniciar a saída de som.");
        case MPV_ERROR_VO_INIT_FAILED:
            return QStringLiteral("Não foi possível iniciar a saída de imagem.");
        case MPV_ERROR_NOMEM:
            return QStringLiteral("Falta memória para reproduzir o vídeo.");
        // Codes without a text of their own show their number, so the user can still pass it on.
        default:
            return QStringLiteral("O componente de vídeo falhou (código %1).").arg(code);
    }
}

MpvMediaPlayer::MpvMediaPlayer(MediaPlayerOptions options, QObject* parent)
    : MediaPlayer(parent), options_(std::move(options)) {}

MpvMediaPlayer::~MpvMediaPlayer() {
    // The wake-up callback captures this player, so it is stopped first. The player's hold on the
    // session is released only after this body, when the view is already gone.
    if (session_)
        session_->stopWakeups();
    // The renderer must be freed before the handle it draws from.
    delete view_.data();
}

void MpvMediaPlayer::open(const QString& address) {
    // Kept until it can be loaded. A second call before the renderer is ready overwrites it, so
    // only the latest address is played.
    pendingAddress_ = address;
    if (!session_) {
        try {
            startSession();
        } catch (const std::exception& error) {
            // Only a failed load of the library counts as not installed; other start-up errors,
            // such as a missing entry point or a failed mpv_initialize, get the second text.
            const auto* library = dynamic_cast<const MpvLibraryError*>(&error);
            const bool missing = library && library->kind() == MpvLibraryError::Kind::missing;
            fail(QString::fromUtf8(missing ? "O componente de vídeo (%1) não está instalado."
                                           : "O componente de vídeo (%1) não pôde ser iniciado.")
                     .arg(QString::fromStdString(options_.library)),
                 error.what());
            return;
        }
    }
    loadPending();
}

// Builds the session in a local and stores it in session_ as the last step, so a throw on the way
// leaves session_ null and the next open() starts afresh. The locale call below changes LC_NUMERIC
// for the whole process.
void MpvMediaPlayer::startSession() {
    const auto api = loadMpvLibrary(options_.library);
    // mpv refuses to start under a numeric locale other than "C".
    std::setlocale(LC_NUMERIC, "C");
    mpv_handle* handle = api->create();
    if (handle == nullptr)
        throw MpvLibraryError("mpv_create failed");
    auto session = std::make_shared<MpvSession>(api, handle);
    // The options go in before mpv_initialize because some, such as "config", take effect only
    // there. One that mpv refuses is logged and start-up goes on.
    for (const auto& [name, value] : optionsFor(options_)) {
        const int status = api->set_option_string(handle, name, value.c_str());
        if (status < 0)
            logger().warning(std::string("Option ") + name +
                             " not taken: " + api->error_string(status));
    }
    const int status = api->initialize(handle);
    if (status < 0)
        throw MpvLibraryError(std::string("mpv_initialize failed: ") + api->error_string(status));
    // mpv reports an observed property once at the start and then on changes, so the cached values
    // fill without polling.
    api->observe_property(handle, eofReached, "eof-reached", MPV_FORMAT_FLAG);
    api->observe_property(handle, pause, "pause", MPV_FORMAT_FLAG);
    api->observe_property(handle, timePos, "time-pos", MPV_FORMAT_DOUBLE);
    api->observe_property(handle, duration, "duration", MPV_FORMAT_DOUBLE);
    api->observe_property(handle, cacheTime, "demuxer-cache-time", MPV_FORMAT_DOUBLE);
    session->startWakeups([this] { drainEvents(); });
    session_ = std::move(session);
}

void MpvMediaPlayer::loadPending() {
    // Drawing into the page needs the view's renderer before the video output starts.
    const bool needsRenderer = options_.videoOutput == QStringLiteral("libmpv");
    // Both open() and renderReady() come here, and whichever happens last sends the address. If
    // the page opens an address before its view can draw, this returns and renderReady() loads it
    // later. Outputs other than "libmpv" do not wait.
    if (!session_ || pendingAddress_.isEmpty() || (needsRenderer && !renderReady_))
        return;
    const std::string address = pendingAddress_.toStdString();
    // Cleared before sending so that a later renderReady() does not load the same video again.
    pendingAddress_.clear();
    command({"loadfile", address, "replace"});
}

void MpvMediaPlayer::renderReady() {
    renderReady_ = true;
    loadPending();
}

void MpvMediaPlayer::command(const std::vector<std::string>& words) {
    if (!session_)
        return;
    std::vector<const char*> arguments;
    for (const auto& word : words)
        arguments.push_back(word.c_str());
    // mpv finds the end of the argument list by this null pointer.
    arguments.push_back(nullptr);
    // The status tells only whether mpv accepted the request, not how the command ended.
    const int status = session_->api->command_async(session_->handle, 0, arguments.data());
    if (status < 0)
        logger().warning("Command " + words.front() +
                         " refused: " + session_->api->error_string(status));
}

void MpvMediaPlayer::setPaused(bool paused) {
    if (!session_)
        return;
    // MPV_FORMAT_FLAG is read as an int, so a bool must not be passed by address. mpv copies the
    // value during the call, which lets a local be used.
    int flag = paused ? 1 : 0;
    session_->api->set_property_async(session_->handle, 0, "pause", MPV_FORMAT_FLAG, &flag);
}

void MpvMediaPlayer::seek(double seconds) {
    if (!session_)
        return;
    // Writing "time-pos" seeks to an absolute time in seconds, not by an offset from the current
    // one.
    session_->api->set_property_async(session_->handle, 0, "time-pos", MPV_FORMAT_DOUBLE, &seconds);
}

void MpvMediaPlayer::previous() {
    // Without a further argument mpv does nothing when the first entry is playing; "playlist-next"
    // likewise at the last one.
    command({"playlist-prev"});
}

void MpvMediaPlayer::next() {
    command({"playlist-next"});
}

QWidget* MpvMediaPlayer::createVideoView(QWidget* parent) {
    if (options_.videoOutput != QStringLiteral("libmpv")) {
        // Nothing to draw: a black surface stands for the picture.
        auto* surface = new QWidget(parent);
        // Without this the widget would not paint the palette's black background.
        surface->setAutoFillBackground(true);
        QPalette palette = surface->palette();
        palette.setColor(QPalette::Window, Qt::black);
        surface->setPalette(palette);
        return surface;
    }
    auto* view = new MpvVideoView(this, parent);
    // Remembered so that the destructor can delete the view before the session is released.
    view_ = view;
    return view;
}

void MpvMediaPlayer::fail(const QString& reason, const std::string& backEndWords) {
    // The log gets mpv's own words and the listener the Portuguese text. The signal comes last
    // because a listener may delete this player.
    logger().warning("Cannot play the video: " + backEndWords);
    emit failed(reason);
}

void MpvMediaPlayer::drainEvents() {
    // A listener may end the page, and this player with it, from inside a signal.
    const QPointer<MpvMediaPlayer> alive(this);
    // Checked again after each event, since the signal just sent may have deleted the player. For
    // the same reason no branch touches a member after its signal.
    while (alive && session_) {
        // The zero timeout returns at once, with MPV_EVENT_NONE when the queue is empty. The event
        // stays valid only until the next call, so it is handled fully within this pass.
        const mpv_event* event = session_->api->wait_event(session_->handle, 0);
        if (event == nullptr || event->event_id == MPV_EVENT_NONE)
            return;
        switch (event->event_id) {
            case MPV_EVENT_PROPERTY_CHANGE:
                handlePropertyChange(event->reply_userdata, event->data);
                break;
            case MPV_EVENT_PLAYBACK_RESTART:
                emit playbackStarted();
                break;
            case MPV_EVENT_END_FILE: {
                const auto* end = static_cast<const mpv_event_end_file*>(event->data);
                // Other reasons, such as a file replaced by a new one, are no failure and send
                // nothing. The normal end arrives through "eof-reached".
                if (end->reason == MPV_END_FILE_REASON_ERROR)
                    fail(mpvErrorText(end->error), session_->api->error_string(end->error));
                break;
            }
            default:
                break;
        }
    }
}

void MpvMediaPlayer::handlePropertyChange(uint64_t id, const void* data) {
    const auto* property = static_cast<const mpv_event_property*>(data);
    // The format is checked before the data is read: a property that is unavailable comes with
    // MPV_FORMAT_NONE and no value, and the last known one is kept.
    if (property->format == MPV_FORMAT_FLAG) {
        const bool value = *static_cast<const int*>(property->data) != 0;
        if (id == eofReached) {
            emit completed(value);
        } else if (id == pause) {
            paused_ = value;
            emit pausedChanged(value);
        }
        return;
    }
    if (property->format != MPV_FORMAT_DOUBLE)
        return;
    const double value = *static_cast<const double*>(property->data);
    if (id == timePos)
        position_ = value;
    else if (id == duration)
        duration_ = value;
    else if (id == cacheTime)
        buffered_ = value;
    else
        return;
    // A change of one value sends all three, the others as last reported: a new position of 12
    // with a duration of 120 and a buffered end of 30 gives progress(12, 120, 30).
    emit progress(position_, duration_, buffered_);
}

}  // namespace tavri
