/*
 * A card that shows the meter's stored id and copies it to the clipboard on a click or a key
 * press. The constructor lays out the card with an empty text and starts a detached read of the
 * storage. When the read ends, show() fills in the label, the copy icon and the id that copy()
 * uses, then emits the signal.
 */
#include "common_ui/id_medidor.h"

#include "common_ui/copy_to_clipboard_icon.h"
#include "tavri_common/async/detach.h"
#include "tavri_common/logging.h"
#include "tavri_design_system/general_controls.h"
#include "tavri_design_system/tavri_card.h"
#include "tavri_design_system/tavri_text.h"

#include <QKeyEvent>
#include <QMouseEvent>
#include <QPointer>
#include <QVBoxLayout>

namespace tavri {

namespace {

constexpr const char* kAgentIdKey = "agentId";

// Runs as a free coroutine with a guarded pointer, so the card may be destroyed while the storage
// is read. The callback is made in a member function, which gives it access to the card's own
// show().
QCoro::Task<void> readInto(QPointer<IdMedidor> card, TavriStorageRepository storage,
                           std::function<void(IdMedidor*, const QString&)> show) {
    QString meterId;
    try {
        // A missing entry leaves the id empty, and so does a failed read after its warning. The
        // card is told in both cases, so listeners still learn that the read has ended.
        if (auto stored = co_await storage.getValueByKey<std::string>(kAgentIdKey))
            meterId = QString::fromStdString(*stored);
    } catch (const std::exception& error) {
        Logger::get("IdMedidor").warning("Could not read the stored agent id", error);
    }
    if (card)
        show(card, meterId);
}

}  // namespace

IdMedidor::IdMedidor(bool withoutCopyIcon, std::optional<ColorRef> backgroundColor,
                     TavriStorageRepository storage, QWidget* parent)
    : QWidget(parent) {
    setAttribute(Qt::WA_TranslucentBackground);
    setFocusPolicy(Qt::StrongFocus);
    setCursor(Qt::PointingHandCursor);
    setAccessibleName(QStringLiteral("ID do medidor"));

    auto* texts = new QWidget;
    texts->setAttribute(Qt::WA_TranslucentBackground);
    auto* column = new QVBoxLayout(texts);
    column->setContentsMargins(16, 12, 16, 12);
    column->setSpacing(0);
    column->addWidget(new TavriText(QStringLiteral("ID do medidor"), TextStyle::bold16));
    idText_ = new TavriText(QString(), TextStyle::regular14);
    // The label is empty until the read ends; reserving one line's height keeps the card from
    // growing when the id appears.
    idText_->setMinimumHeight(int(TextStyle::regular14.lineBoxHeight()));
    column->addWidget(idText_);

    // The texts come first and the icon, when wanted, second. Without it copyIcon_ isn't assigned
    // here, which is why show() tests it.
    QList<QWidget*> children{texts};
    if (!withoutCopyIcon) {
        auto* iconBox = new QWidget;
        iconBox->setAttribute(Qt::WA_TranslucentBackground);
        auto* row = new QVBoxLayout(iconBox);
        row->setContentsMargins(0, 0, 16, 0);
        copyIcon_ = new CopyToClipboardIcon(QString());
        row->addWidget(copyIcon_);
        children.append(iconBox);
    }
    // The container takes a definite colour, so the surface token fills in when the caller gave
    // none; the colour is then reset to empty to keep that case distinct.
    card_ = makeSettingsInfoContainer(children, backgroundColor.value_or(ColorToken::cardSurface));
    if (!backgroundColor)
        card_->setColor(std::nullopt);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(card_);

    // Comes last, since the result is written into the label and icon created above.
    readStoredId(storage);
}

void IdMedidor::readStoredId(TavriStorageRepository storage) {
    detachTask(readInto(this, storage,
                        [](IdMedidor* card, const QString& meterId) { card->show(meterId); }),
               "IdMedidor.readStoredId");
}

void IdMedidor::show(const QString& meterId) {
    meterId_ = meterId;
    // Set for an empty id too: it records that the read has ended, not that an id was found.
    read_ = true;
    idText_->setText(meterId);
    if (copyIcon_)
        copyIcon_->setText(meterId);
    emit meterIdRead(meterId);
}

void IdMedidor::copy() const {
    setClipboard(meterId_);
}

void IdMedidor::mouseReleaseEvent(QMouseEvent* event) {
    // Dragging off the card before releasing the button cancels the copy.
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()))
        copy();
    QWidget::mouseReleaseEvent(event);
}

void IdMedidor::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter ||
        event->key() == Qt::Key_Space) {
        copy();
        // Returning here keeps the key from the base class, which would ignore the event and let
        // it pass on to the parent.
        return;
    }
    QWidget::keyPressEvent(event);
}

}  // namespace tavri
