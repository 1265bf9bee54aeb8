/*
 * Builds the guide window: guideFolderCandidates lists the places to look (only the test folder
 * when one is set), and guideFolder picks the first that holds guide.md. The constructor reads
 * that file as UTF-8 Markdown, or on failure writes a notice naming every candidate path and shows
 * a warning, then appends the caller's appendix and renders both. After rendering it spaces text
 * lines, pads tables and logs pictures that could not be loaded. showHelp keeps at most one window
 * through a guarded pointer that empties itself when the window deletes itself on close.
 */
#include "help/help_window.h"

#include "widgets/message_box.h"
#include "widgets/window_look.h"

#include <QCoreApplication>
#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QKeySequence>
#include <QPointer>
#include <QPushButton>
#include <QShortcut>
#include <QTextBlock>
#include <QTextBrowser>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextFragment>
#include <QTextFrame>
#include <QTextImageFormat>
#include <QTextTable>
#include <QUrl>
#include <QVBoxLayout>

namespace rs::help {

namespace {

// Function-local static; an empty value means the normal candidate places are searched.
QString& folderForTests() {
    static QString folder;
    return folder;
}

// QPointer turns null once the window is deleted on close, so showHelp then builds a fresh one.
QPointer<HelpWindow>& openWindow() {
    static QPointer<HelpWindow> window;
    return window;
}

QString guidePathIn(const QString& folder) {
    return QDir(folder).filePath(QLatin1String(GuideFileName));
}

// Used to leave blocks holding a picture out of the proportional line spacing.
bool holdsImage(const QTextBlock& block) {
    for (auto it = block.begin(); !it.atEnd(); ++it)
        if (it.fragment().charFormat().isImageFormat())
            return true;
    return false;
}

// The pictures the document names that cannot be read (logged for the administrator; the window shows the rest).
QStringList missingImages(QTextDocument& document) {
    QStringList missing;
    for (QTextBlock block = document.begin(); block.isValid(); block = block.next()) {
        for (auto it = block.begin(); !it.atEnd(); ++it) {
            const QTextCharFormat format = it.fragment().charFormat();
            if (!format.isImageFormat())
                continue;
            const QString name = format.toImageFormat().name();
            // The resource is looked up through the browser's search paths, so a null result means
            // the named file could not be read from the guide's folder.
            if (document.resource(QTextDocument::ImageResource, QUrl(name)).isNull())
                missing << name;
        }
    }
    return missing;
}

} // namespace

QStringList guideFolderCandidates() {
    // The test folder replaces both usual places, so only it is searched and named in the
    // missing-guide message.
    if (!folderForTests().isEmpty())
        return {folderForTests()};
    const QDir program(QCoreApplication::applicationDirPath());
    return {program.filePath(QStringLiteral("guide")),
            QDir::cleanPath(program.filePath(QStringLiteral("../share/reportstation/guide")))};
}

QString guideFolder() {
    // Order matters: the build tree's copy wins over an installed one.
    for (const QString& folder : guideFolderCandidates())
        if (QFileInfo(guidePathIn(folder)).isFile())
            return folder;
    return {};
}

void setGuideFolderForTests(const QString& folder) {
    folderForTests() = folder;
}

HelpWindow::HelpWindow(const QString& appendix, QWidget* parent) : QWidget(parent, Qt::Window) {
    setObjectName(QStringLiteral("HelpWindow"));
    // Deletion on close is what resets openWindow's guarded pointer.
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowTitle(QStringLiteral("使用说明"));
    setFont(windowFont(11));
    resize(1000, 800);

    m_browser = new QTextBrowser(this);
    m_browser->setObjectName(QStringLiteral("GuideText"));
    // Links lead out of the program (a web address in the guide) only through the desktop's browser.
    m_browser->setOpenExternalLinks(true);
    auto* close = new QPushButton(QStringLiteral("关闭"), this);
    close->setObjectName(QStringLiteral("CloseButton"));
    connect(close, &QPushButton::clicked, this, &QWidget::close);
    auto* escape = new QShortcut(QKeySequence(Qt::Key_Escape), this);
    connect(escape, &QShortcut::activated, this, &QWidget::close);

    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(close);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(m_browser);
    layout->addLayout(buttons);

    QString markdown;
    m_folder = guideFolder();
    QFile file(m_folder.isEmpty() ? QString() : guidePathIn(m_folder));
    // A folder whose guide.md exists but cannot be opened also takes the fallback.
    if (!m_folder.isEmpty() && file.open(QIODevice::ReadOnly)) {
        markdown = QString::fromUtf8(file.readAll());
    } else {
        QStringList places, codePlaces;
        for (const QString& folder : guideFolderCandidates()) {
            // Plain native paths go to the message box; the backticked copies go into the
            // Markdown.
            places << QDir::toNativeSeparators(guidePathIn(folder));
            codePlaces << u'`' + places.last() + u'`'; // a path's characters are no Markdown
        }
        const QString missing =
            QStringLiteral("找不到使用说明文件（%1），请联系管理员重新安装本程序。下面仍列出主窗口的命令和快捷键。");
        // Cleared so folder() reports empty and no search path is set, even when a folder was
        // found but its file failed to open.
        m_folder.clear();
        markdown = QStringLiteral("# 使用说明\n\n") + missing.arg(codePlaces.join(QStringLiteral("、"))) + u'\n';
        MessageBox::warning(this, missing.arg(places.join(QStringLiteral("、"))));
    }
    // Pictures are named relative to the guide's folder.
    if (!m_folder.isEmpty())
        m_browser->setSearchPaths({m_folder});
    m_browser->setMarkdown(markdown + QStringLiteral("\n\n") + appendix);
    // Lines of Chinese text a little apart, as in print; a picture's line keeps its own height.
    QTextBlockFormat spacing;
    // 125 means each line is 1.25 times its normal height.
    spacing.setLineHeight(125, QTextBlockFormat::ProportionalHeight);
    for (QTextBlock block = m_browser->document()->begin(); block.isValid(); block = block.next())
        if (!holdsImage(block))
            QTextCursor(block).mergeBlockFormat(spacing);
    // Tables with room around their cells' text.
    for (QTextFrame* frame : m_browser->document()->rootFrame()->childFrames()) {
        if (auto* table = qobject_cast<QTextTable*>(frame)) {
            QTextTableFormat format = table->format();
            format.setCellPadding(4);
            format.setCellSpacing(0);
            // With zero spacing and collapsed borders, neighbouring cells share one border line.
            format.setBorderCollapse(true);
            table->setFormat(format);
        }
    }
    // The keys read the guide at once: arrows, Page Up and Down, Ctrl+Home and Ctrl+End; Esc closes it.
    m_browser->setFocus();
    // Run after setMarkdown, since the pictures are only named once the document is built.
    const QStringList missingPictures = missingImages(*m_browser->document());
    if (!missingPictures.isEmpty())
        qWarning().noquote() << "The guide's pictures could not be read:" << missingPictures.join(QStringLiteral(", "));
}

HelpWindow* showHelp(const QString& appendix) {
    QPointer<HelpWindow>& window = openWindow();
    // An existing window is reused as it is; the appendix argument only reaches a newly built
    // window.
    if (!window)
        window = new HelpWindow(appendix);
    window->show();
    // raise and activateWindow bring an already open window in front of others and give it focus.
    window->raise();
    window->activateWindow();
    return window;
}

} // namespace rs::help
