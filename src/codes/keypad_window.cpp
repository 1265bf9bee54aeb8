#include "codes/keypad_window.h"

#include "codes/keypad_window_names.h"
#include "widgets/twips.h"
#include "widgets/window_look.h"

#include <QCloseEvent>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPushButton>
#include <QValidator>

namespace rs::codes {

using namespace rs::names::keypad_window;

namespace {
QPointer<KeypadWindow>& openKeypad() {
    static QPointer<KeypadWindow> keypad;
    return keypad;
}

// The keypad's box takes letters only, in the form the letter buttons give them (lower case): whatever the keyboard,
// a paste or an input method would put in, the box and the code hold the same letters.
class LetterCode final : public QValidator {
public:
    using QValidator::QValidator;
    State validate(QString& input, int&) const override {
        for (QChar& c : input) {
            if (c.unicode() >= u'A' && c.unicode() <= u'Z')
                c = QChar(c.unicode() - u'A' + u'a');
            else if (c.unicode() < u'a' || c.unicode() > u'z')
                return Invalid;
        }
        return Acceptable;
    }
};
} // namespace

KeypadWindow::KeypadWindow(QWidget* parent) : QWidget(parent, Qt::Window) {
    setObjectName(QLatin1String(WindowName));
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowTitle(QStringLiteral("字母键盘"));
    setFixedSize(twipsToPixels(3495), twipsToPixels(2595));
    move(0, 0);

    QFont letterFont = windowFont(12);
    letterFont.setBold(true);
    const double lefts[] = {120, 600, 1080, 1560, 2040, 2520, 3000};
    const double tops[] = {120, 480, 840, 1200};
    for (int i = 0; i < 26; ++i) {
        const QString letter(QChar(u'a' + i));
        auto* button = new QPushButton(letter, this);
        button->setObjectName(letterButton(letter.front()));
        button->setFont(letterFont);
        placeTwips(button, lefts[i % 7], tops[i / 7], 375, 300);
        connect(button, &QPushButton::clicked, this, [this, button] { setCode(m_code + button->text().trimmed()); });
    }
    auto* clear = new QPushButton(QStringLiteral("清除"), this);
    clear->setObjectName(QLatin1String(ClearButton));
    placeTwips(clear, 2520, 1200, 855, 300);
    connect(clear, &QPushButton::clicked, this, [this] {
        m_text->clear();
        setCode(QString());
    });

    m_text = new QLineEdit(this);
    m_text->setObjectName(QLatin1String(CodeField));
    placeTwips(m_text, 120, 1560, 3255, 375);
    // Letters typed into the box count as clicked ones (and a letter rubbed out is gone from the code too); other
    // characters are refused.
    m_text->setValidator(new LetterCode(m_text));
    connect(m_text, &QLineEdit::textEdited, this, [this](const QString& code) { setCode(code); });

    auto* back = new QPushButton(QStringLiteral("返回"), this);
    back->setObjectName(QLatin1String(BackButton));
    placeTwips(back, 120, 2040, 3255, 420);
    connect(back, &QPushButton::clicked, this, &QWidget::close);
}

void KeypadWindow::keyPressEvent(QKeyEvent* event) {
    // The box takes its own keys; these come from the buttons, which take only Space.
    const int key = event->key();
    if (event->modifiers() & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier)) {
        QWidget::keyPressEvent(event);
    } else if (key >= Qt::Key_A && key <= Qt::Key_Z) {
        if (auto* button = findChild<QPushButton*>(letterButton(QChar(u'a' + (key - Qt::Key_A)))))
            button->click();
    } else if (key == Qt::Key_Backspace) {
        QString code = m_code;
        code.chop(1);
        setCode(code);
    } else if (key == Qt::Key_Return || key == Qt::Key_Enter || key == Qt::Key_Escape) {
        close();
    } else {
        QWidget::keyPressEvent(event);
    }
}

void KeypadWindow::setCode(const QString& code) {
    m_code = code;
    if (m_text->text() != code)
        m_text->setText(code);
    emit codeChanged(m_code);
}

void KeypadWindow::closeEvent(QCloseEvent* event) {
    m_closing = true;
    QWidget::closeEvent(event);
    // A keypad replaced by a new search hands nothing back: the pending search waits for the new one's letters.
    if (m_replaced)
        return;
    // Closing hands activation back to the list window, whose activation runs the pending search.
    if (QWidget* owner = parentWidget())
        owner->activateWindow();
    emit closed();
}

KeypadWindow* KeypadWindow::current() {
    return openKeypad();
}

bool KeypadWindow::isOpen() {
    const KeypadWindow* keypad = openKeypad();
    return keypad && keypad->isVisible() && !keypad->m_closing;
}

KeypadWindow* KeypadWindow::startSearch(QWidget* listWindow) {
    // The fresh keypad takes the focus before the old one goes, so the list window is not activated in between.
    QPointer<KeypadWindow> old = openKeypad();
    auto* keypad = new KeypadWindow(listWindow);
    openKeypad() = keypad;
    keypad->show();
    keypad->activateWindow();
    if (old) {
        old->m_replaced = true;
        old->close();
    }
    return keypad;
}

KeypadWindow* KeypadSearch::start(QWidget* listWindow) {
    m_pending = true;
    m_code.clear();
    KeypadWindow* keypad = KeypadWindow::startSearch(listWindow);
    QObject::connect(keypad, &KeypadWindow::codeChanged, listWindow, [this](const QString& code) { m_code = code; });
    return keypad;
}

QString KeypadSearch::take() {
    m_pending = false;
    return m_code;
}

} // namespace rs::codes
