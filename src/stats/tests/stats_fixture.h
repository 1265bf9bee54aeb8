#pragma once

// A small archive whose figures are counted by hand in the tests: seven cases reported in November 2026, written in
// the date forms the program and older versions wrote, with placeholders, an examination date that cannot be read
// and one after its report; and three cases outside the month, one of them with a report date that cannot be read.

#include "cases/case_records.h"
#include "common/report.h"

#include <QStringList>
#include <vector>

namespace rs::testing {

struct FixtureCase {
    const char16_t *name, *examDate, *reportDate, *modality, *bodyPart, *reporter, *reviewer, *hospital;
};

// Turnaround in days: 1: 0, 2: 2, 3: 1, 4: none (unreadable), 5: 1, 6: 6, 10: none (examined after the report).
inline const std::vector<FixtureCase> StatsCases = {
    {u"甲一", u"2026-11-05", u"2026-11-05", u"CT", u"胸部", u"王医生", u"李医生", u"第一医院"},
    {u"乙二", u"2026/11/5", u"2026年11月7日", u"CT", u"腹部", u"王医生", u"李医生", u"第一医院"},
    {u"丙三", u"2026-11-6", u"2026-11-07", u"MR", u"头部", u"王医生", u"赵医生", u"第二医院"},
    {u"丁四", u"不详", u" 2026-11-20 ", u"CT", u"胸部", u"李医生", u"王医生", u"第二医院"},
    {u"戊五", u"2026-11-19", u"2026-11-20", u"X光", u"胸部", u"李医生", u"--", u"x"},
    {u"己六", u"2026-11-24", u"２０２６-11-30", u"MR", u"--", u"--", u"李医生", u"第一医院"},
    {u"庚七", u"2026-10-30", u"2026-10-31", u"CT", u"胸部", u"王医生", u"李医生", u"第一医院"},
    {u"辛八", u"2026-11-30", u"2026-12-01", u"CT", u"胸部", u"王医生", u"李医生", u"第一医院"},
    {u"壬九", u"2026-11-10", u"--", u"CT", u"胸部", u"王医生", u"李医生", u"第一医院"},
    {u"癸十", u"2026-11-12", u"2026-11-10", u"CT", u"腹部", u" 赵医生 ", u"王医生", u"第二医院"},
};

inline Report statsReport(const FixtureCase& c) {
    Report r;
    r.name = QString::fromUtf16(c.name);
    r.examDate = QString::fromUtf16(c.examDate);
    r.reportDate = QString::fromUtf16(c.reportDate);
    r.modality = QString::fromUtf16(c.modality);
    r.bodyPart = QString::fromUtf16(c.bodyPart);
    r.reporter = QString::fromUtf16(c.reporter);
    r.reviewer = QString::fromUtf16(c.reviewer);
    r.hospital = QString::fromUtf16(c.hospital);
    r.findings = QStringLiteral("双肺纹理清晰");
    r.diagnosis = QStringLiteral("未见异常");
    return r;
}

// Stores the cases; answers their numbers in the order above.
inline std::vector<qint64> storeStatsCases(store::DbConnection& db) {
    std::vector<qint64> ids;
    for (const FixtureCase& c : StatsCases)
        ids.push_back(cases::insertCase(db, rs::WriteContext::atThisWorkstation(), statsReport(c)));
    return ids;
}

} // namespace rs::testing
