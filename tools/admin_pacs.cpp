/*
 * Implements the pacs subcommands. pacsSend checks the DICOM settings, queues a PDF report object
 * for the case when the case has none, then sends what is due for that case. pacsOutbox prints the
 * outbox rows and counts those not yet sent. Both turn a DbError into one "错误：" line on err with
 * status 1, through fail.
 */
#include "admin_pacs.h"

#include "cases/case_records.h"
#include "dicom/dicom_records.h"
#include "dicom/printed_page.h"
#include "store/db_error.h"

namespace rs::admin {

namespace {
// Returns 1 so that callers can write "return fail(...)" as their exit status.
int fail(QTextStream& err, const QString& message) {
    err << "错误：" << message << "\n";
    return 1;
}

// Text that does not parse as an ISO time with milliseconds is printed as it stands, so an empty
// time stays empty.
QString localTime(const QString& utc) {
    const QDateTime t = QDateTime::fromString(utc, Qt::ISODateWithMs);
    return t.isValid() ? t.toLocalTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")) : utc;
}
} // namespace

int pacsSend(store::DbConnection& db, qint64 caseId, QTextStream& out, QTextStream& err) {
    const dicom::DicomSettings& settings = dicom::currentSettings();
    if (!settings.problems.isEmpty())
        return fail(err, settings.problemText());
    if (!settings.pacsOn())
        return fail(err,
                    QStringLiteral("设置文件的 [dicom] 中没有 PACS（pacs_ae、pacs_host、pacs_port），报告无处发送。"));
    try {
        // The case counts as already sent when makeDueNow answers 0 and a report object exists.
        // Nothing is queued or sent then, and the status is 0.
        if (dicom::makeDueNow(db, caseId) == 0 && dicom::caseHasReportObject(db, caseId)) {
            out << "病例 " << caseId << " 的报告已经发送到 PACS，没有再发。修改病例后，更正的报告会自动发送。\n";
            return 0;
        }
        // A new report object is built only when the case has none. This reads the stored case and
        // renders an A4 PDF, so a case already in the outbox is not queued twice.
        if (!dicom::caseHasReportObject(db, caseId)) {
            const std::optional<Report> report = cases::readCase(db, caseId);
            if (!report)
                return fail(err, QStringLiteral("没有编号为 %1 的病例。").arg(caseId));
            const QByteArray pdf = dicom::reportPdf(cases::printedFields(*report), print::Paper::A4);
            if (pdf.isEmpty())
                return fail(err, QStringLiteral("病例 %1 的报告 PDF 没有生成。").arg(caseId));
            const qint64 row = dicom::queueReport(db, caseId, *report, pdf);
            out << "病例 " << caseId << " 的报告已放入发送队列（第 " << row << " 项）。\n";
        }
        QString error;
        // Sends only this case's due rows. Any error text makes the command fail with status 1,
        // whatever count came back.
        const int sent = dicom::sendDueNow(db, WriteContext::atThisWorkstation(), settings, dicom::workstationName(),
                                           caseId, &error);
        if (!error.isEmpty())
            return fail(err, QStringLiteral("病例 %1 的报告没有发送成功，仍在发送队列中，程序会稍后再发：%2")
                                 .arg(caseId)
                                 .arg(error));
        // A count of 0 with no error is not a failure: status 0.
        if (sent == 0) {
            // Another workstation is sending it at this moment, or it waits for its pause.
            out << "病例 " << caseId << " 没有现在就能发送的报告（可能另一台工作站正在发送）。\n";
            return 0;
        }
        out << "已发送到 PACS：病例 " << caseId << " 的 " << sent << " 份报告。\n";
    } catch (const store::DbError& e) {
        return fail(err, e.userMessage());
    }
    return 0;
}

// all=false asks outboxRows to leave out rows that were already sent.
int pacsOutbox(store::DbConnection& db, bool all, QTextStream& out, QTextStream& err) {
    try {
        const QList<dicom::OutboxRow> rows = dicom::outboxRows(db, !all);
        int waiting = 0;
        for (const dicom::OutboxRow& row : rows) {
            // The state is compared with its display text. Every other state counts toward the
            // waiting total.
            const bool sent = row.state == QStringLiteral("已发送");
            waiting += sent ? 0 : 1;
            out << "第 " << row.id << " 项  病例 " << row.caseId << "  第 " << row.instanceNumber << " 份  "
                << row.state;
            // Sent rows show their send time. The others show attempts and next try, both in local
            // time.
            if (sent)
                out << "（" << localTime(row.sent) << "）";
            else
                out << "  已试 " << row.attempts << " 次  下次 " << localTime(row.nextTry);
            if (!row.claimedBy.isEmpty())
                out << "  正由 " << row.claimedBy << " 发送";
            out << "\n";
            if (!row.reason.isEmpty())
                out << "    原因：" << row.reason << "\n";
        }
        out << "等待发送：" << waiting << " 份。\n";
    } catch (const store::DbError& e) {
        return fail(err, e.userMessage());
    }
    return 0;
}

} // namespace rs::admin
