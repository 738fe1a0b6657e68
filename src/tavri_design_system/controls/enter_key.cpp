/*
 * Turns Return or the keypad's Enter into a button click, using up the key even when the button is
 * disabled.
 */
#include "tavri_design_system/controls/enter_key.h"

#include <QAbstractButton>
#include <QKeyEvent>

namespace tavri {

bool clickOnEnterKey(QAbstractButton& button, QKeyEvent* event) {
    if (event->key() != Qt::Key_Return && event->key() != Qt::Key_Enter)
        return false;
    if (button.isEnabled())
        button.click();
    event->accept();
    return true;
}

}  // namespace tavri
