#include "cases/case_actions.h"

#include "audit/audit_log.h"
#include "cases/case_records.h"
#include "common/app_state.h"
#include "common/clock.h"
#include "common/report_view.h"
#include "dicom/dicom_records.h"
#include "dicom/outbox_sender.h"
#include "dicom/printed_page.h"
#include "print/report_printer.h"
#include "schema/schema.h"
#include "store/database.h"
#include "store/db_error.h"
#include "widgets/message_box.h"

namespace rs::cases {

using namespace rs::store;

namespace {

const QString RequiredMessage = QStringLiteral("姓名、影像名称、部位不能为空！");
const QString StoredMessage = QStringLiteral("存储完毕！");
const QString ChangedElsewhereMessage =
    QStringLiteral("病例没有修改！该病例在调出之后已被别人修改过（可能是在另一台工作站上）。为了不覆盖别人的修改，"
                   "这次的修改没有保存，屏幕上的内容都还在。请重新调出该病例，核对之后再决定如何修改。");

// A new case also keeps the worklist entry its report was filled from.
WriteContext storeContext(const ReportView& view) {
    WriteContext context = loggedInWriteContext();
    context.worklistStudy = view.worklistStudy();
    return context;
}

bool requiredFieldsPresent(ReportView& view, const Report& report) {
    if (report.name.isEmpty() || report.bodyPart.isEmpty() || report.templateName.isEmpty()) {
        MessageBox::information(view.window(), RequiredMessage);
        return false;
    }
    return true;
}

void reloadList(ReportView& view) {
    try {
        view.reloadCaseList();
    } catch (const DbError& e) {
        MessageBox::warning(view.window(), adminlog::Failure::CaseListNotReloaded,
                            QStringLiteral("病例列表未能刷新：%1").arg(e.userMessage()));
    }
}

bool isStoredCase(ReportView& view, const Report& report) {
    return view.caseOnScreen() != 0 && report.number == QString::number(view.caseOnScreen());
}

// Modify and delete act only on the case on screen: recalled from the list, or just stored.
bool caseIsOnScreen(ReportView& view, const Report& report, const QString& action) {
    if (isStoredCase(view, report))
        return true;
    MessageBox::warning(
        view.window(),
        QStringLiteral("屏幕上的编号“%1”不是从病例列表调出的病例，无法%2。请先在病例列表中点击要%2的病例。")
            .arg(report.number, action));
    return false;
}

// After a store or a modify: the list is read anew and the case is the one on screen, under its number.
void showStoredCase(ReportView& view, Report report, qint64 id, const QString& number) {
    reloadList(view);
    report.number = number;
    view.showReport(report);
    view.setCaseOnScreen(id);
    view.markUnchanged();
}

// The trail records every print: which case, or the number an unstored report printed, the paper and where the
// page went. The page is out already: a trail that cannot be written is said on the log and stops nothing.
void recordPrint(const QString& number, bool storedCase, print::Paper paper, const QString& where) {
    try {
        appendAudit(
            OpenDatabase(), loggedInWriteContext(),
            {audit::Print, schema::CaseTable, number.toLongLong(), std::nullopt,
             jsonObject(
                 {{QStringLiteral("编号"), number},
                  {QStringLiteral("已存储的病例"), storedCase ? QStringLiteral("是") : QStringLiteral("否")},
                  {QStringLiteral("纸张"), paper == print::Paper::A4 ? QStringLiteral("A4") : QStringLiteral("B5")},
                  {QStringLiteral("输出"), where}})});
    } catch (const DbError& e) {
        qWarning("A print is not in the audit trail (database error %d, code %d)", int(e.kind()), e.code());
    }
}

} // namespace

bool StoreCase(ReportView& view, const Report& typed, const WriteContext& context, std::optional<qint64> reservedId) {
    const Report report = withCasePlaceholders(typed, todayText());
    view.showReport(report);
    qint64 id = 0;
    try {
        id = insertCase(OpenDatabase(), context, report, reservedId);
    } catch (const DbError& e) {
        MessageBox::warning(
            view.window(), adminlog::Failure::CaseNotStored,
            QStringLiteral("病例没有存储！%1\n屏幕上的报告内容都已保留，问题解决后可再次存储。").arg(e.userMessage()));
        return false;
    }
    // The case's own number takes the place of the one on screen, and the message names it when they differ: on
    // a server another workstation may have taken the number shown; a report written from a template shows the
    // template's number, and one stored before shows that earlier case's number.
    const QString number = QString::number(id);
    if (report.number != number)
        MessageBox::information(view.window(), StoredMessage + QStringLiteral("\n该病例的编号是 %1。").arg(number));
    else
        MessageBox::information(view.window(), StoredMessage);
    showStoredCase(view, report, id, number);
    return true;
}

void askAndStoreCase(ReportView& view) {
    // The report is read once; the questions are modal, so it is still what the window shows when it is written.
    const Report report = view.report();
    if (!requiredFieldsPresent(view, report))
        return;
    if (!MessageBox::question(view.window(), QStringLiteral("真的要存储该病例吗？！")))
        return;
    StoreCase(view, report, storeContext(view));
}

void modifyCase(ReportView& view) {
    const Report typed = view.report();
    if (!requiredFieldsPresent(view, typed))
        return;
    if (!MessageBox::question(view.window(), QStringLiteral("真的要修改该病例吗？！")))
        return;
    if (!caseIsOnScreen(view, typed, QStringLiteral("修改")))
        return;
    const qint64 id = view.caseOnScreen();
    const Report report = withCasePlaceholders(typed, todayText());
    view.showReport(report);
    WriteResult result = WriteResult::Done;
    WriteContext context = loggedInWriteContext();
    // A report that went to the PACS before goes again as its correction, made of the page as it now prints.
    bool correction = false;
    try {
        correction = dicom::currentSettings().pacsOn() && dicom::caseHasReportObject(OpenDatabase(), id);
        if (correction)
            context.printedPdf = dicom::pageForPacs(printedFields(report), print::Paper::A4);
        // The case is written back only while it still holds what this workstation read (optimistic lock).
        result = updateCase(OpenDatabase(), context, id, report);
    } catch (const DbError& e) {
        MessageBox::warning(view.window(), adminlog::Failure::CaseNotModified,
                            QStringLiteral("病例没有修改！%1").arg(e.userMessage()));
        return;
    }
    if (result != WriteResult::Done) {
        MessageBox::warning(view.window(), adminlog::Failure::CaseNotModified,
                            notWrittenMessage(result, QStringLiteral("病例没有修改！"), ChangedElsewhereMessage));
        return;
    }
    MessageBox::information(view.window(), StoredMessage);
    showStoredCase(view, report, id, report.number);
    if (correction && dicom::OutboxSender::instance())
        dicom::OutboxSender::instance()->kick();
}

void deleteCase(ReportView& view) {
    if (!MessageBox::destructiveQuestion(view.window(), QStringLiteral("真的要删除吗？！")))
        return;
    Report report = view.report();
    if (report.number.isEmpty())
        return;
    if (!caseIsOnScreen(view, report, QStringLiteral("删除")))
        return;
    try {
        deleteCaseRow(OpenDatabase(), loggedInWriteContext(), view.caseOnScreen());
    } catch (const DbError& e) {
        MessageBox::warning(view.window(), adminlog::Failure::CaseNotDeleted,
                            QStringLiteral("病例没有删除！%1").arg(e.userMessage()));
        return;
    }
    // The hospital, the clinical doctor and the review date stay for the next report.
    for (Field f : {Field::Modality, Field::BodyPart, Field::TemplateName, Field::Number, Field::Name, Field::Sex,
                    Field::Age, Field::FilmNumber, Field::ExamDate, Field::ReportDate, Field::Reporter, Field::Reviewer,
                    Field::Findings, Field::Advice, Field::Diagnosis})
        report[f].clear();
    view.showReport(report);
    view.setCaseOnScreen(0);
    view.markUnchanged();
    reloadList(view);
}

void printReport(ReportView& view, print::Paper paper) {
    Report report = view.report();
    if (!requiredFieldsPresent(view, report))
        return;
    if (!MessageBox::question(view.window(), QStringLiteral("真的要打印吗？！")))
        return;
    // The paper carries the number of the case: a report that is not a stored case prints the number it will
    // get, not the number on screen (after a template is chosen, that is the template's). On a server several
    // workstations store cases at once: the number is taken now, and the case stored after printing gets it; a
    // number whose case is not stored in the end stays unused. The embedded engine has one workstation, whose next
    // number stays until it stores. A recalled case with changes is stored after printing as a new case: it prints
    // that case's number, never the one it was recalled under.
    std::optional<qint64> reserved;
    if (!isStoredCase(view, report) || view.hasUnstoredChanges()) {
        std::optional<qint64> next;
        try {
            DbConnection& db = OpenDatabase();
            reserved = db.reserveId(schema::CaseTable);
            next = reserved ? reserved : db.nextId(schema::CaseTable).value_or(1);
        } catch (const DbError&) {
            // Printing does not need the database; storing afterwards will say what is wrong.
        }
        if (next) {
            report.number = QString::number(*next);
            view.showReport(report);
        }
    }
    // A stored case printed again as it was recalled or stored holds nothing to store.
    const bool stored = isStoredCase(view, report);
    const bool nothingToStore = stored && !view.hasUnstoredChanges();
    QString where;
    if (!print::printReportInteractive(view.window(), printedFields(report), paper, &where))
        return;
    recordPrint(report.number, stored, paper, where);
    if (nothingToStore)
        return;
    // The case stored now takes the printed page to the PACS.
    WriteContext context = storeContext(view);
    context.printedPdf = dicom::pageForPacs(printedFields(report), paper);
    if (MessageBox::question(view.window(), QStringLiteral("打印完毕，是否要存储该病例？！")) &&
        StoreCase(view, report, context, reserved) && dicom::OutboxSender::instance())
        dicom::OutboxSender::instance()->kick();
}

} // namespace rs::cases
