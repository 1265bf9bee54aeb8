#pragma once

#include "common/report.h"
#include "common/write_context.h"
#include "print/page_layout.h"

#include <optional>

namespace rs {
class ReportView;
}

namespace rs::cases {

// Writes the report (as the handler read it from the view) as a new case with what the context carries, says
// "存储完毕！" and reloads the list. A failed write says that the case was not stored and keeps everything on screen.
// Answers whether the case was stored. reservedId: the id taken for the case beforehand
// (DbConnection::reserveId()), which it then gets.
bool StoreCase(ReportView& view, const Report& report, const WriteContext& context,
               std::optional<qint64> reservedId = std::nullopt);

// The buttons 存储病例, 修改病例, 删除病例 and the two print buttons. Each reads the report from the view once and
// builds the WriteContext of its write once: the user logged in, this workstation, the view's worklist study.
void askAndStoreCase(ReportView& view);
void modifyCase(ReportView& view);
void deleteCase(ReportView& view);
void printReport(ReportView& view, print::Paper paper);

} // namespace rs::cases
