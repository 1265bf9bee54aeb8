// Renders the program's windows on a demo database into PNG files, for the README and for review.
#include "app/windows.h"
#include "codes/keypad_window.h"
#include "codes/keypad_window_names.h"
#include "directories/directory_window_names.h"
#include "schema/program_schema.h"
#include "schema/schema.h"
#include "setup/demo_data.h"
#include "setup/first_start_window.h"
#include "stats/stats_window.h"
#include "store/database.h"
#include "store/sqlcipher_connection.h"
#include "users/password_window_names.h"
#include "users/user_records.h"
#include "users/user_window_names.h"
#include "widgets/message_box.h"
#include "widgets/navigation.h"
#include "widgets/paged_list_names.h"
#include "workspace/main_window.h"
#include "workspace/main_window_names.h"
#include "workspace/workspace_commands.h"

#include <QAbstractButton>
#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPainter>
#include <QTemporaryDir>
#include <QTest>
#include <cstdio>

using namespace rs;
using namespace rs::names::main_window;
using rs::names::paged_list::rowLabel;

namespace {

QWidget* topLevel(const QString& name) {
    for (QWidget* w : QApplication::topLevelWidgets())
        if (w->objectName() == name && w->isVisible())
            return w;
    return nullptr;
}

// The visible main window, found by its class.
workspace::MainWindow* visibleMainWindow() {
    for (QWidget* w : QApplication::topLevelWidgets())
        if (auto* main = qobject_cast<workspace::MainWindow*>(w); main && main->isVisible())
            return main;
    return nullptr;
}

bool save(QWidget* w, const QString& folder, const QString& file) {
    if (!w)
        return false;
    QApplication::processEvents();
    const QString path = QDir(folder).filePath(file);
    if (!w->grab().save(path))
        return false;
    std::printf("%s\n", qPrintable(path));
    return true;
}

void clickNamed(QWidget* window, const QString& name) {
    if (auto* w = window->findChild<QWidget*>(name))
        QTest::mouseClick(w, Qt::LeftButton, {}, w->rect().center());
}

// The window with red frames around the named controls: how the guide points at them.
bool saveMarked(QWidget* w, const QString& folder, const QString& file, const QStringList& marked) {
    if (!w)
        return false;
    QApplication::processEvents();
    QPixmap picture = w->grab();
    QPainter painter(&picture);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(QColor(220, 30, 30), 3));
    for (const QString& name : marked)
        if (auto* c = w->findChild<QWidget*>(name))
            painter.drawRoundedRect(QRect(c->mapTo(w, QPoint(0, 0)), c->size()).adjusted(-4, -4, 4, 4), 4, 4);
    painter.end();
    const QString path = QDir(folder).filePath(file);
    if (!picture.save(path))
        return false;
    std::printf("%s\n", qPrintable(path));
    return true;
}

void choose(QWidget* window, const QString& box, int entry) {
    if (auto* combo = window->findChild<QComboBox*>(box); combo && entry < combo->count()) {
        combo->setCurrentIndex(entry);
        emit combo->activated(entry);
    }
}

