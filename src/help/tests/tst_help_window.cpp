// The 使用说明 window, opened with F1 on the real main window: the guide's text and pictures from beside the
// program, the live table of commands after it, and a clear message when the guide is missing.
#include "app/windows.h"
#include "help/help_window.h"
#include "test_support.h"
#include "widgets/twips.h"
#include "workspace/main_window.h"
#include "workspace/main_window_names.h"
#include "workspace/workspace_commands.h"

#include <QTextBlock>
#include <QTextBrowser>
#include <QTextDocument>
#include <QTextFragment>
#include <QTextImageFormat>
#include <QTextTable>

using namespace rs;
using namespace rs::testing;
using namespace rs::names::main_window;

namespace {

help::HelpWindow* openHelpWindow() {
    for (QWidget* w : QApplication::topLevelWidgets())
        if (auto* help = qobject_cast<help::HelpWindow*>(w); help && help->isVisible())
            return help;
    return nullptr;
}

int openHelpWindows() {
    int n = 0;
    for (QWidget* w : QApplication::topLevelWidgets())
        n += qobject_cast<help::HelpWindow*>(w) && w->isVisible();
    return n;
}

// Presses F1 where the user types: in the findings of the main window.
help::HelpWindow* pressF1(workspace::MainWindow* main) {
    QWidget* findings = main->findChild<QWidget*>(FindingsText);
    findings->setFocus();
    QTest::keyClick(findings, Qt::Key_F1);
    return openHelpWindow();
}

// Every picture the document shows, with what its resource gives (null when it could not be read).
QList<std::pair<QString, QVariant>> pictures(QTextDocument* document) {
    QList<std::pair<QString, QVariant>> found;
    for (QTextBlock block = document->begin(); block.isValid(); block = block.next())
        for (auto it = block.begin(); !it.atEnd(); ++it)
            if (it.fragment().charFormat().isImageFormat()) {
                const QString name = it.fragment().charFormat().toImageFormat().name();
                found.push_back({name, document->resource(QTextDocument::ImageResource, QUrl(name))});
            }
    return found;
}

QSize pictureSize(const QVariant& resource) {
    if (resource.canConvert<QImage>() && !resource.value<QImage>().isNull())
        return resource.value<QImage>().size();
    if (resource.canConvert<QPixmap>())
        return resource.value<QPixmap>().size();
    return {};
}

// The rows of the document's last table, each as its cells' texts joined by " | ".
QStringList lastTableRows(QTextDocument* document) {
    QTextTable* last = nullptr;
    for (QTextBlock block = document->begin(); block.isValid(); block = block.next())
        if (QTextTable* table = QTextCursor(block).currentTable())
            last = table;
    QStringList rows;
    if (!last)
        return rows;
    for (int r = 0; r < last->rows(); ++r) {
        QStringList cells;
        for (int c = 0; c < last->columns(); ++c) {
            const QTextTableCell cell = last->cellAt(r, c);
            QTextCursor cursor = cell.firstCursorPosition();
            cursor.setPosition(cell.lastCursorPosition().position(), QTextCursor::KeepAnchor);
            cells << cursor.selectedText();
        }
        rows << cells.join(QStringLiteral(" | "));
    }
    return rows;
}

} // namespace

class TestHelpWindow : public QObject {
    Q_OBJECT

