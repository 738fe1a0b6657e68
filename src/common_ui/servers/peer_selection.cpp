/*
 * Builds the server card and opens its list in a dialog. renderPeerSelectionModal works out the
 * description from the automatic, loading and server values and fills the card with a single cell
 * around it. A click on the card, a key press on it and the cell's button all end in openList,
 * which asks the listView callback for a view, frames it and gives it to the overlay host with a
 * rule for its place. The overlay is remembered in dialog_, so a second request while it is open
 * returns the same one. LoadingBar stands apart: an endless animation moves phase_, and painting
 * reads it.
 */
#include "common_ui/servers/peer_selection.h"

#include <algorithm>

#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QVBoxLayout>
#include <QVariantAnimation>

#include "common_ui/widgets/connection_type_stream_icon.h"
#include "tavri_design_system/controls/focus_ring.h"
#include "tavri_design_system/controls/tavri_icon_button.h"
#include "tavri_design_system/icons/tavri_icons.h"
#include "tavri_design_system/overlays/overlay_host.h"
#include "tavri_design_system/results/result_cells.h"
#include "tavri_design_system/text/tavri_text.h"
#include "tavri_design_system/tokens/motion.h"

namespace tavri {
namespace {

// Length of one pass of the loading segment, before Motion::duration has adjusted it.
constexpr int kLoadingCycleMs = 1500;
// Kept clear between the dialog and the window's sides.
constexpr int kWindowInset = 16;

// The box is made without a parent and handed to the cell as its description. `card` is the colour
// behind the text, which setReadableOn needs to pick a legible grey.
QWidget* loadingDescription(ColorRef card) {
    auto* box = new QWidget;
    box->setAttribute(Qt::WA_TranslucentBackground);
    auto* column = new QVBoxLayout(box);
    column->setContentsMargins(0, 4, 0, 0);
    column->setSpacing(4);
    column->addWidget(new LoadingBar);
    auto* text = new TavriText(QStringLiteral("Carregando Servidores"), TextStyle::regular14);
    text->setWrap(false);
    text->setMaxLines(1);
    text->setAlignment(Qt::AlignHCenter);
    text->setColorToken(ColorToken::grey12);
    text->setReadableOn(card);
    column->addWidget(text);
    return box;
}

}  // namespace

LoadingBar::LoadingBar(QWidget* parent) : QWidget(parent) {
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    setFixedHeight(kHeight);
    const int duration = Motion::duration(kLoadingCycleMs);
    // Without a duration there is no animation: phase_ keeps its initial 0.3 and the bar shows a
    // still segment. On a track 300 wide that segment runs from 20 to 120.
    if (duration <= 0)
        return;
    auto* run = new QVariantAnimation(this);
    run->setStartValue(0.0);
    run->setEndValue(1.0);
    run->setDuration(duration);
    // A loop count of -1 repeats until the animation is stopped; as a child of the bar it is
    // destroyed with it.
    run->setLoopCount(-1);
    connect(run, &QVariantAnimation::valueChanged, this, [this](const QVariant& value) {
        phase_ = value.toDouble();
        update();
    });
    run->start();
}

void LoadingBar::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    const FigmaThemeVariables& set = colors(this);
    painter.fillRect(rect(), QColor::fromRgba(set.grey5()));
    // A third of the track, sliding in from the left and out at the right.
    const double segment = width() / 3.0;
    // The travel is the track plus one segment, so both ends of a pass are out of sight and the
    // jump back to the start is not seen. With a width of 300 the left edge goes from -100 at
    // phase 0 to 300 at phase 1.
    const double left = -segment + phase_ * (width() + segment);
    painter.fillRect(QRectF(left, 0, segment, height()), QColor::fromRgba(set.primaryYellow()));
}

PeerSelection::PeerSelection(bool enabled, std::function<QWidget*()> listView, QWidget* parent)
    : TavriCard(parent), enabled_(enabled), listView_(std::move(listView)) {
    setObjectName(QStringLiteral("peer_selection"));
    // A disabled card takes no focus and keeps the normal cursor; the event handlers check
    // enabled_ again.
    if (enabled_) {
        setFocusPolicy(Qt::StrongFocus);
        setCursor(Qt::PointingHandCursor);
    }
}

QString PeerSelection::descriptionText(bool automatic, bool loading,
                                       const MeasurementPeerPtr& server) {
    // The order decides: loading hides a server that is already known, and automatic mode without
    // a server falls through to the last text.
    if (loading)
        return QStringLiteral("Carregando Servidores");
    if (automatic && server)
        return QStringLiteral("Seleção Automática (Otimizada)");
    if (server)
        return peerNameText(*server);
    return QStringLiteral("Nenhum servidor disponível");
}

QString peerNameText(const MeasurementPeer& server) {
    // A host name without a probe label leaves the name's second part empty.
    QString name = QString::fromStdString(server.displayName());
    // The three characters removed are the space, the hyphen and the space. A name with a probe
    // label does not end in them and stays whole.
    if (name.endsWith(QStringLiteral(" - ")))
        name.chop(3);
    return name;
}

