#include "admin.h"

#include <QGuiApplication>
#include <cstdio>

int main(int argc, char** argv) {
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
