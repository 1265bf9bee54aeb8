#pragma once

#include <QString>
#include <QStringList>
#include <QWidget>

class QTextBrowser;

namespace rs::help {

// The workstation guide (使用说明): guide.md with its pictures in one folder. The window looks for it
//  1. in `guide/` beside the program (the build tree: CMake copies docs/guide to build/bin/guide), then
//  2. in `../share/reportstation/guide` from the program's folder (installed: /usr/share/reportstation/guide).
inline constexpr char GuideFileName[] = "guide.md";
QStringList guideFolderCandidates();
// The first candidate that holds the guide; empty when none does.
QString guideFolder();
// Tests read the guide from another folder (empty: the places above again).
void setGuideFolderForTests(const QString& folder);

// The guide rendered from its Markdown, its pictures read from its folder, followed by `appendix` (Markdown: the
// main window's commands and shortcuts, read from the command table when the window is opened, so they never
// differ from the program's). A missing guide is said in the window and in a message; the appendix still shows.
class HelpWindow final : public QWidget {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(HelpWindow)
public:
    explicit HelpWindow(const QString& appendix, QWidget* parent = nullptr);

    QTextBrowser* browser() const { return m_browser; }
    // The folder the guide was read from; empty when it was not found.
    const QString& folder() const { return m_folder; }

private:
    QTextBrowser* m_browser;
    QString m_folder;
};

// Opens the guide window, or brings the open one to the front with its appendix renewed. It has no owner: it stays
// open beside whichever window the user goes to, until it is closed.
HelpWindow* showHelp(const QString& appendix);

} // namespace rs::help
