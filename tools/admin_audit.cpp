/*
 * Implements the admin tool's audit-trail commands: building an event filter, printing a case's
 * versions, listing events, exporting them to CSV, verifying the hash chain against a written-down
 * anchor, repairing a server's chain head, and restoring a deleted case. auditCommand parses the
 * filter options first. It then opens the database with openForWriting and dispatches on the
 * subcommand word. Each worker writes readable text to `out` and problems to `err`, and returns
 * the exit status. The anonymous helpers format times, users, CSV fields and event details, and
 * are shared by the list, history and export output.
 */
#include "admin_audit.h"

#include "admin_support.h"
#include "cases/case_records.h"
#include "common/safe_file.h"
#include "schema/schema.h"
#include "store/db_error.h"

#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QTimeZone>
#include <stdexcept>

namespace rs::admin {

using namespace rs::store;

namespace {

// A date or time of the command line as the trail writes its times (UTC); endOfDay: the first moment after that day.
QString utcBound(const QString& text, bool endOfDay) {
    // An empty option gives an empty bound; export treats an empty since or until as missing, so
    // it requires both.
    if (text.isEmpty())
        return {};
    const QDate date = QDate::fromString(text, Qt::ISODate);
    if (date.isValid()) {
        // A bare date means local midnight, and for `until` the midnight that starts the next day.
        // For example, an `until` of day D in a UTC+8 zone becomes 16:00 UTC on day D.
        const QDateTime start(endOfDay ? date.addDays(1) : date, QTime(0, 0), QTimeZone::systemTimeZone());
        return start.toUTC().toString(Qt::ISODateWithMs);
    }
    // Anything that is not a plain date must parse as an ISO date-time, with or without
    // milliseconds. A time without an offset is read by Qt as local time before toUTC converts it.
    const QDateTime time = QDateTime::fromString(text, Qt::ISODateWithMs);
    if (!time.isValid())
        throw std::invalid_argument(
            QStringLiteral("日期写得不对：%1（请写成 2026-12-01，或 2026-12-01T08:30:00）").arg(text).toStdString());
    return time.toUTC().toString(Qt::ISODateWithMs);
}

// The time of a row in the workstation's own local time, with its offset, for people.
QString localTime(const AuditRow& row) {
    // The stored UTC time is rendered with the offset recorded on the row, not this machine's
    // zone. That offset is then appended, so the reader sees which local time it is.
    return auditLocalTime(row.time, row.utcOffset) + u' ' + row.utcOffset;
}

// A field is quoted only when it holds a comma, quote, CR or LF, and inner quotes are doubled. For
// example, a"b becomes "a""b", while plain text passes through unchanged.
QString csvField(const QString& text) {
    if (!text.contains(u',') && !text.contains(u'"') && !text.contains(u'\n') && !text.contains(u'\r'))
        return text;
    QString quoted = text;
    quoted.replace(u'"', QStringLiteral("\"\""));
    return u'"' + quoted + u'"';
}

// These labels are printed by showCaseHistory. Entry i pairs with ReportFieldOrder[i], so both
// arrays must keep the same length and order.
const QStringList ReportFieldNames{
    QStringLiteral("姓名"),     QStringLiteral("性别"),     QStringLiteral("年龄"),     QStringLiteral("片号"),
    QStringLiteral("检查日期"), QStringLiteral("报告日期"), QStringLiteral("审核日期"), QStringLiteral("报告医师"),
    QStringLiteral("审核医师"), QStringLiteral("医院"),     QStringLiteral("名称"),     QStringLiteral("部位"),
    QStringLiteral("表现"),     QStringLiteral("诊断"),     QStringLiteral("建议"),     QStringLiteral("影像分类")};
const Field ReportFieldOrder[] = {Field::Name,     Field::Sex,        Field::Age,          Field::FilmNumber,
                                  Field::ExamDate, Field::ReportDate, Field::ReviewDate,   Field::Reporter,
                                  Field::Reviewer, Field::Hospital,   Field::TemplateName, Field::BodyPart,
                                  Field::Findings, Field::Diagnosis,  Field::Advice,       Field::Modality};

// Falls back to the operating-system user, in a bracketed note, when the row names no program
// user.
QString who(const AuditRow& row) {
    return row.programUser.isEmpty() ? QStringLiteral("（系统用户 %1）").arg(row.systemUser) : row.programUser;
}

// What an event that left the case as it was recorded about itself ("  纸张：A4  输出：PDF 文件 …").
QString eventDetails(const AuditRow& row) {
    QString text;
    if (row.after) {
        // Invalid or non-object JSON yields an empty object, so nothing is added. Only
        // string-valued keys other than 编号 are shown; numbers, arrays and objects are skipped.
        const QJsonObject what = QJsonDocument::fromJson(row.after->toUtf8()).object();
        for (auto it = what.begin(); it != what.end(); ++it)
            if (it.key() != QStringLiteral("编号") && it.value().isString())
                text += QStringLiteral("  %1：%2").arg(it.key(), it.value().toString());
    }
    if (!row.reason.isEmpty())
        text += QStringLiteral("  原因：") + row.reason;
    return text;
}

} // namespace

// An unknown action is rejected before anything is built, and the message lists every accepted
// action. The user name is copied as given.
AuditFilter auditFilter(const QString& since, const QString& until, const QString& user, const QString& action) {
    if (!action.isEmpty() && !audit::actions().contains(action))
        throw std::invalid_argument(QStringLiteral("没有这个动作：%1（可以是 %2）")
                                        .arg(action, audit::actions().join(QStringLiteral("、")))
                                        .toStdString());
    AuditFilter filter;
    filter.since = utcBound(since, false);
    filter.until = utcBound(until, true);
    filter.programUser = user;
    filter.action = action;
    return filter;
}

int showCaseHistory(DbConnection& db, qint64 id, QTextStream& out, QTextStream& err) {
    const std::vector<cases::CaseVersion> versions = cases::caseHistory(db, id);
    if (versions.empty()) {
        err << "审计记录中没有病例 " << id << " 的版本（它不存在，或者存储于审计记录开始之前且此后没有改动）。\n";
        return 1;
    }
    // Stays null until the first stored version, so that version prints all sixteen fields. Later
    // versions print only the fields that differ. It points into `versions`, which outlives the
    // loop.
    const Report* previous = nullptr;
    for (const cases::CaseVersion& v : versions) {
        // Event-only entries do not update `previous`, so the version printed after a print or a
        // send is still compared with the last stored content.
        if (v.onlyEvent) {
            // A print or a send: an event about the case, which stays as the version before it left it.
            out << localTime(v.event) << "  " << audit::actionText(v.event.action) << "  " << who(v.event)
                << "  工作站 " << v.event.workstation << eventDetails(v.event) << "\n";
            continue;
        }
        // Content stored before the trail began has no recorded who, when or where. Only a note is
        // printed in place of the event line.
        if (v.beforeEvent) {
            out << "（审计记录开始之前存储的内容，随下一次改动记下）\n";
        } else {
            out << localTime(v.event) << "  " << audit::actionText(v.event.action) << "  " << who(v.event)
                << "  工作站 " << v.event.workstation;
            if (!v.event.reason.isEmpty())
                out << "  原因：" << v.event.reason;
            out << "\n";
        }
        for (qsizetype i = 0; i < ReportFieldNames.size(); ++i) {
            const Field f = ReportFieldOrder[i];
            // Unchanged fields are skipped, so each later version shows only what that change
            // altered.
            if (previous && (*previous)[f] == v.report[f])
                continue;
            QString value = v.report[f];
            // Continuation lines of a multi-line value are indented under its label.
            value.replace(u'\n', QStringLiteral("\n      "));
            out << "    " << ReportFieldNames[i] << "：" << value << "\n";
        }
        previous = &v.report;
    }
    return 0;
}

// forEachAuditRow passes each matching row to the callback in turn. The count is gathered along
// the way and printed at the end, and the result is 0 even when no row matches.
int listAudit(DbConnection& db, const AuditFilter& filter, QTextStream& out) {
    qint64 n = 0;
    forEachAuditRow(db, filter, [&](const AuditRow& row) {
        out << row.id << "  " << localTime(row) << "  " << audit::actionText(row.action) << "（" << row.action << "）  "
            << who(row) << "  工作站 " << row.workstation;
        // The table, and the record id when there is one, appear only for events tied to a record.
        if (!row.table.isEmpty())
            out << "  " << row.table << (row.recordId ? QStringLiteral(" %1").arg(*row.recordId) : QString());
        if (!row.reason.isEmpty())
            out << "  原因：" << row.reason;
        out << "\n";
        ++n;
    });
    out << "共 " << n << " 条记录。\n";
    return 0;
}

// The existing path is checked first. The whole CSV is then built in memory and written in one
// call with owner-only access, so a failure while reading rows leaves no partial file.
int exportAudit(DbConnection& db, const AuditFilter& filter, const QString& file, QTextStream& out, QTextStream& err) {
    // The trail holds patient data: the file is for its owner only, as a backup is.
    if (const QString problem = notRegularFileProblem(QFileInfo(file).absoluteFilePath()); !problem.isEmpty()) {
        err << "错误：无法写入文件：" << problem << "\n";
        return 1;
    }
    QByteArray csv("\xEF\xBB\xBF");
    // The header is "id" followed by schema::auditColumns(). The field list below must follow the
    // same column order, because the header and the values are joined independently. Lines end in
    // CRLF.
    QStringList header{QStringLiteral("id")};
    header += schema::auditColumns();
    csv += (header.join(u',') + QStringLiteral("\r\n")).toUtf8();
    qint64 n = 0;
    forEachAuditRow(db, filter, [&](const AuditRow& row) {
        const QStringList fields{QString::number(row.id),
                                 row.time,
                                 row.utcOffset,
                                 row.workstation,
                                 row.systemUser,
                                 row.programUser,
                                 row.action,
                                 row.table,
                                 row.recordId ? QString::number(*row.recordId) : QString(),
                                 row.before.value_or(QString()),
                                 row.after.value_or(QString()),
                                 row.reason,
                                 row.previousHash,
                                 row.hash};
        QStringList line;
        for (const QString& f : fields)
            line << csvField(f);
        csv += (line.join(u',') + QStringLiteral("\r\n")).toUtf8();
        ++n;
    });
    // Nothing touches the disk until every row has been read and formatted.
    if (const QString problem = writeFileSafely(file, csv, FileAccess::OwnerOnly); !problem.isEmpty()) {
        err << "错误：" << problem << "\n";
        return 1;
    }
    out << "已导出 " << n << " 条审计记录到：" << QFileInfo(file).absoluteFilePath() << "\n";
    return 0;
}

int verifyAudit(DbConnection& db, const std::optional<QString>& expect, QTextStream& out, QTextStream& err) {
    // A value of -1 means no anchor was given. The regex caps the count at 18 digits, so
    // toLongLong cannot overflow qint64. The hash is lowercased before comparison.
    qint64 expectedRows = -1;
    QString expectedHead;
    if (expect) {
        static const QRegularExpression anchor(QStringLiteral("^([0-9]{1,18}):([0-9a-fA-F]{64})$"));
        const QRegularExpressionMatch m = anchor.match(*expect);
        if (!m.hasMatch())
            throw std::invalid_argument(
                QStringLiteral("--expect 写得不对：“%1”（请写成 记录数:链头哈希，例如 1200:3f5a…，共 64 位十六进制）")
                    .arg(*expect)
                    .toStdString());
        expectedRows = m.captured(1).toLongLong();
        expectedHead = m.captured(2).toLower();
    }
    // The whole chain is recomputed first. A broken chain fails whether or not an anchor was
    // given, and the message reports how many rows before the break are sound.
    const ChainCheck check = verifyAuditChain(db);
    if (!check.intact) {
        err << "审计记录的链条断了：" << check.problem << "\n"
            << "（此前的 " << check.anchor.rows << " 条记录完好。）\n";
        return 1;
    }
    out << "审计记录完好：" << check.anchor.rows << " 条，链头哈希 " << check.anchor.head << "\n"
        << "记下“" << check.anchor.text() << "”，以后可用 audit verify --expect " << check.anchor.text() << " 核对。\n";
    if (expectedRows < 0)
        return 0;
    // Fewer rows than anchored means rows at the tail are gone. The anchored row then cannot be
    // looked up, so this is checked before its hash.
    if (check.anchor.rows < expectedRows) {
        err << "审计记录比记下的少：现在 " << check.anchor.rows << " 条，记下的是 " << expectedRows
            << " 条。最新的记录被删掉了。\n";
        return 1;
    }
    // The row that was the head when the anchor was written down must still carry that hash.
    const QString anchored = expectedRows == 0 ? AuditGenesisHash : auditHashAt(db, expectedRows);
    if (anchored != expectedHead) {
        err << "审计记录与记下的不符：第 " << expectedRows << " 条记录的哈希是 " << anchored << "，记下的是 "
            << expectedHead << "。审计记录被改写过。\n";
        return 1;
    }
    out << "与记下的 " << expectedRows << " 条记录相符";
    // A longer trail than anchored is accepted: the difference is reported as rows added since the
    // anchor was noted.
    if (check.anchor.rows > expectedRows)
        out << "，此后又添加了 " << check.anchor.rows - expectedRows << " 条";
    out << "。\n";
    return 0;
}

// The order is server only, then owner permission, then whether the head is wrong at all, then the
// repair. The NoPermission catch covers a write refused despite the earlier check; any other
// DbError propagates.
int repairAuditHeadCommand(DbConnection& db, QTextStream& out, QTextStream& err) {
    if (db.engine() != Engine::PostgreSql) {
        err << "错误：repair-head 只用于数据库服务器上的数据库：加密数据库文件的审计记录没有单独的链头。\n";
        return 1;
    }
    if (!mayRepairAuditHead(db)) {
        err << "错误：只有数据表的所有者能修复审计链头。请用所有者登录的设置文件运行 "
               "reportstation-admin audit repair-head。\n";
        return 1;
    }
    const QString problem = auditHeadProblem(db);
    if (problem.isEmpty()) {
        out << "审计链头完好，指向最后一条审计记录，不需要修复。\n";
        return 0;
    }
    try {
        const AuditRow row = repairAuditHead(db, WriteContext::atThisWorkstation());
        // `row` is the repair's own audit record, and the number printed for the last row is its
        // id minus one.
        out << "审计链头已修复：" << problem << "\n现在它指向最后一条审计记录（编号 " << row.id - 1
            << "）；修复已记入审计记录（编号 " << row.id << "）。\n";
    } catch (const DbError& e) {
        if (e.kind() != DbErrorKind::NoPermission)
            throw;
        err << "错误：只有数据表的所有者能修复审计链头。请用所有者登录的设置文件运行 "
               "reportstation-admin audit repair-head。\n";
        return 1;
    }
    return 0;
}

// The reason travels in the write context. Only RestoreRefused becomes a message and status 1;
// other exceptions propagate to the caller.
int restoreDeletedCase(DbConnection& db, qint64 id, const QString& reason, QTextStream& out, QTextStream& err) {
    try {
        cases::restoreCase(db, WriteContext::atThisWorkstation().withReason(reason), id);
    } catch (const cases::RestoreRefused& e) {
        err << "错误：" << QString::fromUtf8(e.what()) << "\n";
        return 1;
    }
    out << "已恢复病例 " << id << "。\n";
    return 0;
}

int auditCommand(const store::StoreSettings& settings, const QString& what, const QCommandLineParser& options,
                 QTextStream& out, QTextStream& err) {
    // The filter is parsed for every subcommand, including verify and repair-head, which do not
    // use it, so a malformed --since or --action fails those too.
    store::AuditFilter filter;
    try {
        filter = auditFilter(options.value(QStringLiteral("since")), options.value(QStringLiteral("until")),
                             options.value(QStringLiteral("user")), options.value(QStringLiteral("action")));
    } catch (const std::invalid_argument& e) {
        usageError(QString::fromUtf8(e.what()));
    }
    if (what == QLatin1String("list")) {
        auto db = openForWriting(settings, out);
        return listAudit(*db, filter, out);
    }
    if (what == QLatin1String("export")) {
        const QString file = options.value(QStringLiteral("out"));
        // Export checks the converted bounds, so both --since and --until must be given as well as
        // --out.
        if (file.isEmpty() || filter.since.isEmpty() || filter.until.isEmpty())
            usageError(QStringLiteral("用法：audit export --since 日期 --until 日期 --out 文件.csv"));
        auto db = openForWriting(settings, out);
        return exportAudit(*db, filter, file, out, err);
    }
    if (what == QLatin1String("verify")) {
        auto db = openForWriting(settings, out);
        // Only a malformed --expect reaches this catch and is reported as a usage mistake. Chain
        // failures come back as status 1.
        try {
            return verifyAudit(*db,
                               options.isSet(QStringLiteral("expect"))
                                   ? std::optional<QString>(options.value(QStringLiteral("expect")))
                                   : std::nullopt,
                               out, err);
        } catch (const std::invalid_argument& e) {
            usageError(QString::fromUtf8(e.what()));
        }
    }
    if (what == QLatin1String("repair-head")) {
        auto db = openForWriting(settings, out);
        return repairAuditHeadCommand(*db, out, err);
    }
    // Reached for any unrecognised subcommand word.
    usageError(QStringLiteral("用法：audit list|export|verify|repair-head"));
}

} // namespace rs::admin
