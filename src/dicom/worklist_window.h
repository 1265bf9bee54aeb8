#pragma once

#include "dicom/dicom_settings.h"
#include "dicom/worklist_query.h"

#include <QList>
#include <QWidget>
#include <memory>

class QDateEdit;
class QLabel;
class QPushButton;
class QTableWidget;

namespace rs::dicom {

// 检查登记: the procedures the worklist server has scheduled for a date. The query runs off the window's thread; the
// window stays usable meanwhile. 取消, and closing the window, end the query's wait on the server and drop its
// answer without waiting for it; 查询 then asks anew.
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
    // Whether a query of this window is under way (from 查询 until its answer is shown or it is cancelled).
    bool querying() const { return m_running != nullptr; }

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
    // The query under way: the query's thread keeps it too, so that it outlives the window when need be.
    std::shared_ptr<NetworkAbort> m_running;
    int m_generation = 0; // answers of an earlier, cancelled query are dropped
};

} // namespace rs::dicom
