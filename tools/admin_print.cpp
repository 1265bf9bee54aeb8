/*
 * Implements the print command. It checks the case number, paper and output path, reads the stored
 * case and renders its printed fields to a PDF at the target's absolute path. It adds an audit
 * record only after the render succeeds, so a failed render leaves no print entry in the trail.
 */
#include "admin_print.h"

#include "admin_support.h"
#include "audit/audit_log.h"
#include "cases/case_records.h"
#include "print/report_render.h"
#include "schema/schema.h"

#include <QFileInfo>

namespace rs::admin {

using namespace rs::store;

int cmdPrint(const StoreSettings& s, const QCommandLineParser& options, QTextStream& out, QTextStream& err) {
    bool idOk = false;
    const qint64 id = options.value(QStringLiteral("case")).toLongLong(&idOk);
    const QString paper = options.value(QStringLiteral("paper")).toLower();
    const QString target = options.value(QStringLiteral("out"));
    // All three options are checked before any database is opened. Paper is lowered first, so "A4"
    // and "b5" are both accepted.
    if (!idOk || (paper != QLatin1String("a4") && paper != QLatin1String("b5")) || target.isEmpty())
        usageError(QStringLiteral("用法：print --case 编号 --paper a4|b5 --out 文件.pdf"));
    // Opened for writing because the audit record is written through this connection.
    auto db = openForWriting(s, out);
    const std::optional<Report> stored = rs::cases::readCase(*db, id);
    if (!stored)
        return fail(err, QStringLiteral("没有编号为 %1 的病例。").arg(id));
    // The clinical doctor is not stored with the case, so it prints empty.
    const auto result = print::printReportToPdf(QFileInfo(target).absoluteFilePath(), rs::cases::printedFields(*stored),
                                                paper == QLatin1String("a4") ? print::Paper::A4 : print::Paper::B5);
    if (!result.ok)
        return fail(err, result.error);
    // The record ties the Print action to the case row by id. Its details hold the paper in upper
    // case and the absolute output path.
    appendAudit(
        *db, WriteContext::atThisWorkstation(),
        {audit::Print, schema::CaseTable, id, std::nullopt,
         jsonObject({{QStringLiteral("编号"), QString::number(id)},
                     {QStringLiteral("已存储的病例"), QStringLiteral("是")},
                     {QStringLiteral("纸张"), paper.toUpper()},
                     {QStringLiteral("输出"), QStringLiteral("PDF 文件 ") + QFileInfo(target).absoluteFilePath()}})});
    out << "已输出：" << QFileInfo(target).absoluteFilePath() << "（" << result.pages << "页）\n";
    return 0;
}

} // namespace rs::admin
