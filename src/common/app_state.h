#pragma once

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
// Back to the state of a fresh process (tests).
void resetAppState();

} // namespace rs