// The pictures of the workstation guide (docs/guide), each of a step the guide describes, on the demo database.
bool guidePictures(workspace::MainWindow* main, const QString& folder) {
    bool ok = true;
    // The workspace as it opens: the small boxes that unlock the dates, the physicians, the hospital and A4打印.
    const QStringList locks{HospitalLock, PrintA4Lock,  ExamDateLock,  ReportDateLock,
                            ReporterLock, ReviewerLock, ReviewDateLock};
    ok &= saveMarked(main, folder, QStringLiteral("main-window.png"), locks);

    // A template chosen: modality, body part, template; its number shows in the number box.
    if (auto* name = main->findChild<QLineEdit*>(PatientNameField))
        name->setText(QStringLiteral("张三"));
    choose(main, BodyPartBox, 0);
    choose(main, TemplateNameBox, 0);
    ok &= saveMarked(main, folder, QStringLiteral("template-chosen.png"),
                     {XRayOption, BodyPartBox, TemplateNameBox, NumberLabel});
    main->markUnchanged(); // 清空 asks nothing about the demonstration's report
    clickNamed(main, ClearButton);

    // The case list, the keypad with the initials of 张三, and the list they leave.
    clickNamed(main, RecallCaseButton);
    clickNamed(main, FindButton);
    if (auto* keypad = codes::KeypadWindow::current()) {
        clickNamed(keypad, names::keypad_window::letterButton(u'z'));
        clickNamed(keypad, names::keypad_window::letterButton(u's'));
        ok &= save(keypad, folder, QStringLiteral("keypad.png"));
        clickNamed(keypad, names::keypad_window::BackButton);
        QApplication::processEvents(); // the return to the main window runs the search
        QApplication::processEvents();
    }
    clickNamed(main, rowLabel(0));
    ok &= saveMarked(main, folder, QStringLiteral("case-list.png"),
                     {RecallCaseButton, RefreshButton, FindButton, rowLabel(0)});

    // The right-click menu: the commands of the table and their shortcuts.
    if (QMenu* menu = workspace::newCommandMenu(*main, 0)) {
        menu->popup(main->mapToGlobal(QPoint(main->width() / 2, main->height() / 3)));
        ok &= save(menu, folder, QStringLiteral("menu.png"));
        menu->close();
    }
    // 病例检索 (Ctrl+F), finding a patient by a part of the name.
    workspace::openCaseSearch(*main);
    if (auto* search = main->findChild<QWidget*>(QStringLiteral("CaseSearchWindow"))) {
        if (auto* name = search->findChild<QLineEdit*>(QStringLiteral("nameEdit")))
            name->setText(QStringLiteral("张"));
        clickNamed(search, QStringLiteral("findButton"));
        ok &= save(search, folder, QStringLiteral("search-window.png"));
        search->close();
    }
    main->markUnchanged();
    clickNamed(main, ClearButton);
    clickNamed(main, RecallCaseButton);
    return ok;
}

} // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    app::setUpApplication();
    // `--guide FOLDER`: the pictures of the workstation guide only (scripts/screenshots --guide: docs/guide).
    const bool guide = argc > 2 && QByteArray(argv[1]) == "--guide";
    const QString folder = guide      ? QString::fromLocal8Bit(argv[2])
                           : argc > 1 ? QString::fromLocal8Bit(argv[1])
                                      : QStringLiteral("screenshots");
    QDir().mkpath(folder);

    QTemporaryDir dir;
    store::StoreSettings settings{dir.filePath(QStringLiteral("ct.iou")), store::StoreSettings::defaultPassword()};
    {
        store::SqlCipherConnection db(settings.databasePath, settings.password, store::OpenOptions{true, false});
        store::createSchema(db);
        setup::addDemoData(db);
        users::writeLoginMode(db, WriteContext::atThisWorkstation(), QString::fromLatin1(store::DirectEntryMarker));
    }
    store::configureDatabase(settings);
    MessageBox::setAutomatic(true);
    nav::setEndProgramHandler([](int) {});
    app::registerWindows();

    auto* main = workspace::startProgram();
    if (!main) {
        std::fprintf(stderr, "%s\n", qPrintable(workspace::startupError()));
        return 1;
    }
    bool ok = true;
    if (guide) {
        ok = guidePictures(main, folder);
        store::closeDatabase();
        return ok ? 0 : 1;
    }
    clickNamed(main, RecallCaseButton);
    clickNamed(main, rowLabel(0));
    ok &= save(main, folder, QStringLiteral("form1-main-window.png"));

    clickNamed(main, FindButton);
    if (auto* keypad = codes::KeypadWindow::current()) {
        clickNamed(keypad, names::keypad_window::letterButton(u'z'));
        clickNamed(keypad, names::keypad_window::letterButton(u's'));
        ok &= save(keypad, folder, QStringLiteral("form5-keypad.png"));
        clickNamed(keypad, names::keypad_window::BackButton);
    }

    // The other windows, each opened from the main window as a user does.
    const std::pair<const char*, const char*> windows[] = {
        {PhysiciansButton, names::directory_window::PhysiciansWindowName},
        {HospitalsButton, names::directory_window::HospitalsWindowName},
        {ClinicalDoctorsButton, names::directory_window::ClinicalDoctorsWindowName},
        {UsersButton, names::user_window::WindowName},
        {ChangePasswordButton, names::password_window::WindowName},
    };
    for (const auto& [button, form] : windows) {
        QWidget* current = visibleMainWindow();
        if (!current)
            break;
        clickNamed(current, QLatin1String(button));
        QApplication::processEvents();
        if (QWidget* w = topLevel(QLatin1String(form))) {
            ok &= save(w, folder, QStringLiteral("%1.png").arg(QString::fromLatin1(form).toLower()));
            w->close();
            QApplication::processEvents();
            if (!visibleMainWindow())
                nav::show(nav::Window::Main);
        }
    }
    // 工作量统计 from the main window's command table (Ctrl+T): a month by physician and modality.
    if (auto* mainWindow = visibleMainWindow()) {
        for (const workspace::WorkspaceCommand& command : workspace::workspaceCommands())
            if (command.text == QStringLiteral("工作量统计"))
                command.action({*mainWindow, 0});
        if (auto* statsWindow = mainWindow->findChild<stats::StatsWindow*>(QStringLiteral("StatsWindow"))) {
            if (auto* then = statsWindow->findChild<QComboBox*>(QStringLiteral("thenBox")))
                then->setCurrentIndex(then->findText(QStringLiteral("影像分类")));
            // The demo cases' month, whatever today is.
            for (const auto& [edit, date] : {std::pair{"fromEdit", "2026-11-01"}, std::pair{"toEdit", "2026-11-30"}})
                if (auto* e = statsWindow->findChild<QLineEdit*>(QLatin1String(edit)))
                    e->setText(QLatin1String(date));
            statsWindow->compute();
            ok &= save(statsWindow, folder, QStringLiteral("stats-window.png"));
            statsWindow->close();
        }
    }
    if (auto* login = nav::show(nav::Window::Login))
        ok &= save(login, folder, QStringLiteral("form4-login.png"));
    // The first-start assistant, as a start without a database shows it.
    {
        setup::FirstStartWindow assistant(settings, dir.filePath(QStringLiteral("reportstation.ini")));
        assistant.show();
        QApplication::processEvents();
        ok &= save(&assistant, folder, QStringLiteral("first-start.png"));
    }
    store::closeDatabase();
    return ok ? 0 : 1;
}
