#pragma once

#include "codes/keypad_window.h"
#include "store/recordset.h"
#include "widgets/paged_list.h"

#include "widgets/window_look.h"

#include <QWidget>
#include <memory>
#include <optional>
#include <vector>

class QLabel;
class QLineEdit;

namespace rs::directories {

// The three reference lists the main window picks its names from.
enum class Directory { Physicians, Hospitals, ClinicalDoctors };

// What differs between the three directory windows (positions and sizes in twips).
struct DirectoryParams {
    QString formName;   // Form2, Form3, Form8
    QString table;      // 影像医师, 使用医院, 临床医师
    QString nameColumn; // 医师姓名 or 医院名称
    QString title;      // caption of Label1
    double titlePointSize;
    double clientWidth;
    double clientHeight;
    double rowWidth;
    double frameWidth;
    double thumbLeft;
};
const DirectoryParams& directoryParams(Directory directory);

// One row of a directory table as the list keeps it.
struct DirectoryEntry {
    qint64 id = 0;
    QString name;
    QString remark;         // 备注
    QString rights;         // 权限
    store::RowImage asRead; // the stored row as the list read it, for the optimistic lock of modify
};

class DirectoryRows final : public RowSource {
public:
    std::vector<DirectoryEntry> entries;

    long long count() const override { return (long long)entries.size(); }
    QString display(long long index) const override { return entries[size_t(index)].name; }
    long long id(long long index) const override { return entries[size_t(index)].id; }
};

// The imaging physician (Form2), hospital (Form3) and clinical doctor (Form8) windows: one design,
// three sets of parameters.
class DirectoryWindow final : public QWidget {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(DirectoryWindow)
public:
    explicit DirectoryWindow(Directory directory, QWidget* parent = nullptr);

    // Places the window and lists the whole table. A failed read is reported and leaves the list empty,
    // so that the user can still leave the window.
    bool load();
    // What the window does each time it becomes the active window: runs a pending keypad search.
    void onActivate();

    const DirectoryParams& params() const { return m_params; }
    PagedList* list() const { return m_list; }
    const DirectoryRows* rows() const { return m_rows.get(); }
    // Whether a search by the keypad's letters waits for the window to be active again.
    bool keypadSearchPending() const { return m_keypadSearch.pending(); }

protected:
    bool event(QEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    void buildControls();
    void selectRow(long long index);
    void storeEntry();
    void modifyEntry();
    // The columns that store and modify write, in their order.
    void deleteEntry();
    void openKeypad();
    bool refillWhole();
    // Reads the rows (all, or those whose code contains `code`) and shows them from the first row.
    bool refill(const std::optional<QString>& code);

    DirectoryParams m_params;
    QLabel* m_entryId = nullptr;
    QLineEdit* m_name = nullptr;
    PagedList* m_list = nullptr;
    std::shared_ptr<DirectoryRows> m_rows;
    ReturnToMain m_return;
    codes::KeypadSearch m_keypadSearch;
    // The name field holds the entry chosen in the list (to be modified), not a new name since stored.
    bool m_editingChosen = false;
};

} // namespace rs::directories