PeerSelection* PeerSelection::renderPeerSelectionModal(
    QWidget* context, bool automatic, bool loading, bool enabled, MeasurementPeerPtr server,
    std::function<QWidget*()> listView, std::optional<ColorRef> backgroundCardColor, int height,
    int width, NetworkConnectionTypeService* connectionTypes) {
    auto* card = new PeerSelection(enabled, std::move(listView), context);
    card->setColor(backgroundCardColor);
    // At most `width`, less when that is all there is; at least `height`, more when the
    // description wraps.
    card->setMaximumWidth(width);
    card->setMinimumHeight(height);
    card->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Minimum);
    // Kept as text even while loading, when the cell shows the progress bar widget in its place.
    card->description_ = descriptionText(automatic, loading, server);

    // The inactive grey does not read on the card in either theme: the nearest grey that does.
    const ColorRef ground = backgroundCardColor.value_or(ColorToken::cardSurface);
    QWidget* description = nullptr;
    if (loading) {
        description = loadingDescription(ground);
    } else {
        TavriText* text = CellColumn::descriptionWidgetText(card->description_);
        text->setWrap(true);
        text->setMaxLines(2);
        text->setColorToken(ColorToken::grey12);
        text->setReadableOn(ground);
        description = text;
    }
    card->icon_ = new ConnectionTypeStreamIcon(connectionTypes);
    CellType1Options options;
    options.value = QStringLiteral("Servidor");
    options.description = description;
    options.leading = card->icon_;
    options.icon = tavri_icons::server;
    // The button takes the same path as a click on the card, so openList's checks hold for both.
    options.onIconPressed = [card] { card->openList(); };
    options.padding = QMargins(16, 8, 8, 8);
    card->cell_ = new CellType1RelevantDefault(std::move(options));
    // Without a colour of its own the cell, as the card, takes the theme's card colour.
    card->cell_->setColor(backgroundCardColor);
    if (card->cell_->iconButton() != nullptr) {
        card->cell_->iconButton()->setEnabled(enabled);
        card->cell_->iconButton()->setAccessibleName(QStringLiteral("Servidor"));
    }
    card->setChild(card->cell_);
    // Done after setChild, because sizeHint depends on the cell now inside the card.
    card->resize(card->sizeHint());
    if (enabled) {
        installFocusRing(card);
        // The card opens the list itself: its icon needs no Tab stop of its own.
        if (card->cell_->iconButton() != nullptr)
            card->cell_->iconButton()->setFocusPolicy(Qt::NoFocus);
    }
    return card;
}

// QWIDGETSIZE_MAX is Qt's value for no maximum, in which case the natural width is used. With a
// maximum width of 500 and a minimum height of 74, content that needs 60 gives 500 × 74, and
// content that needs 90 gives 500 × 90.
QSize PeerSelection::sizeHint() const {
    const QSize natural = TavriCard::sizeHint();
    const int wide = maximumWidth() < QWIDGETSIZE_MAX ? maximumWidth() : natural.width();
    const int high = hasHeightForWidth() ? heightForWidth(wide) : natural.height();
    return QSize(wide, std::max(minimumHeight(), high));
}

QRect PeerSelection::dialogPlace(QSize window, QSize content, int cardWidth) {
    // The inset counts on both sides: a window 400 wide leaves 368 for a card of 500. A window
    // narrower than the two insets gives 0, not a negative width.
    const int width = std::max(0, std::min(cardWidth, window.width() - 2 * kWindowInset));
    const int most = static_cast<int>(window.height() * kDialogHeightShare);
    // In a window of 1000 × 800 a list asking for 900 is cut to 640, and a card 500 wide places
    // the dialog at (250, 80). A negative height, as Qt gives for an invalid size hint, becomes 0.
    const int height = std::clamp(content.height(), 0, most);
    return QRect((window.width() - width) / 2, (window.height() - height) / 2, width, height);
}

Overlay* PeerSelection::openList() {
    if (!enabled_ || !listView_)
        return nullptr;
    // dialog_ is a QPointer and turns null once the overlay is destroyed. An overlay that still
    // exists but has finished does not count as open, so a new one is made.
    if (dialog_ && !dialog_->isFinished())
        return dialog_;
    // Called only after the checks above, so that no view is made that nobody would show.
    QWidget* list = listView_();
    if (list == nullptr)
        return nullptr;
    TavriCard* frame = TavriCard::rounded(list, std::nullopt, kDialogRadius);
    frame->setObjectName(QStringLiteral("peer_selection_dialog"));
    OverlayOptions options;
    options.kind = OverlayKind::dialog;
    options.fadeInMs = kDialogFadeMs;
    options.opener = this;
    // Copied into the placement rule, which then does not need the card; the card's owner replaces
    // it when the state changes.
    const int cardWidth = width();
    options.place = [cardWidth](QSize layer, QWidget* content) {
        const int contentWidth = std::min(cardWidth, layer.width());
        const int wanted = content->hasHeightForWidth() ? content->heightForWidth(contentWidth)
                                                        : content->sizeHint().height();
        return dialogPlace(layer, QSize(contentWidth, wanted), cardWidth);
    };
    dialog_ = OverlayHost::of(this)->open(frame, std::move(options));
    return dialog_;
}

void PeerSelection::mousePressEvent(QMouseEvent* event) {
    // Taken, so that the release comes back here.
    event->accept();
}

void PeerSelection::mouseReleaseEvent(QMouseEvent* event) {
    // A release outside the card cancels the click, as with a button.
    if (enabled_ && event->button() == Qt::LeftButton &&
        rect().contains(event->position().toPoint()))
        openList();
    event->accept();
}

void PeerSelection::keyPressEvent(QKeyEvent* event) {
    const int key = event->key();
    if (enabled_ && (key == Qt::Key_Return || key == Qt::Key_Enter || key == Qt::Key_Space)) {
        openList();
        event->accept();
        return;
    }
    TavriCard::keyPressEvent(event);
}

}  // namespace tavri
