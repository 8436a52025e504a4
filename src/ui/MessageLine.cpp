/*
 * Turns a plain Up or Down key into a request signal and leaves the other keys to QLineEdit.
 */
#include "ui/MessageLine.h"

#include <QKeyEvent>

MessageLine::MessageLine(QWidget* parent) : QLineEdit(parent) {
    setMaxLength(kMaxChars);
}

void MessageLine::keyPressEvent(QKeyEvent* event) {
    // Arrows of the numeric keypad carry KeypadModifier, so they count as plain; with Shift, Ctrl
    // or Alt held, the key goes on to QLineEdit.
    if (event->modifiers() == Qt::NoModifier || event->modifiers() == Qt::KeypadModifier) {
        if (event->key() == Qt::Key_Up) {
            emit olderRequested();
            return;
        }
        if (event->key() == Qt::Key_Down) {
            emit newerRequested();
            return;
        }
    }
    QLineEdit::keyPressEvent(event);
}
