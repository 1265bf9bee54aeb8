#pragma once

#include "common/write_context.h"

#include <QString>

namespace rs {

// State that lives for the whole process and is shared by the windows.
struct AppState {
    QString CaseTable = QStringLiteral("X光病例");
    QString CurrentTemplateTable = QStringLiteral("X光模板");
    int MainWindowEntered = 0;
    QString LoggedInUser;
    QString LoggedInDigest;
};

AppState& appState();
// The WriteContext a handler builds for its write: the user logged in, at this workstation. Only the handlers (the
// windows and their actions) call it; the records and the trail take the context as a parameter.
WriteContext loggedInWriteContext();
// Back to the state of a fresh process (tests).
void resetAppState();

} // namespace rs
