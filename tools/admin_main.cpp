#include "admin.h"

#include <QFile>
#include <QGuiApplication>
#include <csignal>
#include <cstdio>
#include <memory>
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
    qtHandler = qInstallMessageHandler(withoutRuntimeFolderWarning);
    // Drawing a report's page needs fonts, hence a GUI application, on the offscreen platform: no window is ever
    // shown and no display is needed. Every other command needs Qt Core alone.
    QStringList arguments;
    for (int i = 1; i < argc; ++i)
        arguments << QString::fromLocal8Bit(argv[i]);
    std::unique_ptr<QCoreApplication> app;
    if (rs::admin::commandDrawsPages(arguments)) {
        if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
            qputenv("QT_QPA_PLATFORM", "offscreen");
        app = std::make_unique<QGuiApplication>(argc, argv);
    } else {
        app = std::make_unique<QCoreApplication>(argc, argv);
    }
    QTextStream in(stdin);
    QTextStream out(stdout);
    QTextStream err(stderr);
    int status = rs::admin::runAdmin(QCoreApplication::arguments().mid(1), in, out, err);
    // What the command wrote must have reached its reader: a full disk or a closed pipe behind standard output is a
    // failure, not a result.
    out.flush();
    auto* stdoutFile = qobject_cast<QFile*>(out.device());
    const bool outLost = out.status() != QTextStream::Ok ||
                         (stdoutFile && (!stdoutFile->flush() || stdoutFile->error() != QFileDevice::NoError)) ||
                         std::fflush(stdout) != 0 || std::ferror(stdout) != 0;
    if (outLost) {
        err << "错误：输出没有写完：标准输出无法写入（磁盘已满，或者接收输出的程序已经退出）。\n";
        status = 1;
    }
    err.flush();
    return status;
}
