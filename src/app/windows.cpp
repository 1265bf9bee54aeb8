#include "windows.h"

#include "main_window.h"
#include "message_box.h"
#include "navigation.h"

#include <QApplication>
#include <QLibraryInfo>
#include <QLocale>
#include <QTranslator>

namespace rs::app {

void registerWindows() {
    nav::registerWindow(nav::Window::Main, []() -> QWidget* {
        auto* form = new workspace::Form1;
        const auto result = form->load();
        if (result == workspace::Form1::LoadResult::Failed) {
            MessageBox::warning(nullptr, form->loadError());
            delete form;
            return nullptr;
        }
        if (result == workspace::Form1::LoadResult::Shown)
            form->show();
        return form;
    });
}

void setUpApplication() {
    // Windows replace each other; the program ends only by its own exits.
    QApplication::setQuitOnLastWindowClosed(false);
    QLocale::setDefault(QLocale(QLocale::Chinese, QLocale::China));
    auto* translator = new QTranslator(qApp);
    if (translator->load(QLocale(QLocale::Chinese, QLocale::China), QStringLiteral("qtbase"), QStringLiteral("_"),
                         QLibraryInfo::path(QLibraryInfo::TranslationsPath)))
        QApplication::installTranslator(translator);
    QFont font(QStringLiteral("AR PL UMing CN"));
    font.setPointSize(10);
    QApplication::setFont(font);
}

} // namespace rs::app
