/*
 * Builds the settings page as a column of cards and implements the colour-scheme card among them.
 * In that card a click goes to choose, which hands the row's mode to the theme holder, and follow
 * then sets the buttons from the mode the holder reports. The holder's modeChanged also leads to
 * follow, so a change made elsewhere shows here too. The buttons therefore mirror the holder and
 * are not a second place where the choice is kept. The other cards get their services from the
 * options, and the expert card is made only when there is a controller.
 */
#include "common_ui/settings/settings_screen.h"

#include "common_ui/settings/expert_settings.h"
#include "common_ui/settings/geolocation_settings.h"
#include "common_ui/settings/id_medidor.h"
#include "common_ui/settings/software_version_widget.h"
#include "common_ui/state/tavri_expert_controller.h"
#include "common_ui/state/theme_mode_holder.h"
#include "common_ui/widgets/view_boxes.h"
#include "tavri_common/async/detach.h"
#include "tavri_design_system/controls/focus_ring.h"
#include "tavri_design_system/controls/tavri_card.h"
#include "tavri_design_system/text/tavri_text.h"
#include "tavri_design_system/tokens/text_contrast.h"

#include <QAbstractButton>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QPainter>
#include <QVBoxLayout>

#include <algorithm>
#include <array>

namespace tavri {

namespace {

// The index is the row number: the labels, choices_, choose and follow all rely on this order, so
// a new mode needs its label at the same place and a higher row count in the constructor.
constexpr std::array kModes{ThemeMode::light, ThemeMode::dark, ThemeMode::system};

// The round choice button of a colour-scheme row: a ring, filled in the middle when chosen.
class ChoiceButton final : public QAbstractButton, public TokenAware {
  public:
    explicit ChoiceButton(const QString& label) {
        setCheckable(true);
        // An auto-exclusive group refuses to uncheck its checked button, which would stop follow
        // from showing no choice at all.
        setAutoExclusive(false);
        setFocusPolicy(Qt::StrongFocus);
        setCursor(Qt::PointingHandCursor);
        setAccessibleName(label);
        // Larger than the drawn ring, which is 20 across, to give a finger or pointer more room.
        setFixedSize(40, 40);
    }

  protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        const auto& tokens = colors(this);
        // The chosen ring's green is faint on the light box: a darker green shows it.
        const QColor on = QColor::fromRgba(
            shadedToRead(tokens.actionGreenPressed(), tokens.grey3(), kMinGraphicContrast));
        const QColor off = QColor::fromRgba(tokens.grey9());
        const QPointF centre = QRectF(rect()).center();
        painter.setPen(QPen(isChecked() ? on : off, 2));
        painter.setBrush(Qt::NoBrush);
        // With a pen 2 wide the ring covers radii 8 to 10, so the dot of radius 5 below leaves a
        // gap of 3 inside it.
        painter.drawEllipse(centre, 9, 9);
        if (isChecked()) {
            painter.setPen(Qt::NoPen);
            painter.setBrush(on);
            painter.drawEllipse(centre, 5, 5);
        }
        paintFocusRing(painter, this, width() / 2.0);
    }
    void keyPressEvent(QKeyEvent* event) override {
        // The base class presses the button on Space; Enter is added here and goes through
        // click(), so the clicked signal is emitted just as for the mouse.
        if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
            click();
            return;
        }
        QAbstractButton::keyPressEvent(event);
    }
};

// The box of the colour-scheme rows. Its grey barely differs from the card around it, so an
// edge that stands out from the card shows where the choices lie.
class ChoiceBox final : public TavriCard {
  public:
    explicit ChoiceBox(QWidget* rows) {
        setColor(ColorRef(ColorToken::grey3));
        setRadii(CornerRadii::all(16));
        setChild(rows);
    }

    // Works out the edge from the theme's current colours at each call, so it follows a change of
    // theme: the box's grey is shaded against the card's surface, not against the box itself.
    QColor edgeColor() const {
        const auto& tokens = colors(this);
        return QColor::fromRgba(
            shadedToRead(tokens.grey3(), tokens.cardSurface(), kMinGraphicContrast));
    }

  protected:
    void paintEvent(QPaintEvent* event) override {
        // The card paints its fill first; the edge has to come after it or it would be covered.
        TavriCard::paintEvent(event);
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(QPen(edgeColor(), 1));
        painter.setBrush(Qt::NoBrush);
        // A pen 1 wide is centred on its path, so the path is moved in by half: on a box 100 wide
        // it runs from 0.5 to 99.5 and the stroke fills 0 to 100 without being clipped.
        painter.drawPath(roundedPath(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), radii()));
    }
};

}  // namespace

