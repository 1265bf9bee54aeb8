#pragma once

#include <QPointer>
#include <QWidget>

class QLineEdit;

namespace rs::codes {

// The letter keypad: collects letters, clicked or typed, into KeypadCode for the list window that opened it.
class KeypadWindow final : public QWidget {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(KeypadWindow)
public:
    explicit KeypadWindow(QWidget* parent = nullptr);

    // What a list window's search button does: mark the search pending, close an open keypad,
    // open a fresh one beside the list window and empty the code.
    static KeypadWindow* startSearch(QWidget* listWindow);
    static KeypadWindow* current();
    // Whether a keypad is open and not closing: the search it was opened for waits for its letters.
    static bool isOpen();

signals:
    // The keypad closed; the list window that opened it is active again.
    void closed();

protected:
    void closeEvent(QCloseEvent* event) override;
    // A letter typed while the keypad is the active window counts as a click on its button, wherever the focus is;
    // Backspace takes the last letter back, Enter and Esc are 返回.
    void keyPressEvent(QKeyEvent* event) override;

private:
    QLineEdit* m_text;
    // Set when a new search replaces this keypad: its closing is no return to the list window.
    bool m_replaced = false;
    bool m_closing = false;
};

} // namespace rs::codes
