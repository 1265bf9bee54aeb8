#pragma once

#include "cases/case_records.h"

#include <QWidget>
#include <vector>

class QLabel;
class QLineEdit;
class QPushButton;
class QTableWidget;

namespace rs {
class ReportView;
}

namespace rs::audit {

// The deleted cases that are not back, newest delete first, found by the letters of their input code, and put back
// with their own number and a reason (restoreCase). The main window's case list is read anew after a restore.
class DeletedCasesWindow final : public QWidget {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(DeletedCasesWindow)
public:
    // view: the main window whose case list shows a restored case again (may be null).
    explicit DeletedCasesWindow(ReportView* view, QWidget* parent = nullptr);

    // Reads the deleted cases anew and shows those the code typed finds. A failed read is said.
    void load();

private:
    void filter();
    void restoreChosen();

    ReportView* m_view;
    std::vector<cases::DeletedCase> m_cases;
    QStringList m_codes; // each case's stored input code, as deleted
    QLineEdit* m_code = nullptr;
    QLabel* m_count = nullptr;
    QTableWidget* m_list = nullptr;
    QPushButton* m_restore = nullptr;
};

// Opens the window over the main window (the open one comes to the front, read anew).
DeletedCasesWindow* showDeletedCases(ReportView& view);

} // namespace rs::audit
