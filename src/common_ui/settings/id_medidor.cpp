/*
 * Shows the stored agent id on a card and puts it on the clipboard on a left click, Enter or
 * Space. The constructor builds the texts and the optional icon, then starts a read that it does
 * not wait for, so the card can be on screen with an empty id first. The answer arrives in
 * showMeterId, which brings the kept id, the text and the icon into step before it emits
 * meterIdRead.
 */
#include "common_ui/settings/id_medidor.h"

#include "common_ui/widgets/copy_to_clipboard_icon.h"
#include "common_ui/widgets/view_boxes.h"
#include "tavri_common/async/detach.h"
#include "tavri_common/logging.h"
#include "tavri_design_system/controls/focus_ring.h"
#include "tavri_design_system/controls/tavri_card.h"
#include "tavri_design_system/text/tavri_text.h"

#include <QKeyEvent>
#include <QMouseEvent>
#include <QPointer>

namespace tavri {

namespace {

constexpr const char* kAgentIdKey = "agentId";

// Takes its arguments by value because the coroutine can outlive both the call that started it and
// the card.
QCoro::Task<void> readInto(QPointer<IdMedidor> card, TavriStorageRepository storage,
                           std::function<void(IdMedidor*, const QString&)> show) {
    QString meterId;
    try {
        if (auto stored = co_await storage.getValueByKey<std::string>(kAgentIdKey))
            meterId = QString::fromStdString(*stored);
    } catch (const std::exception& error) {
        Logger::get("IdMedidor").warning("Could not read the stored agent id", error);
    }
    // The card may have been destroyed while the read was suspended; the QPointer is null then and
    // the answer is dropped.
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

    idText_ = new TavriText(QString(), TextStyle::regular14);
    idText_->setMinimumHeight(int(TextStyle::regular14.lineBoxHeight()));
    QList<QWidget*> children{settingsTexts(
        {new TavriText(QStringLiteral("ID do medidor"), TextStyle::bold16), idText_})};
    if (!withoutCopyIcon) {
        copyIcon_ = new CopyToClipboardIcon(QString());
        // The card copies on Enter itself: the icon needs no Tab stop of its own.
        copyIcon_->setFocusPolicy(Qt::NoFocus);
        children.append(settingsTrailing(copyIcon_));
    }
    card_ = fillWithSettingsCard(this, children, backgroundColor);
    installFocusRing(this, card_->radii());

    // Comes last: showMeterId writes to idText_ and copyIcon_, which must exist even if the read
    // finishes without suspending.
    readStoredId(storage);
}

void IdMedidor::readStoredId(TavriStorageRepository storage) {
    detachTask(
        readInto(this, storage,
                 [](IdMedidor* card, const QString& meterId) { card->showMeterId(meterId); }),
        "IdMedidor.readStoredId");
}

void IdMedidor::showMeterId(const QString& meterId) {
    meterId_ = meterId;
    // Set before the signal goes out, so a slot that asks isRead() or meterId() already gets the
    // new answer.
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
    // Dragging off the card before letting go cancels the copy, since the release then lies
    // outside rect().
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()))
        copy();
    QWidget::mouseReleaseEvent(event);
}

void IdMedidor::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter ||
        event->key() == Qt::Key_Space) {
        copy();
        return;
    }
    QWidget::keyPressEvent(event);
}

}  // namespace tavri
