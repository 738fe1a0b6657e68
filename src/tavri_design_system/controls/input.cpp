/*
 * Draws a line edit on a rounded card and builds an edit-and-save panel around it. The card's
 * colour is read at each paint, but the text colour is stored in the widget's palette and has to
 * be written again when the colour set changes. The panel keeps no copy of the text: its button
 * reads the field at the moment of the click and passes the result to the save callback.
 */
#include "tavri_design_system/controls/input.h"

#include "tavri_design_system/controls/tavri_button.h"
#include "tavri_design_system/controls/tavri_card.h"
#include "tavri_design_system/text/tavri_text.h"
#include "tavri_design_system/tokens/text_style.h"

#include <QPainter>
#include <QVBoxLayout>

namespace tavri {

namespace {

// The sheet's drag handle: a fully rounded grey10 bar 40 × 4, centred.
class DragHandle final : public QWidget, public TokenAware {
  public:
    DragHandle() { setFixedHeight(4); }

  protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        painter.setBrush(QColor::fromRgba(colors(this).grey10()));
        // The bar is centred by its left edge: in a widget 200 wide it starts at (200 - 40) / 2 =
        // 80.
        painter.drawRoundedRect(QRectF((width() - 40) / 2.0, 0, 40, 4), 2, 2);
    }
};

}  // namespace

Input::Input(QWidget* parent) : QLineEdit(parent) {
    setFrame(false);
    setFixedHeight(kHeight);
    setFont(TextStyle::regular16.font());
    setTextMargins(16, 0, 16, 0);
    setAttribute(Qt::WA_MacShowFocusRect, false);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

// The transparent base lets the card painted beneath show through, as the line edit would
// otherwise fill its own background over it.
void Input::applyColours() {
    QPalette palette = this->palette();
    palette.setColor(QPalette::Base, Qt::transparent);
    palette.setColor(QPalette::Text, QColor::fromRgba(colors(this).grey10()));
    setPalette(palette);
}

void Input::tokensChanged() {
    applyColours();
    update();
}

void Input::paintEvent(QPaintEvent* event) {
    // The palette follows the set that is current when the field is first drawn, and on
    // every change of set after that.
    if (palette().color(QPalette::Text) != QColor::fromRgba(colors(this).grey10()))
        applyColours();
    {
        // The inner block ends this painter before the base class opens its own on the same
        // widget. The card also has to come first, so that text, cursor and selection are drawn
        // over it.
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.fillPath(roundedPath(QRectF(rect()), CornerRadii::all(16)),
                         QColor::fromRgba(colors(this).grey4()));
    }
    QLineEdit::paintEvent(event);
}

TavriChangeTextValue::TavriChangeTextValue(std::function<void(const QString&)> onSave,
                                           const QString& initialValue, bool asSheet,
                                           QWidget* parent)
    : QWidget(parent), asSheet_(asSheet) {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    if (asSheet) {
        setFixedHeight(kSheetHeight);
        column->addWidget(new DragHandle);
        column->addSpacing(20);
        auto* title = new TavriText(QStringLiteral("Editar local"), TextStyle{18, 700, 1.5, {}});
        title->setAlignment(Qt::AlignLeft);
        column->addWidget(title);
        column->addSpacing(20);
    }
    input_ = new Input;
    input_->setText(initialValue);
    column->addWidget(input_);
    column->addSpacing(20);
    // The button always receives a callable wrapper, so it stays enabled even when `onSave` is
    // empty; a click then does nothing. `onSave` is moved into the wrapper, which owns it from
    // here on.
    save_ = new TavriButton(
        TavriButtonVariant::tertiary, TavriButtonState::defaultState,
        [this, onSave = std::move(onSave)] {
            if (onSave)
                onSave(input_->text());
        },
        QStringLiteral("Salvar"));
    column->addWidget(save_);
    // The sheet has a fixed height, and this stretch takes what is left over so that the controls
    // stay together at the top.
    if (asSheet)
        column->addStretch(1);
}

}  // namespace tavri
