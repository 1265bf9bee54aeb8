#include "main_window.h"
#include "message_box.h"
#include "windows.h"

#include <QApplication>

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    rs::app::setUpApplication();
    rs::app::registerWindows();
    if (!rs::workspace::startProgram()) {
        rs::MessageBox::warning(nullptr, QStringLiteral("程序无法启动。\n%1").arg(rs::workspace::startupError()));
        return 1;
    }
    return app.exec();
}
