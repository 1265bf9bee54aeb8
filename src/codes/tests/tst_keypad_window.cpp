#include "codes/keypad_window.h"
#include "codes/keypad_window_names.h"

#include <QApplication>
#include <QClipboard>
#include <QInputMethodEvent>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>

using rs::codes::KeypadSearch;
using rs::codes::KeypadWindow;
using namespace rs::names::keypad_window;

// The keypad's box and the code it hands to its list window hold the same letters, however the letters come in.
class TestKeypadWindow : public QObject {
    Q_OBJECT

    QLineEdit* box(KeypadWindow& keypad) { return keypad.findChild<QLineEdit*>(CodeField); }

private slots:
    void typedLettersCountAsClickedOnes_data() {
        QTest::addColumn<QString>("keys");  // typed on the keyboard
        QTest::addColumn<QString>("ime");   // committed by an input method
        QTest::addColumn<QString>("paste"); // pasted with Ctrl+V
        QTest::addColumn<int>("rubOut");    // Backspaces at the end
        QTest::addColumn<QString>("code");

        QTest::newRow("letters") << "zs" << QString() << QString() << 0 << "zs";
        QTest::newRow("capitals") << "ZsW" << QString() << QString() << 0 << "zsw";
        QTest::newRow("digits and signs") << "z1 -s%" << QString() << QString() << 0 << "zs";
        QTest::newRow("Chinese by an input method") << "z" << QStringLiteral("张三") << QString() << 0 << "z";
        QTest::newRow("letters by an input method") << "" << QStringLiteral("Ls") << QString() << 0 << "ls";
        QTest::newRow("pasted letters") << "z" << QString() << QStringLiteral("Ab") << 0 << "zab";
        QTest::newRow("pasted with other characters") << "z" << QString() << QStringLiteral("ab1") << 0 << "z";
        QTest::newRow("rubbed out") << "zsx" << QString() << QString() << 1 << "zs";
    }
    void typedLettersCountAsClickedOnes() {
        QFETCH(QString, keys);
        QFETCH(QString, ime);
        QFETCH(QString, paste);
        QFETCH(int, rubOut);
        QFETCH(QString, code);
        KeypadWindow keypad;
        keypad.show();
        QLineEdit* text = box(keypad);
        QTest::keyClicks(text, keys);
        if (!ime.isEmpty()) {
            QInputMethodEvent commit;
            commit.setCommitString(ime);
            QApplication::sendEvent(text, &commit);
        }
        if (!paste.isEmpty()) {
            QApplication::clipboard()->setText(paste);
            QTest::keyClick(text, Qt::Key_V, Qt::ControlModifier);
        }
        for (int i = 0; i < rubOut; ++i)
            QTest::keyClick(text, Qt::Key_Backspace);
        QCOMPARE(text->text(), code);
        QCOMPARE(keypad.code(), code);

        // Clicked letters go on from the typed ones; 清除 empties both.
        keypad.findChild<QPushButton*>(letterButton(u'a'))->click();
        QCOMPARE(text->text(), code + u'a');
        QCOMPARE(keypad.code(), code + u'a');
        QTest::keyClicks(text, QStringLiteral("B"));
        QCOMPARE(keypad.code(), code + QStringLiteral("ab"));
        keypad.findChild<QPushButton*>(ClearButton)->click();
        QCOMPARE(text->text(), QString());
        QCOMPARE(keypad.code(), QString());
    }

    // Letters typed while the keypad is active count wherever the focus is (a letter button, 清除, 返回); Backspace
    // takes the last one back, keys with Ctrl are not letters, and Enter or Esc is 返回.
    void keysReachTheKeypadFromItsButtons_data() {
        QTest::addColumn<QString>("focus");
        QTest::addColumn<int>("closeKey");
        QTest::newRow("a letter button, Enter") << letterButton(u'a') << int(Qt::Key_Return);
        QTest::newRow("清除, Esc") << ClearButton << int(Qt::Key_Escape);
        QTest::newRow("返回, keypad Enter") << BackButton << int(Qt::Key_Enter);
    }
    void keysReachTheKeypadFromItsButtons() {
        QFETCH(QString, focus);
        QFETCH(int, closeKey);
        QWidget list;
        list.show();
        KeypadSearch search;
        KeypadWindow* keypad = search.start(&list);
        QSignalSpy closed(keypad, &KeypadWindow::closed);
        auto* button = keypad->findChild<QPushButton*>(focus);
        button->setFocus();
        QTest::keyClicks(button, QStringLiteral("zS4x"));
        QTest::keyClick(button, Qt::Key_Backspace);
        QTest::keyClick(button, Qt::Key_C, Qt::ControlModifier);
        QCOMPARE(search.code(), QStringLiteral("zs"));
        QCOMPARE(box(*keypad)->text(), QStringLiteral("zs"));
        QTest::keyClick(button, Qt::Key(closeKey));
        QCOMPARE(closed.count(), 1);
        QCOMPARE(search.code(), QStringLiteral("zs")); // kept for the list window's search
        QVERIFY(search.pending());
    }
};

QTEST_MAIN(TestKeypadWindow)
#include "tst_keypad_window.moc"
