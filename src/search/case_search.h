#pragma once

// Finding cases by the words of their texts, their dates, grouping columns and name, through the search tables
// (search/search_tables.h); and the keypad's search by the stored input code. Results are exact: the same cases as
// a scan of every case with caseMatches() gives (scanCases()), in ascending number order.

#include "search/search_tables.h"
#include "store/connection.h"

#include <QDate>
#include <QString>
#include <limits>
#include <vector>

namespace rs::search {

// Where the words are looked for.
enum class Where { Any, Findings, Diagnosis, Advice };

struct CaseQuery {
    QString words; // blanks (the ideographic one too) separate words that must all occur
    Where where = Where::Any;
    QDate examFrom, examTo;     // examination date range; an invalid date leaves that side open
    QDate reportFrom, reportTo; // report date range
    QString modality, bodyPart, reporter, reviewer, hospital; // equal to the case's, blanks around ignored
    QString physician;                                        // the reporting or the reviewing physician
    QString nameOrCode; // Latin letters: the input code by every reading of the name; other text: part of the name
    bool isEmpty() const;
};

// Whether a case's stored texts answer the query: the definition the index is checked against.
bool caseMatches(const store::CaseTexts& texts, const CaseQuery& query);

// The numbers of the cases that answer the query, ascending. An empty query finds every case.
std::vector<qint64> findCases(store::DbConnection& db, const CaseQuery& query);
// The same by reading every case (or those with ids in [first, last]) and testing it.
std::vector<qint64> scanCases(store::DbConnection& db, const CaseQuery& query, qint64 first = 0,
                              qint64 last = std::numeric_limits<qint64>::max());

// What a result list shows of a case.
struct FoundCase {
    qint64 id = 0;
    QString name, examDate, reportDate, modality, bodyPart;
    QString context; // the first word found with the text around it, or the start of the diagnosis
};
// For the cases with those numbers, in that order (a case gone since is left out).
std::vector<FoundCase> describeCases(store::DbConnection& db, const std::vector<qint64>& ids, const CaseQuery& query);

// The ids of the cases whose stored input code contains `code` in any letter case, ascending: the keypad search.
std::vector<qint64> caseIdsWithStoredCode(store::DbConnection& db, const QString& code);

} // namespace rs::search
