/*
 * Carries out the add, modify and delete template buttons on the report view. Each one checks the
 * typed report, asks for confirmation where the code does so, writes through template_records with
 * the logged-in write context, and reports the outcome in a message box. Modify and delete act on
 * the id in view.templateOnScreen(), not on the number shown; zero means no template is chosen. A
 * failed write stops the action with a warning, while a failed list refresh afterwards is passed
 * over because the write has already happened.
 */
#include "templates/template_actions.h"

#include "templates/template_records.h"

#include "common/app_state.h"
#include "common/report_view.h"
#include "schema/schema.h"
#include "store/database.h"
#include "store/db_error.h"
#include "store/recordset.h"
#include "widgets/message_box.h"

namespace rs::templates {

using namespace rs::store;

namespace {

// Shown when either required field is empty; the same text serves add and modify.
const QString RequiredMessage = QStringLiteral("影像名称、部位不能为空！");
const QString ChangedElsewhereMessage =
    QStringLiteral("模板没有修改！该模板在选中之后已被别人修改过（可能是在另一台工作站上）。为了不覆盖别人的修改，"
                   "这次的修改没有保存，屏幕上的内容都还在。请重新选择该模板，核对之后再决定如何修改。");

// Only emptiness is checked here: a name of blanks passes, and insertTemplate trims it later.
bool requiredFieldsPresent(ReportView& view, const Report& report) {
    if (report.templateName.isEmpty() || report.bodyPart.isEmpty()) {
        MessageBox::information(view.window(), RequiredMessage);
        return false;
    }
    return true;
}

// Empty findings, diagnosis, advice and modality show "--" before the template is written.
Report showPlaceholders(ReportView& view, const Report& typed) {
    // The placeholders are put on screen first, so what the user sees matches what is written.
    const Report report = withTemplatePlaceholders(typed);
    view.showReport(report);
    return report;
}

// The body parts are read again and the name list is emptied, since no body part is chosen after
// the refill.
void refillBodyParts(ReportView& view, const QString& table) {
    view.setEntries(Field::TemplateName, {});
    view.setEntries(Field::BodyPart, bodyParts(OpenDatabase(), table));
}

// Modify and delete act only on the template chosen last from the template list of the current table, whatever
// number a print or a store has shown since.
bool templateIsOnScreen(ReportView& view, const QString& action) {
    // The number is read only for the warning text.
    const QString number = view.report().number;
    if (view.templateOnScreen() != 0)
        return true;
    MessageBox::warning(
        view.window(),
        QStringLiteral("没有选中当前模板库中的模板（编号“%1”不是所选的模板），无法%2。请先在影像名称列表中选择模板。")
            .arg(number, action));
    return false;
}

} // namespace

// Adding asks no question first; a duplicate name is allowed.
void addTemplate(ReportView& view) {
    const Report typed = view.report();
    if (!requiredFieldsPresent(view, typed))
        return;
    const Report report = showPlaceholders(view, typed);
    const QString table = appState().CurrentTemplateTable;
    try {
        // The current template table is read once, so the insert and the refreshed names use the
        // same table.
        insertTemplate(OpenDatabase(), loggedInWriteContext(), table, report);
    } catch (const DbError& e) {
        MessageBox::warning(view.window(), adminlog::Failure::TemplateNotStored,
                            QStringLiteral("模板没有存储！%1").arg(e.userMessage()));
        return;
    }
    try {
        // The name list is refreshed, then the name is put back into the report shown.
        view.setEntries(Field::TemplateName, templateNames(OpenDatabase(), table));
        Report shown = view.report();
        shown.templateName = report.templateName;
        view.showReport(shown);
    } catch (const DbError&) {
        // The template is stored; only the list could not be refreshed.
    }
    MessageBox::information(view.window(), QStringLiteral("存储完毕！"));
}

// The placeholders are written to the screen before the question, so answering No still leaves
// them shown.
void modifyTemplate(ReportView& view) {
    const Report typed = view.report();
    if (!requiredFieldsPresent(view, typed))
        return;
    const Report report = showPlaceholders(view, typed);
    if (!MessageBox::question(view.window(), QStringLiteral("真的要修改吗？！")))
        return;
    if (!templateIsOnScreen(view, QStringLiteral("修改")))
        return;
    const QString table = appState().CurrentTemplateTable;
    // Stays Done only if updateTemplate returns without throwing and reports the row written.
    WriteResult result = WriteResult::Done;
    try {
        // The template is written back only while it still holds what this workstation read (optimistic lock).
        result = updateTemplate(OpenDatabase(), loggedInWriteContext(), table, view.templateOnScreen(), report);
    } catch (const DbError& e) {
        MessageBox::warning(view.window(), adminlog::Failure::TemplateNotModified,
                            QStringLiteral("模板没有修改！%1").arg(e.userMessage()));
        return;
    }
    // Any result other than Done means nothing was written; notWrittenMessage picks the text for
    // the result, using ChangedElsewhereMessage for a template changed since it was chosen.
    if (result != WriteResult::Done) {
        MessageBox::warning(view.window(), adminlog::Failure::TemplateNotModified,
                            notWrittenMessage(result, QStringLiteral("模板没有修改！"), ChangedElsewhereMessage));
        return;
    }
    try {
        // The change may have renamed the body part, so the body parts are read again.
        refillBodyParts(view, table);
    } catch (const DbError&) {
    }
    MessageBox::information(view.window(), QStringLiteral("存储完毕！"));
}

// The question comes first; an empty number then ends the action silently.
void deleteTemplate(ReportView& view) {
    if (!MessageBox::destructiveQuestion(view.window(), QStringLiteral("真的要删除吗？！")))
        return;
    if (view.report().number.isEmpty())
        return;
    if (!templateIsOnScreen(view, QStringLiteral("删除")))
        return;
    const QString table = appState().CurrentTemplateTable;
    try {
        deleteTemplateRow(OpenDatabase(), loggedInWriteContext(), table, view.templateOnScreen());
    } catch (const DbError& e) {
        MessageBox::warning(view.window(), adminlog::Failure::TemplateNotDeleted,
                            QStringLiteral("模板没有删除！%1").arg(e.userMessage()));
        return;
    }
    // With the chosen id set to zero, a later modify or delete is refused until another template
    // is chosen.
    view.setTemplateOnScreen(0);
    Report shown = view.report();
    shown.findings.clear();
    shown.diagnosis.clear();
    shown.advice.clear();
    view.showReport(shown);
    try {
        refillBodyParts(view, table);
    } catch (const DbError&) {
    }
}

} // namespace rs::templates
