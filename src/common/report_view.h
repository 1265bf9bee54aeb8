#pragma once

#include "common/report.h"
#include "common/write_context.h"

#include <QStringList>
#include <optional>

class QWidget;

namespace rs {

// The main window as the case and template handlers see it: they read the report once, work on the value, and
// hand the window the result once.
class ReportView {
public:
    virtual ~ReportView() = default;
    virtual Report report() const = 0;
    // Shows the report. Only fields whose text differs are written, so an unchanged editor keeps its cursor.
    virtual void showReport(const Report& report) = 0;
    // Whether the report has changes that are not stored: typed since it was loaded, stored, modified, recalled or
    // emptied. markUnchanged() makes the report on screen the one that counts as stored.
    virtual bool hasUnstoredChanges() const = 0;
    virtual void markUnchanged() = 0;
    // Replaces a list's entries and empties its text (body parts, template names).
    virtual void setEntries(Field field, const QStringList& entries) = 0;
    // Reloads the case list from the whole case table.
    virtual void reloadCaseList() = 0;
    // The case on screen that modify and delete may act on: recalled from the list or just stored.
    virtual qint64 caseOnScreen() const = 0;
    virtual void setCaseOnScreen(qint64 id) = 0;
    // The template chosen in the template list of the current table.
    virtual qint64 templateOnScreen() const = 0;
    virtual void setTemplateOnScreen(qint64 id) = 0;
    virtual QWidget* window() = 0;

    // The worklist entry the report on screen was filled from, or none: a store takes it along in its WriteContext
    // (keptStudyFor() keeps it only while the report still shows the entry's patient).
    const std::optional<WorklistStudy>& worklistStudy() const { return m_worklistStudy; }
    void setWorklistStudy(std::optional<WorklistStudy> study) { m_worklistStudy = std::move(study); }

private:
    std::optional<WorklistStudy> m_worklistStudy;
};

} // namespace rs
