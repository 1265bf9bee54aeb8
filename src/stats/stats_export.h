#pragma once

// The statistics table written to files: a spreadsheet (XLSX: the title in the first row, a heading row, the figures
// as number cells, the shares as unrounded fractions shown as percentages, the days with one decimal) and CSV (the
// cells of tableCells()).

#include "stats/case_stats.h"

#include <QString>

namespace rs::stats {

// Writes the file whole or not at all (an existing file is replaced only once the new one is complete). Answers an
// empty text, or the message a user reads when it cannot be written.
QString writeXlsx(const StatsTable& table, const QString& path);
QString writeCsv(const StatsTable& table, const QString& path);
// tableText() as a UTF-8 file.
QString writeText(const StatsTable& table, const QString& path);

} // namespace rs::stats
