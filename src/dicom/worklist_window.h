#pragma once

#include "dicom/dicom_settings.h"
#include "dicom/worklist_query.h"

#include <QFutureWatcher>
#include <QList>
#include <QWidget>

class QDateEdit;
class QLabel;
class QPushButton;
class QTableWidget;

namespace rs::dicom {

// 检查登记: the procedures the worklist server has scheduled for a date. The query runs off the window's thread; the
// window stays usable meanwhile and 取消 drops an answer that is still on its way.
class WorklistWindow final : public QWidget {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(WorklistWindow)
public:
    explicit WorklistWindow(DicomSettings settings, QWidget* parent = nullptr);
    ~WorklistWindow() override;

    const QList<WorklistEntry>& entries() const { return m_entries; }
    // Asks the server for the date in the date box.
    void query();
    // Chooses the entry on that row of the list (tests; a double click or 选用 does the same).
    void choose(int row);
    bool querying() const { return m_watcher.isRunning(); }

signals:
    void chosen(const rs::dicom::WorklistEntry& entry);

private:
    void showAnswer(const WorklistAnswer& answer);
    void setBusy(bool busy);

    DicomSettings m_settings;
    QDateEdit* m_date = nullptr;
    QTableWidget* m_table = nullptr;
    QLabel* m_status = nullptr;
    QPushButton* m_query = nullptr;
    QPushButton* m_cancel = nullptr;
    QPushButton* m_choose = nullptr;
    QList<WorklistEntry> m_entries;
    QFutureWatcher<WorklistAnswer> m_watcher;
    int m_generation = 0; // answers of an earlier, cancelled query are dropped
};

} // namespace rs::dicom
