#include "app/windows.h"

#include "directories/directory_window.h"
#include "users/login_window.h"
#include "users/password_window.h"
#include "users/user_window.h"
#include "widgets/message_box.h"
#include "widgets/navigation.h"
#include "widgets/window_look.h"
#include "workspace/main_window.h"

#include <QApplication>
#include <QLibraryInfo>
#include <QLocale>
#include <QTranslator>

namespace rs::app {

namespace {
QWidget* showWindow(QWidget* window) {
    window->show();
    window->activateWindow();
    return window;
}
} // namespace

void registerWindows() {
    nav::registerWindow(nav::Window::Main, []() -> QWidget* {
        auto* form = new workspace::MainWindow;
        const auto result = form->load();
        if (result == workspace::MainWindow::LoadResult::Failed) {
            // Without the main window there is nothing left to work with: say why and end.
            MessageBox::warning(nullptr, adminlog::Failure::ProgramCannotGoOn,
                                QStringLiteral("程序无法继续。\n%1").arg(form->loadError()));
            delete form;
            nav::endProgram(1);
            return nullptr;
        }
        if (result == workspace::MainWindow::LoadResult::Shown)
            form->show();
        return form;
    });
    // The other windows report their own load failures and are shown all the same, so that the user always
    // has a window through which to go on or leave.
    const std::pair<nav::Window, directories::Directory> directoryWindows[] = {
        {nav::Window::Physicians, directories::Directory::Physicians},
        {nav::Window::Hospitals, directories::Directory::Hospitals},
        {nav::Window::ClinicalDoctors, directories::Directory::ClinicalDoctors},
    };
    for (const auto& [window, directory] : directoryWindows) {
        nav::registerWindow(window, [directory]() -> QWidget* {
            auto* form = new directories::DirectoryWindow(directory);
            form->load();
            return showWindow(form);
        });
    }
    nav::registerWindow(nav::Window::Users, []() -> QWidget* {
        auto* form = new users::UserWindow;
        form->load();
        return showWindow(form);
    });
    nav::registerWindow(nav::Window::ChangePassword, []() -> QWidget* {
        auto* form = new users::PasswordWindow;
        form->load();
        return showWindow(form);
    });
    nav::registerWindow(nav::Window::Login, []() -> QWidget* {
        auto* form = new users::LoginWindow;
        form->load();
        return showWindow(form);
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
    QApplication::setFont(windowFont(10));
}

} // namespace rs::app
