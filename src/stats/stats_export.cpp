#include "stats/stats_export.h"

#include "common/safe_file.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <xlsxwriter.h>

namespace rs::stats {

namespace {

QString cannotWrite(const QString& path, const QString& why) {
    return QStringLiteral("无法写入文件 %1：%2").arg(QDir::toNativeSeparators(path), why);
}

// A figure of tableCells() as a number: "12" → 12, "12.5%" → 0.125 (a percentage); nothing for "-" and texts.
std::optional<double> numberOf(const QString& cell, bool* isPercent) {
    *isPercent = cell.endsWith(u'%');
    bool ok = false;
    const double value = (*isPercent ? cell.chopped(1) : cell).toDouble(&ok);
    if (!ok)
        return std::nullopt;
    return *isPercent ? value / 100.0 : value;
}

} // namespace

QString writeXlsx(const StatsTable& table, const QString& path) {
    if (QString problem = notRegularFileProblem(QFileInfo(path).absoluteFilePath()); !problem.isEmpty())
        return QStringLiteral("无法写入文件：") + problem;
    // The workbook is made in a folder of its own, read back whole and then written to its place as every export
    // is: the library writes the file itself, and its file is only taken once it is complete.
    QTemporaryDir work;
    if (!work.isValid())
        return cannotWrite(path, work.errorString());
    const QString made = work.filePath(QStringLiteral("stats.xlsx"));
    const QByteArray partPath = QFile::encodeName(made);

    lxw_workbook* book = workbook_new(partPath.constData());
    if (!book)
        return cannotWrite(path, QStringLiteral("无法创建工作簿"));
    QByteArray title = tableTitle(table).toUtf8();
    lxw_doc_properties properties{};
    properties.title = title.data(); // copied by the workbook
    workbook_set_properties(book, &properties);
    lxw_worksheet* sheet = workbook_add_worksheet(book, "工作量统计");
    lxw_format* bold = workbook_add_format(book);
    format_set_bold(bold);
    lxw_format* heading = workbook_add_format(book);
    format_set_bold(heading);
    format_set_bottom(heading, LXW_BORDER_THIN);
    lxw_format* percent = workbook_add_format(book);
    format_set_num_format(percent, "0.0%");
    lxw_format* boldPercent = workbook_add_format(book);
    format_set_num_format(boldPercent, "0.0%");
    format_set_bold(boldPercent);
    // The median and the percentile in one format, as the window shows them.
    lxw_format* days = workbook_add_format(book);
    format_set_num_format(days, "0.0");
    lxw_format* boldDays = workbook_add_format(book);
    format_set_num_format(boldDays, "0.0");
    format_set_bold(boldDays);

    worksheet_write_string(sheet, 0, 0, title.constData(), bold);
    const QList<QStringList> cells = tableCells(table);
    // After the group, the cross table's cells and the count: the share, the median, the percentile and the share
    // within one day. The shares are written unrounded (the cells show them rounded, as the window does).
    const qsizetype shareColumn = 2 + table.columns.size();
    lxw_row_t row = 2;
    for (qsizetype r = 0; r < cells.size(); ++r, ++row) {
        const bool isHeading = r == 0, isTotal = r == cells.size() - 1;
        const StatsRow* figures = isHeading ? nullptr : isTotal ? &table.total : &table.rows[size_t(r - 1)];
        for (qsizetype c = 0; c < cells[r].size(); ++c) {
            const QString& cell = cells[r][c];
            bool isPercent = false;
            std::optional<double> number = isHeading || c == 0 ? std::nullopt : numberOf(cell, &isPercent);
            if (number && figures && c == shareColumn)
                number = figures->share;
            else if (number && figures && c == shareColumn + 3)
                number = figures->turnaround.withinOneDay;
            const bool isDays = c == shareColumn + 1 || c == shareColumn + 2;
            lxw_format* format = isHeading ? heading
                                 : isTotal ? (isPercent ? boldPercent
                                              : isDays  ? boldDays
                                                        : bold)
                                           : (isPercent ? percent
                                              : isDays  ? days
                                                        : nullptr);
            if (number)
                worksheet_write_number(sheet, row, lxw_col_t(c), *number, format);
            else
                worksheet_write_string(sheet, row, lxw_col_t(c), cell.toUtf8().constData(), format);
        }
    }
    ++row;
    for (const QString& note : tableNotes(table))
        worksheet_write_string(sheet, row++, 0, note.toUtf8().constData(), nullptr);
    worksheet_set_column(sheet, 0, 0, 16, nullptr);
    if (!cells.isEmpty() && cells.first().size() > 1)
        worksheet_set_column(sheet, 1, lxw_col_t(cells.first().size() - 1), 12, nullptr);
    worksheet_freeze_panes(sheet, 3, 1);

    const lxw_error error = workbook_close(book);
    if (error != LXW_NO_ERROR)
        return cannotWrite(path,
                           QStringLiteral("工作簿没有写出（临时文件夹的磁盘已满或不可写；代码 %1）").arg(int(error)));
    QFile file(made);
    if (!file.open(QIODevice::ReadOnly))
        return cannotWrite(path, file.errorString());
    const QByteArray bytes = file.readAll();
    // A ZIP file ends with the record of its directory (22 bytes, no comment): a workbook cut short has none.
    if (file.error() != QFileDevice::NoError || bytes.size() < 22 ||
        !bytes.sliced(bytes.size() - 22).startsWith("PK\x05\x06"))
        return cannotWrite(path, QStringLiteral("工作簿没有完整写出（临时文件夹的磁盘可能已满）"));
    return writeFileSafely(path, bytes, FileAccess::Shared);
}

QString writeCsv(const StatsTable& table, const QString& path) {
    return writeFileSafely(path, tableCsv(table), FileAccess::Shared);
}

QString writeText(const StatsTable& table, const QString& path) {
    return writeFileSafely(path, tableText(table).toUtf8(), FileAccess::Shared);
}

} // namespace rs::stats
