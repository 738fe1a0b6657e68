#include "tavri_design_system/overlays/tavri_modal.h"

#include "tavri_design_system/controls/focus_ring.h"
#include "tavri_design_system/controls/tavri_icon_button.h"
#include "tavri_design_system/icons/tavri_icons.h"
#include "tavri_design_system/overlays/overlay_host.h"
#include "tavri_design_system/text/tavri_text.h"

#include <QHBoxLayout>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>

#include <algorithm>

namespace tavri {

namespace {

constexpr int kMinWidth = 280;
constexpr int kMaxWidth = 500;
constexpr int kBand = 52;
constexpr int kGap = 10;

}  // namespace

FittingScrollArea::FittingScrollArea(QWidget* content, QWidget* parent) : QScrollArea(parent) {
    setFrameShape(QFrame::NoFrame);
    setWidgetResizable(true);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // The frame's own colour shows through the scrolling part.
    setAutoFillBackground(false);
    viewport()->setAutoFillBackground(false);
    setWidget(content);
    // setWidget fills the content with the window colour; the frame's shows instead.
    content->setAutoFillBackground(false);
    // A Tab stop only while there is something to scroll; the dialog's first control, not
    // the area, takes the focus as it opens.
    makeScrollStop(this);
}

QSize FittingScrollArea::sizeHint() const {
    if (widget() == nullptr)
        return QScrollArea::sizeHint();
    const QSize hint = widget()->sizeHint();
    const int height = widget()->hasHeightForWidth() && width() > 0
                           ? widget()->heightForWidth(viewport()->width())
                           : hint.height();
    return QSize(hint.width(), std::max(height, hint.height()));
}

QSize FittingScrollArea::minimumSizeHint() const {
    return QSize(0, 0);
}

bool FittingScrollArea::hasHeightForWidth() const {
    return widget() != nullptr && widget()->hasHeightForWidth();
}

int FittingScrollArea::heightForWidth(int width) const {
    // Without a frame or a horizontal bar, the content is as wide as the area.
    return widget() != nullptr ? widget()->heightForWidth(width) : -1;
}

bool FittingScrollArea::viewportEvent(QEvent* event) {
    // The content's new size reaches the scroll bars only; the frame must hear of it too.
    if (event->type() == QEvent::LayoutRequest) {
        updateGeometry();
        fitBar();
    }
    return QScrollArea::viewportEvent(event);
}

void FittingScrollArea::resizeEvent(QResizeEvent* event) {
    fitBar();
    QScrollArea::resizeEvent(event);
}

void FittingScrollArea::fitBar() {
    QWidget* content = widget();
    if (content == nullptr)
        return;
    const int whole = std::max(content->hasHeightForWidth() ? content->heightForWidth(width())
                                                            : content->sizeHint().height(),
                               content->minimumSizeHint().height());
    const Qt::ScrollBarPolicy policy =
        whole > height() ? Qt::ScrollBarAsNeeded : Qt::ScrollBarAlwaysOff;
    if (verticalScrollBarPolicy() != policy)
        setVerticalScrollBarPolicy(policy);
}

int tavriModalWidth(int contentWidth, int windowWidth) {
    return std::min(std::clamp(contentWidth, kMinWidth, kMaxWidth),
                    std::max(0, windowWidth - TavriModal::kWindowMarginX));
}

TavriModal::TavriModal(const QString& title, std::function<void()> onPressed, QWidget* content,
                       ColorRef backgroundColor, QWidget* parent)
    : TavriCard(parent), content_(content) {
    setColor(backgroundColor);
    setRadii(CornerRadii::all(32));

    auto* body = new QWidget;
    auto* column = new QVBoxLayout(body);
    column->setContentsMargins(kPadding, kPadding, kPadding, kPadding);
    column->setSpacing(kGap);

    auto* row = new QHBoxLayout;
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    title_ = new TavriText(title, TextStyle::medium20);
    title_->setWrap(false);
    title_->setMaxLines(1);
    title_->setFixedHeight(kBand);
    if (onPressed) {
        close_ = new TavriIconButton(tavri_icons::close, kBand, 24);
        close_->setObjectName(QStringLiteral("tavri_modal_close"));
        close_->setAccessibleName(QStringLiteral("Fechar"));
        connect(close_, &QAbstractButton::clicked, this, [this, onPressed = std::move(onPressed)] {
            onPressed();
            closeOverlayOf(this);
        });
        row->addWidget(close_);
    } else {
        // The same space where the button would be: every dialog's title stands in its middle.
        row->addSpacing(kBand);
    }
    title_->setAlignment(Qt::AlignCenter);
    row->addWidget(title_, 1);
    row->addSpacing(kBand);
    column->addLayout(row);

    scroll_ = new FittingScrollArea(content_);
    column->addWidget(scroll_, 1);
    setChild(body);
}

QRect TavriModal::placeIn(QSize layer) const {
    // As wide as the content or the title row asks, whichever is wider: a title cut to an
    // ellipsis says less than a frame a little wider.
    const int titleRow = title_->sizeHint().width() + 2 * kBand;
    const int natural = std::max(content_->sizeHint().width(), titleRow) + 2 * kPadding;
    const int width = tavriModalWidth(natural, layer.width());
    const int inner = width - 2 * kPadding;
    const int contentHeight = content_->hasHeightForWidth() ? content_->heightForWidth(inner)
                                                            : content_->sizeHint().height();
    const int natHeight = 2 * kPadding + rowHeight_ + kGap + std::max(0, contentHeight);
    const int height = std::min(natHeight, std::max(0, layer.height() - kWindowMarginY));
    return QRect((layer.width() - width) / 2, (layer.height() - height) / 2, width, height);
}

bool closeOverlayOf(const QWidget* inside, std::optional<QVariant> result) {
    auto* overlay = Overlay::containing(inside);
    if (overlay == nullptr)
        return false;
    overlay->close(std::move(result));
    return true;
}

QWidget* closeOverlayForNext(QWidget* inside) {
    Overlay* overlay = Overlay::containing(inside);
    if (overlay == nullptr)
        return inside;
    QWidget* next = overlay->options().owner ? overlay->options().owner.data() : overlay->window();
    overlay->close();
    return next;
}

QCoro::Task<std::optional<QVariant>> showTavriModal(QWidget* content, QWidget* context, bool show,
                                                    QString title,
                                                    std::optional<ColorRef> backgroundColor,
                                                    std::function<void()> onPressed) {
    if (!show) {
        if (content != nullptr && content->parent() == nullptr)
            delete content;
        co_return std::nullopt;
    }
    auto* modal = new TavriModal(title, std::move(onPressed), content,
                                 backgroundColor.value_or(ColorRef(ColorToken::cardSurface)));
    OverlayOptions options;
    options.kind = OverlayKind::dialog;
    options.fadeInMs = 100;
    options.place = [modal](QSize layer, QWidget*) { return modal->placeIn(layer); };
    options.owner = context;
    Overlay* overlay = OverlayHost::of(context)->open(modal, std::move(options));
    // Awaited apart from the overlay: the result of one destroyed with its window still
    // arrives, where a signal of the dying object would be dropped with its queued events.
    const AsyncResult<std::optional<QVariant>> completion = overlay->completion();
    std::optional<QVariant> result = co_await completion;
    co_return result;
}

}  // namespace tavri
