#pragma once

#include "common/report.h"

#include <QString>

class QHBoxLayout;
class QPushButton;
class QWidget;
#include <vector>

namespace rs::audit {

// How the audit windows show what the trail keeps.

// The time at the workstation that wrote a row of the trail: its UTC time moved by the offset it recorded, as
// "2026-12-13 20:53:28". A time or offset that cannot be read leaves the stored time as it is.
QString localTimeText(const QString& utcTime, const QString& utcOffset);

// The program's user of a row, or "（未记录）" where the row names none (direct entry).
QString programUserText(const QString& user);

// The stored fields of a case as the windows list them: their captions on the main window, in its order. The
// clinical doctor is not stored and the number is the case's own, so neither is among them.
struct CaseField {
    Field field;
    QString caption;
};
const std::vector<CaseField>& caseFields();

// The audit windows' row of buttons: their one action, then 关闭, which closes the window.
QHBoxLayout* actionAndCloseRow(QWidget* window, QPushButton* action);

} // namespace rs::audit