    workspace::MainWindow* start(Fixture& f) {
        f.createDatabase();
        app::registerWindows();
        return workspace::startProgram();
    }

private slots:
    void f1OpensTheGuideWithItsPictures() {
        Fixture f;
        workspace::MainWindow* main = start(f);
        QVERIFY(main);
        QVERIFY(QTest::qWaitForWindowActive(main));
        help::HelpWindow* help = pressF1(main);
        QVERIFY(help);
        QCOMPARE(help->windowTitle(), QStringLiteral("使用说明"));
        // Beside the main window, never over the patient's fields.
        const QRect nameFields(main->geometry().left(), main->frameGeometry().top(), twipsToPixels(2520),
                               main->frameGeometry().height());
        QVERIFY(!help->frameGeometry().intersects(nameFields));
        QVERIFY(!help->folder().isEmpty());
        QVERIFY(MessageBox::shownTexts().isEmpty());

        QTextDocument* document = help->browser()->document();
        const QTextBlock heading = document->begin();
        QCOMPARE(heading.blockFormat().headingLevel(), 1);
        QCOMPARE(heading.text(), QStringLiteral("影像报告工作站使用说明"));
        // The pictures are read from the guide's folder, each at its own size.
        const auto shown = pictures(document);
        QVERIFY2(shown.size() >= 4, qPrintable(QString::number(shown.size())));
        for (const auto& [name, resource] : shown) {
            const QSize size = pictureSize(resource);
            QVERIFY2(size.width() > 100 && size.height() > 100, qPrintable(name));
        }

        // After the guide: the command table as the program has it, this window's own row included.
        const QStringList rows = lastTableRows(document);
        QVERIFY2(rows.contains(QStringLiteral("使用说明 | F1 | ")), qPrintable(rows.join(u'\n')));
        QVERIFY2(rows.contains(QStringLiteral("病例检索 | Ctrl+F | ")), qPrintable(rows.join(u'\n')));
        QVERIFY2(rows.contains(QStringLiteral("病例历史 | Ctrl+H | 对该病例")), qPrintable(rows.join(u'\n')));
        QCOMPARE(rows.size(), int(workspace::workspaceCommands().size()) + 1);

        // F1 again brings the same window forward; Esc closes it, and the main window is as it was.
        main->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(main));
        QCOMPARE(pressF1(main), help);
        QCOMPARE(openHelpWindows(), 1);
        QVERIFY(QTest::qWaitForWindowActive(help));
        QPointer<help::HelpWindow> guard(help);
        QTest::keyClick(help->browser(), Qt::Key_Escape);
        QTRY_VERIFY(!guard);
        QVERIFY(main->isVisible());
        QVERIFY(!f.endStatus);
    }

    void aMissingGuideIsSaidAndTheShortcutsStillShow() {
        Fixture f;
        QTemporaryDir empty;
        help::setGuideFolderForTests(empty.path());
        const auto restore = qScopeGuard([] { help::setGuideFolderForTests({}); });
        workspace::MainWindow* main = start(f);
        QVERIFY(main);
        QVERIFY(QTest::qWaitForWindowActive(main));
        help::HelpWindow* help = pressF1(main);
        QVERIFY(help);
        QVERIFY(help->folder().isEmpty());
        QCOMPARE(MessageBox::shownTexts().size(), 1);
        const QString message = MessageBox::shownTexts().first();
        QVERIFY2(message.startsWith(QStringLiteral("找不到使用说明文件")), qPrintable(message));
        QVERIFY2(message.contains(QDir::toNativeSeparators(QDir(empty.path()).filePath(QStringLiteral("guide.md")))),
                 qPrintable(message));
        const QString text = help->browser()->document()->toPlainText();
        QVERIFY(text.contains(QStringLiteral("找不到使用说明文件")));
        QVERIFY(lastTableRows(help->browser()->document()).contains(QStringLiteral("使用说明 | F1 | ")));
    }

    // A picture the guide names but its folder lacks leaves a gap, not a window that fails: the text shows.
    void aMissingPictureLeavesTheText() {
        Fixture f;
        QTemporaryDir folder;
        QFile guide(QDir(folder.path()).filePath(QStringLiteral("guide.md")));
        QVERIFY(guide.open(QIODevice::WriteOnly));
        guide.write(QStringLiteral("# 标题\n\n正文\n\n![图](gone.png)\n").toUtf8());
        guide.close();
        help::setGuideFolderForTests(folder.path());
        const auto restore = qScopeGuard([] { help::setGuideFolderForTests({}); });
        workspace::MainWindow* main = start(f);
        QVERIFY(main);
        QVERIFY(QTest::qWaitForWindowActive(main));
        help::HelpWindow* help = pressF1(main);
        QVERIFY(help);
        QCOMPARE(help->folder(), folder.path());
        QVERIFY(MessageBox::shownTexts().isEmpty());
        QVERIFY(help->browser()->document()->toPlainText().contains(QStringLiteral("正文")));
        const auto shown = pictures(help->browser()->document());
        QCOMPARE(shown.size(), 1);
        QVERIFY(!pictureSize(shown.first().second).isValid() || pictureSize(shown.first().second).isEmpty());
    }
};

QTEST_MAIN(TestHelpWindow)
#include "tst_help_window.moc"
