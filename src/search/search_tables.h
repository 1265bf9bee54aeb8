#pragma once

// The tables the case search reads beside the case table, and the one way they change with a case:
//   病例概要     one row per case: its dates as yyyy-MM-dd (NULL where the text is no date) and the columns cases are
//                grouped and filtered by (modality, body part, physicians, hospital), trimmed;
//   病例词索引   the word index: for every character and pair of characters of the folded findings, diagnosis,
//                advice and name (search/index_terms.h), per column, the cases that hold it in blocks of 64 case
//                numbers: (gram, column, block, bits), bit id % 64 of block id / 64 (wordBlock, wordBit), so that
//                a gram of 200,000 cases is some 16,000 rows read in one run;
//   病例编码索引 the code index: (substring, kind, case) for the substrings of the name's stored input code (kind 0)
//                and of the name's other writings by all readings (kind 1); '' marks a code or name too long to
//                index, which the search checks on its own;
//   索引进度     one row: the cases with ids above 已索引到 and up to 目标 are not indexed yet (a reindex under way);
//   待索引病例   the cases changed since the word index last took them in, with the texts it holds for them (已索引
//                1) or none (0). A change writes one row here instead of some 300 rows spread over the whole word
//                index; mergeWaitingWords() takes them into the index later, many cases per visit of its pages,
//                and the search reads these few cases themselves meanwhile. A case waiting with 0 (a new or
//                restored one) gets its code keys from the merge too: the code index holds none it no longer has,
//                but may lack some until then.
// They are derived from the case table: the same transaction that changes a case changes them.

#include "schema/schema.h"
#include "store/connection.h"
#include "store/recordset.h"
#include "store/tables.h"

#include <QStringList>
#include <functional>
#include <optional>

namespace rs::store {

namespace schema {
// The columns of each of the five (schema::searchTables()), for a copy.
QStringList searchTableColumns(const QString& table);
} // namespace schema

// Where a case lies in the word index's rows.
inline qint64 wordBlock(qint64 id) {
    return id >> 6;
}
inline quint64 wordBit(qint64 id) {
    return quint64(1) << (id & 63);
}

// The columns of the word index (栏).
enum class TextColumn { Findings = 1, Diagnosis = 2, Advice = 3, Name = 4 };
// The kinds of the code index (类).
enum class CodeKind { Stored = 0, Reading = 1 };

// The columns of a case the search tables are made from, as stored.
struct CaseTexts {
    QString name, code, findings, diagnosis, advice, examDate, reportDate, modality, bodyPart, reporter, reviewer,
        hospital;
};
// Of a row image of the case table (store::RowChange), or of the case columns read by caseTextsColumns().
CaseTexts caseTextsOf(const RowImage& row);
// "姓名, 编码, 表现, …" in CaseTexts' order, for a select.
QString caseTextsColumns();
CaseTexts caseTextsAt(Cursor& cursor, int firstColumn);

// The search's part of the tables: the five tables and the steps that brought them in.
SchemaPart searchSchemaPart();
// Makes the five tables, empty, with nothing to index (init and a copy).
void createSearchTables(DbConnection& db);
// The schema step from version 6: the waiting cases' table beside the other four, and the side table's indexes
// as init makes them now.
void reshapeSearchTables(DbConnection& db);
// The waiting cases' table, unless it is there.
void createWaitingWordsTable(DbConnection& db);
// The schema step: makes the tables, every case marked as not indexed yet (fillIndex() takes them in later).
void addSearchTables(DbConnection& db);

// Records a change of a case (store: before empty; delete: after empty) in the search tables. Run it inside the
// change's transaction. `fresh`: a store under a number never used before (not a restore).
void indexCaseChange(DbConnection& db, qint64 id, const CaseTexts* before, const CaseTexts* after, bool fresh = false);
void indexCaseChange(DbConnection& db, const RowChange& change, bool fresh = false);
// The bench's baseline measures the program without the search tables; nothing else turns them off.
void setSearchIndexEnabled(bool enabled);

// Cases waiting for the word index: when more than this many wait, a change takes a batch of them in itself, so
// that a search never reads more than a few hundred cases on its own.
inline constexpr int WaitingWordsLimit = 256;
inline constexpr int WaitingWordsBatch = 64;
// The waiting cases are counted at every this many changes of the program (the count reads the whole table).
inline constexpr int WaitingWordsCountEvery = 16;
// The cases waiting for the word index, in id order (deleted ones among them); the first `limit` of them if given.
std::vector<qint64> waitingWordCases(DbConnection& db, std::optional<int> limit = std::nullopt);
// Takes up to `limit` waiting cases (oldest first) into the word index (and the code index, for cases it held
// nothing of), in one transaction (or the caller's);
// answers how many. Workstations merging at once on a server each take cases no other one holds.
int mergeWaitingWords(DbConnection& db, int limit = WaitingWordsBatch);

// The cases not indexed yet: ids above `done` up to `target` (none when done >= target).
struct IndexProgress {
    qint64 done = 0;
    qint64 target = 0;
    qint64 indexed = 0; // cases in the side table
    qint64 cases = 0;   // cases in the case table (the count the engine keeps)
    bool complete() const { return done >= target; }
    // Complete, and no case was added or deleted past indexCaseChange() (by a program of its own, or by hand):
    // otherwise the search reads every case until a reindex.
    bool inStep() const { return !complete() || indexed == cases; }
};
IndexProgress indexProgress(DbConnection& db);
// How many cases with ids above `after` the side table holds (indexed since a reindex began there).
qint64 indexedCasesAfter(DbConnection& db, qint64 after);

// Told how far indexing has come; answers false to stop after the batch (the rest is done by a later call).
using IndexProgressFn = std::function<bool(qint64 done, qint64 total)>;
// Empties the search tables and marks every case as not indexed (a reindex from the start). Commits.
void restartIndex(DbConnection& db);
// Indexes the cases not indexed yet, `batch` cases per transaction, recording each batch's end with it: killed or
// stopped, it goes on where it was at the next call. Inside an outer transaction the batches join it. Answers
// whether everything is indexed.
bool fillIndex(DbConnection& db, const IndexProgressFn& progress = {}, int batch = 500);

} // namespace rs::store
