#include "admin.h"

#include <QGuiApplication>
#include <csignal>
#include <cstdio>
#include <sys/resource.h>

namespace {
QtMessageHandler qtHandler = nullptr;

// Qt warns that no runtime folder is set (XDG_RUNTIME_DIR) when the tool runs outside a login session, from cron
// every night: the tool uses no such folder, and a scheduled run must print nothing but its own lines.
void withoutRuntimeFolderWarning(QtMsgType type, const QMessageLogContext& context, const QString& message) {
    if (message.startsWith(QLatin1String("QStandardPaths: XDG_RUNTIME_DIR")) ||
        message.startsWith(QLatin1String("QStandardPaths: runtime directory")) ||
        message.startsWith(QLatin1String("QStandardPaths: wrong permissions on runtime directory")))
        return;
    if (qtHandler)
        qtHandler(type, context, message);
}
} // namespace

int main(int argc, char** argv) {
    // A core dump would hold the database key and patient text: none is written. A write beyond a file-size
    // limit fails with an error the tool reports, instead of killing it half-way.
    const rlimit noCore{0, 0};
    setrlimit(RLIMIT_CORE, &noCore);
    std::signal(SIGXFSZ, SIG_IGN);
    // Printing to PDF needs fonts, hence a GUI application; no window is ever shown.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    qtHandler = qInstallMessageHandler(withoutRuntimeFolderWarning);
    QGuiApplication app(argc, argv);
    QTextStream in(stdin);
    QTextStream out(stdout);
    QTextStream err(stderr);
    const int status = rs::admin::runAdmin(app.arguments().mid(1), in, out, err);
    out.flush();
    err.flush();
    return status;
}
