#pragma once

#include <optional>

#include "codes/keypad_window.h"
#include "common/report_view.h"
#include "schema/schema.h"

#include <QHash>
#include <QWidget>
#include <memory>
#include <span>

class QComboBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QCheckBox;
class QRadioButton;
class QTimer;

namespace rs {
class ClickableLabel;
class PagedList;
} // namespace rs

namespace rs::workspace {

class CaseListRows;

// The report workspace and start-up window.
class MainWindow final : public QWidget, public ReportView {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(MainWindow)
public:
    enum class LoadResult { Shown, LoginShown, Failed };

    explicit MainWindow(QWidget* parent = nullptr);
    ~MainWindow() override;

    // The load sequence: opens the database, fills the workspace and applies the login mode.
    // On a database failure the error is kept (loadError()) and the window is not shown.
    LoadResult load();
    const QString& loadError() const { return m_loadError; }
    // What the window does each time it becomes the active window.
    void onActivate();

    // ReportView
    Report report() const override;
    void showReport(const Report& report) override;
    bool hasUnstoredChanges() const override;
    void markUnchanged() override;
    void setEntries(Field field, const QStringList& entries) override;
    void reloadCaseList() override;
    qint64 caseOnScreen() const override { return m_caseOnScreen; }
    void setCaseOnScreen(qint64 id) override { m_caseOnScreen = id; }
    qint64 templateOnScreen() const override { return m_templateOnScreen; }
    void setTemplateOnScreen(qint64 id) override { m_templateOnScreen = id; }
    QWidget* window() override { return this; }

    // One field of the report on screen.
    QString text(Field field) const;
    void setText(Field field, const QString& text);

    PagedList* caseList() const { return m_caseList; }
    // Shows the stored case in the report fields as a click on its row of the case list does (for the windows that
    // find cases elsewhere); says so when it is gone.
    void recallCase(qint64 id);
    bool panelOpen() const { return m_panelOpen; }
    // Lists the cases whose code contains `code`, from the list's first row: what the keypad's letters ask for once
    // it has closed.
    void searchByCode(const QString& code);
    // Whether a search by the keypad's letters waits for the window to be active again.
    bool keypadSearchPending() const { return m_keypadSearch.pending(); }
    // What 清空 does once the writer has agreed to lose what it empties (the button asks first).
    void clearReport();

protected:
    bool event(QEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    void buildControls();
    // The case of the case-list row at `pos`, or 0 where no row showing a case is.
    qint64 caseAt(const QPoint& pos) const;
    void updateTitle();
    void showNextNumber(const store::CaseTableStats& stats);
    void reloadCaseList(const store::CaseTableStats& stats);
    void fillPhysicians();
    void fillHospitals();
    void chooseModality(int option);
    void chooseBodyPart();
    void chooseTemplate();
    void recall(long long index);
    void clearRecalledFields();
    // Fills the recalled fields from the stored case; false when it is gone. Throws DbError.
    bool showStoredCase(qint64 id);
    void refresh();
    void runPendingSearch();
    // Lists the cases whose code contains `code`.
    void searchCases(const QString& code);
    void togglePanel();
    void updatePanelFocus();
    void openKeypad();
    void switchLoginMode();
    void openWindow(int window);
    // Whether the report may go: it has no unstored changes, or the user says to discard them.
    bool mayDiscardReport();
    // Whether `fields` may be replaced: none of them has unstored changes, or the user says to discard them.
    bool mayReplace(std::span<const Field> fields);
    void applyLoginGate(LoadResult& result);
    // The draft of the report being written (cases/draft_records.h). When the window is first shown, a draft left
    // in the table means the last session ended abnormally: it is offered once. From then on the timer keeps the
    // draft no older than a few seconds while the report has unstored changes, and removes it when it has none.
    void offerDraft();
    void keepDraft();
    void removeDraft();

    QWidget* field(Field f) const;

    QLabel* m_modality = nullptr;
    QLabel* m_title = nullptr;
    QLabel* m_titleShadow = nullptr;
    QLabel* m_number = nullptr;
    ClickableLabel* m_loginMode = nullptr;
    QComboBox *m_sex, *m_bodyPart, *m_age, *m_templateName, *m_clinicalDoctor, *m_hospital, *m_reporter, *m_reviewer;
    QLineEdit *m_patientName, *m_filmNumber, *m_examDate, *m_reportDate, *m_reviewDate;
    QPlainTextEdit *m_findings, *m_diagnosis, *m_advice;
    QPushButton* m_printA4 = nullptr;
    QHash<int, QRadioButton*> m_options;
    PagedList* m_caseList = nullptr;
    std::shared_ptr<CaseListRows> m_rows;
    std::optional<QString> m_listCode; // the code the list was searched by; none for the full list
    codes::KeypadSearch m_keypadSearch;

    bool m_panelOpen = false;
    bool m_leaving = false; // closed to open another window, not to end the program
    bool m_activationPending = true;
    qint64 m_caseOnScreen = 0;
    qint64 m_templateOnScreen = 0;
    int m_modalityOption = 1; // the modality option chosen last
    // Recalled cases: the report as it was before the first of them, and what the last one showed.
    std::optional<Report> m_beforeRecall;
    std::optional<Report> m_recalled;
    Report m_unchanged; // the report as last loaded, stored, modified, recalled or emptied
    // What the draft in the table holds, as compared for a change (the report and the template table), once saved.
    struct DraftShown {
        Report report;
        QString templateTable;
        friend bool operator==(const DraftShown&, const DraftShown&) = default;
    };
    std::optional<DraftShown> m_draft;
    bool m_draftMayExist = false; // a save was tried, so a row of this window's may be in the table
    bool m_draftOffered = false;  // the draft left from before has been offered (or there was none)
    QTimer* m_draftTimer = nullptr;
    QString m_loadError;
};

// Registers the program's windows with the navigation and loads the main window (start-up).
// Answers the main window, or nullptr when start-up failed (the reason is in startupError()).
MainWindow* startProgram();
QString startupError();

} // namespace rs::workspace
