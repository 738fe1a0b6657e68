/*
 * Builds a card whose tile flips one open flag and shows or hides the content below it. A release
 * on the tile and a click on the arrow both reach toggle(), which flips the flag and lets
 * applyState() bring the arrow and the content into line. The content sits in a clip widget whose
 * maximum height is animated; without content there is no clip, and only the arrow and the flag
 * change.
 */
#include "tavri_design_system/controls/expandable_panel_list.h"

#include "tavri_design_system/controls/tavri_icon_button.h"
#include "tavri_design_system/icons/tavri_icons.h"
#include "tavri_design_system/text/tavri_text.h"
#include "tavri_design_system/tokens/motion.h"

#include <QHBoxLayout>
#include <QMouseEvent>
#include <QVBoxLayout>

namespace tavri {

namespace {

// The tile: a press anywhere on it toggles the panel.
class PanelTile final : public QWidget {
  public:
    explicit PanelTile(ExpandablePanelList* panel) : panel_(panel) {
        setCursor(Qt::PointingHandCursor);
    }

  protected:
    void mouseReleaseEvent(QMouseEvent* event) override {
        // Dragging off the tile before letting go cancels the toggle.
        if (rect().contains(event->position().toPoint()))
            panel_->toggle();
    }

  private:
    ExpandablePanelList* panel_;
};

}  // namespace

ExpandablePanelList::ExpandablePanelList(ExpandablePanelListOptions options, QWidget* parent)
    : TavriCard(parent), isOpen_(options.startsOpen), content_(options.content) {
    setColor(options.color);
    setRadii(CornerRadii::all(24));

    auto* body = new QWidget;
    auto* column = new QVBoxLayout(body);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    tile_ = new PanelTile(this);
    tile_->setObjectName(QStringLiteral("expandable_panel_tile"));
    tile_->setMinimumHeight(options.minTileHeight);
    // Its wrapped texts set its height; extra height goes to the stretch below, never into it.
    tile_->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    auto* row = new QHBoxLayout(tile_);
    // Only the sides of contentPadding count here; the space above and below comes from
    // minVerticalPadding.
    row->setContentsMargins(options.contentPadding.left(), options.minVerticalPadding,
                            options.contentPadding.right(), options.minVerticalPadding);
    row->setSpacing(16);
    if (options.leading != nullptr) {
        // The box is 44 square; the leading view keeps its own size, centred in it.
        auto* box = new QWidget;
        box->setObjectName(QStringLiteral("expandable_panel_leading"));
        box->setAttribute(Qt::WA_TranslucentBackground);
        box->setFixedSize(kLeadingBox, kLeadingBox);
        auto* centre = new QVBoxLayout(box);
        centre->setContentsMargins(0, 0, 0, 0);
        centre->addWidget(options.leading, 0, Qt::AlignCenter);
        row->addWidget(box, 0, Qt::AlignVCenter);
    }
    auto* texts = new QVBoxLayout;
    texts->setContentsMargins(0, 0, 0, 0);
    texts->setSpacing(0);
    auto* title = new TavriText(options.title, options.titleStyle);
    // Equal stretches above and below centre the texts. At the default minimum of 56 with 4 above
    // and below, they share a height of 48.
    texts->addStretch(1);
    texts->addWidget(title);
    if (options.subtitle) {
        texts->addSpacing(4);
        auto* subtitle = new TavriText(*options.subtitle, TextStyle::regular14);
        texts->addWidget(subtitle);
    }
    texts->addStretch(1);
    row->addLayout(texts, 1);
    arrow_ = new TavriIconButton(tavri_icons::expandArrow, 40, 24, ColorToken::commonIcon);
    arrow_->setObjectName(QStringLiteral("expandable_panel_arrow"));
    connect(arrow_, &QAbstractButton::clicked, this, &ExpandablePanelList::toggle);
    row->addWidget(arrow_, 0, Qt::AlignVCenter);
    column->addWidget(tile_);

    if (content_ != nullptr) {
        clip_ = new QWidget;
        auto* clipLayout = new QVBoxLayout(clip_);
        clipLayout->setContentsMargins(0, 0, 0, 0);
        // The layout reparents the content to the clip, which then owns it.
        clipLayout->addWidget(content_);
        column->addWidget(clip_);
        size_.setEasingCurve(Motion::easeInOut());
        connect(&size_, &QVariantAnimation::valueChanged, this,
                [this](const QVariant& value) { clip_->setMaximumHeight(value.toInt()); });
        // Runs only when a transition reaches its end. Lifting the cap lets content that grows
        // later take its full height.
        connect(&size_, &QVariantAnimation::finished, this, [this] {
            clip_->setVisible(isOpen_);
            clip_->setMaximumHeight(QWIDGETSIZE_MAX);
        });
    }
    column->addStretch(1);
    setChild(body);
    // Comes last because it uses the arrow and the clip; false makes a panel that starts open
    // appear without a transition.
    applyState(false);
}

bool ExpandablePanelList::contentShown() const {
    // isHidden() ignores hidden ancestors, so the answer also holds before the panel itself is
    // shown.
    return clip_ != nullptr && !clip_->isHidden();
}

void ExpandablePanelList::toggle() {
    isOpen_ = !isOpen_;
    applyState(true);
}

void ExpandablePanelList::applyState(bool animate) {
    // The arrow points down when closed and up when open.
    arrow_->setRotation(isOpen_ ? 180 : 0);
    arrow_->setAccessibleName(isOpen_ ? QStringLiteral("Recolher") : QStringLiteral("Expandir"));
    if (clip_ == nullptr)
        return;
    // Stopping early emits no finished signal, so a run cut short leaves its height cap in place.
    size_.stop();
    const int duration = animate ? Motion::duration(200) : 0;
    const int full = clip_->sizeHint().height();
    if (duration <= 0) {
        // Clears any cap left by the run just stopped.
        clip_->setMaximumHeight(QWIDGETSIZE_MAX);
        clip_->setVisible(isOpen_);
        return;
    }
    // Visible in both directions: a closing clip has to be seen shrinking, and the finished
    // handler hides it.
    clip_->setVisible(true);
    size_.setDuration(duration);
    // Closing starts from the present height: a panel caught at 50 of 120 while opening shrinks
    // from 50.
    size_.setStartValue(isOpen_ ? 0 : clip_->height());
    size_.setEndValue(isOpen_ ? full : 0);
    size_.start();
}

}  // namespace tavri
