#pragma once

#include <QPointer>
#include <QWidget>

class QLineEdit;

namespace rs::codes {

// The letter keypad: collects letters, clicked or typed, and hands them to the list window that opened it through
// codeChanged.
class KeypadWindow final : public QWidget {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(KeypadWindow)
public:
    explicit KeypadWindow(QWidget* parent = nullptr);

    // Closes an open keypad and opens a fresh one, with no letters, beside the list window (KeypadSearch::start).
    static KeypadWindow* startSearch(QWidget* listWindow);
    static KeypadWindow* current();
    // Whether a keypad is open and not closing: the search it was opened for waits for its letters.
    static bool isOpen();

    // The letters so far.
    const QString& code() const { return m_code; }

signals:
    // The letters changed: a letter clicked or typed, one taken back, or 清除.
    void codeChanged(const QString& code);
    // The keypad closed; the list window that opened it is active again.
    void closed();

protected:
    void closeEvent(QCloseEvent* event) override;
    // A letter typed while the keypad is the active window counts as a click on its button, wherever the focus is;
    // Backspace takes the last letter back, Enter and Esc are 返回.
    void keyPressEvent(QKeyEvent* event) override;

private:
    // The code becomes `code`; the box shows it unless it holds it already (typed there).
    void setCode(const QString& code);

    QLineEdit* m_text;
    QString m_code;
    // Set when a new search replaces this keypad: its closing is no return to the list window.
    bool m_replaced = false;
    bool m_closing = false;
};

// A list window's search by the keypad. 查找 starts it: a search waits, with the letters the keypad hands back, until
// the list window takes it (when it is active again).
class KeypadSearch {
public:
    // What the list window's 查找 does: a search waits, with no letters yet, and a fresh keypad opens beside the
    // window (one still open closes, and hands nothing back). Answers the new keypad.
    KeypadWindow* start(QWidget* listWindow);
    bool pending() const { return m_pending; }
    const QString& code() const { return m_code; }
    // The letters of the waiting search; from now on no search waits.
    QString take();

private:
    bool m_pending = false;
    QString m_code;
};

} // namespace rs::codes
