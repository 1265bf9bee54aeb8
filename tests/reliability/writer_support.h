#pragma once

// What the child programs of the kill tests share: their lines to the parent, and the program's start on the
// database the parent names.

#include "app/windows.h"
#include "common/app_state.h"
#include "common/clock.h"
#include "store/database.h"
#include "widgets/message_box.h"
#include "widgets/navigation.h"
#include "workspace/main_window.h"

#include <QByteArray>
#include <QDate>
#include <cstdlib>
#include <unistd.h>

namespace rs::testing {

// One write per line (shorter than a pipe's atomic size): a line is either there whole or not at all.
inline void say(const QByteArray& line) {
    const QByteArray text = line + '\n';
    [[maybe_unused]] const ssize_t written = ::write(STDOUT_FILENO, text.constData(), size_t(text.size()));
}

// The program's database is the file at path, with the default password and no daily backup; the date is fixed and
// every question is answered No unless the child answers it.
inline void useDatabase(const QString& path) {
    store::StoreSettings settings;
    settings.databasePath = path;
    settings.password = store::StoreSettings::defaultPassword();
    settings.backupKeep = 0;
    store::configureDatabase(settings);
    setTodayProvider([] { return QDate(2026, 12, 12); });
    MessageBox::setAutomatic(true);
}

// Starts the program as users do; says FAILED and the reason when it does not start.
inline workspace::MainWindow* startWorkstation() {
    nav::setEndProgramHandler([](int status) { std::_Exit(status); });
    app::registerWindows();
    workspace::MainWindow* form = workspace::startProgram();
    if (!form)
        say("FAILED " + workspace::startupError().toUtf8().replace('\n', ' '));
    return form;
}

} // namespace rs::testing
