#include "admin.h"

#include <QGuiApplication>
#include <csignal>
#include <cstdio>
#include <sys/resource.h>

int main(int argc, char** argv) {
    // A core dump would hold the database key and patient text: none is written. A write beyond a file-size
    // limit fails with an error the tool reports, instead of killing it half-way.
    const rlimit noCore{0, 0};
    setrlimit(RLIMIT_CORE, &noCore);
    std::signal(SIGXFSZ, SIG_IGN);
    // Printing to PDF needs fonts, hence a GUI application; no window is ever shown.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    QTextStream in(stdin);
    QTextStream out(stdout);
    QTextStream err(stderr);
    const int status = rs::admin::runAdmin(app.arguments().mid(1), in, out, err);
    out.flush();
    err.flush();
    return status;
}