ColorSchemeCard::ColorSchemeCard(ThemeModeHolder* themes, QWidget* parent)
    : QWidget(parent), themes_(themes) {
    setAttribute(Qt::WA_TranslucentBackground);
    auto* rows = transparentBox();
    auto* rowsLayout = new QVBoxLayout(rows);
    rowsLayout->setContentsMargins(16, 0, 8, 0);
    rowsLayout->setSpacing(0);
    const QString labels[] = {QStringLiteral("Claro"), QStringLiteral("Escuro"),
                              QStringLiteral("De acordo com o sistema")};
    for (int i = 0; i < 3; ++i) {
        auto* row = transparentBox();
        row->setFixedHeight(44);
        auto* line = new QHBoxLayout(row);
        line->setContentsMargins(0, 0, 0, 0);
        auto* label = new TavriText(labels[i], TextStyle::regular14);
        label->setColorToken(ColorToken::grey10);
        line->addWidget(label, 1, Qt::AlignVCenter);
        auto* choice = new ChoiceButton(labels[i]);
        // Listens to clicked and not to toggled: setChecked in follow emits toggled, which would
        // lead back into choose.
        connect(choice, &QAbstractButton::clicked, this, [this, i] { choose(i); });
        line->addWidget(choice, 0, Qt::AlignVCenter);
        choices_.append(choice);
        rowsLayout->addWidget(row);
    }

    auto* inner = transparentBox();
    auto* column = new QVBoxLayout(inner);
    column->setContentsMargins(16, 16, 16, 16);
    column->setSpacing(12);
    column->addWidget(new TavriText(QStringLiteral("Esquema de cores"), TextStyle::bold16));
    choiceBox_ = new ChoiceBox(rows);
    column->addWidget(choiceBox_);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(TavriCard::rounded(inner));
    if (themes_ != nullptr)
        connect(themes_, &ThemeModeHolder::modeChanged, this, [this] { follow(); });
    // Shows the holder's present mode at once; modeChanged tells only of later changes.
    follow();
}

int ColorSchemeCard::selectedRow() const {
    for (int i = 0; i < choices_.size(); ++i) {
        if (static_cast<QAbstractButton*>(choices_[i])->isChecked())
            return i;
    }
    return -1;
}

// `row` must be 0 to 2, as it indexes kModes unchecked.
void ColorSchemeCard::choose(int row) {
    if (themes_ != nullptr)
        detachTask(themes_->setMode(kModes[std::size_t(row)]), "ColorSchemeCard.setMode");
    // Needed although modeChanged calls it as well: the click has already flipped the button.
    // Clicking the chosen row again unchecks it while the mode stays the same and no signal comes,
    // so this checks it again; without a holder it clears the click's mark.
    follow();
}

void ColorSchemeCard::follow() {
    const ThemeModeHolder* themes = themes_;
    // In the dark mode the three rows get false, true, false; without a holder all get false.
    for (int i = 0; i < choices_.size(); ++i)
        static_cast<QAbstractButton*>(choices_[i])
            ->setChecked(themes && themes->mode() == kModes[std::size_t(i)]);
}

// The cards are made without a parent; adding them to the column's layout gives them to this
// widget, which then deletes them.
SettingsScreen::SettingsScreen(SettingsScreenOptions options, QWidget* parent) : QWidget(parent) {
    setAttribute(Qt::WA_TranslucentBackground);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(16);
    colorScheme_ = new ColorSchemeCard(options.themes);
    column->addWidget(colorScheme_);
    geolocation_ = new GeolocationSettings(options.location);
    column->addWidget(geolocation_);
    if (options.expert != nullptr) {
        expertSettings_ = new ExpertSettings(options.expert);
        column->addWidget(expertSettings_);
    }
    idMedidor_ = new IdMedidor;
    column->addWidget(idMedidor_);
    softwareVersion_ = new SoftwareVersionWidget(options.startUpdate);
    column->addWidget(softwareVersion_);
    column->addStretch(1);
}

QSize SettingsScreen::sizeHint() const {
    const QSize hint = QWidget::sizeHint();
    // Raises a narrow hint but never cuts a wide one: 400 becomes 468, while 500 stays 500.
    return QSize(std::max(hint.width(), kPreferredWidth), hint.height());
}

}  // namespace tavri
