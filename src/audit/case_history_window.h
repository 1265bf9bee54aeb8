#pragma once

#include "cases/case_records.h"

#include <QWidget>
#include <optional>
#include <vector>

class QLabel;
class QPushButton;
class QTableWidget;

namespace rs::audit {

// Every recorded version of one case: when, by whom, where and what was done, and beside the chosen version the
// case as it is stored now, with the fields that differ marked. A version can be printed as it was. The window
// only reads: nothing in it changes the database.
class CaseHistoryWindow final : public QWidget {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(CaseHistoryWindow)
public:
    explicit CaseHistoryWindow(qint64 caseId, QWidget* parent = nullptr);

    qint64 caseId() const { return m_caseId; }
    // Reads the versions and the case as stored now, and shows the newest version. A failed read is said.
    void load();

    // The marker of a field that differs from the case as stored now.
    static QString differsMark() { return QStringLiteral("不同"); }

private:
    void showVersion(int index);
    void printVersion();

    qint64 m_caseId;
    std::vector<cases::CaseVersion> m_versions;
    std::optional<Report> m_current;
    QLabel* m_state = nullptr;
    QTableWidget* m_versionList = nullptr;
    QTableWidget* m_fields = nullptr;
    QPushButton* m_print = nullptr;
};

// Opens the history of the case as a window of its own over `owner` (the one already open for that case comes to
// the front, read anew).
CaseHistoryWindow* showCaseHistory(QWidget* owner, qint64 caseId);

} // namespace rs::audit
