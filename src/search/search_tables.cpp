#include "search/search_tables.h"

#include "codes/input_code.h"
#include "schema/schema.h"
#include "search/index_terms.h"
#include "store/db_error.h"

#include <algorithm>
#include <atomic>
#include <tuple>

namespace rs::store {

namespace schema {
QStringList searchTableColumns(const QString& table) {
    if (table == CaseSummaryTable)
        return {QStringLiteral("病例"),     QStringLiteral("检查日期"), QStringLiteral("报告日期"),
                QStringLiteral("影像分类"), QStringLiteral("部位"),     QStringLiteral("报告医师"),
                QStringLiteral("审核医师"), QStringLiteral("医院")};
    if (table == WordIndexTable)
        return {QStringLiteral("词"), QStringLiteral("栏"), QStringLiteral("块"), QStringLiteral("位")};
    if (table == CodeIndexTable)
        return {QStringLiteral("码"), QStringLiteral("类"), QStringLiteral("病例")};
    if (table == WaitingWordsTable)
        return {QStringLiteral("病例"), QStringLiteral("已索引"), QStringLiteral("姓名"),
                QStringLiteral("表现"), QStringLiteral("诊断"),   QStringLiteral("建议")};
    return {QStringLiteral("id"), QStringLiteral("已索引到"), QStringLiteral("目标"), QStringLiteral("已索引数")};
}
} // namespace schema

namespace {

const QStringList TextColumns = {QStringLiteral("姓名"),     QStringLiteral("编码"),     QStringLiteral("表现"),
                                 QStringLiteral("诊断"),     QStringLiteral("建议"),     QStringLiteral("检查日期"),
                                 QStringLiteral("报告日期"), QStringLiteral("影像分类"), QStringLiteral("部位"),
                                 QStringLiteral("报告医师"), QStringLiteral("审核医师"), QStringLiteral("医院")};

QString* fieldOf(CaseTexts& t, int i) {
    QString* fields[] = {&t.name,       &t.code,     &t.findings, &t.diagnosis, &t.advice,   &t.examDate,
                         &t.reportDate, &t.modality, &t.bodyPart, &t.reporter,  &t.reviewer, &t.hospital};
    return fields[i];
}

bool& searchIndexEnabled() {
    static bool enabled = true;
    return enabled;
}

// Rows of (text, small integer, case) in a table keyed by all three: inserted many per statement, an existing one
// left as it is (a reindex may meet rows a change has already written).
struct KeyRow {
    QString text;
    int kind;
    qint64 id;
    bool operator<(const KeyRow& o) const { return std::tie(text, kind, id) < std::tie(o.text, o.kind, o.id); }
};

void insertRows(DbConnection& db, const QString& table, const std::vector<KeyRow>& rows) {
    constexpr size_t PerStatement = 300;
    const QString columns = schema::searchTableColumns(table).join(u',');
    for (size_t first = 0; first < rows.size(); first += PerStatement) {
        const size_t n = std::min(PerStatement, rows.size() - first);
        QString values;
        Params params;
        params.reserve(n * 3);
        for (size_t i = 0; i < n; ++i) {
            values += i == 0 ? QStringLiteral("(?,?,?)") : QStringLiteral(",(?,?,?)");
            params.push_back(rows[first + i].text);
            params.push_back(rows[first + i].kind);
            params.push_back(rows[first + i].id);
        }
        db.execute(db.insertOrIgnore(table, columns, values), params);
    }
}

// Rows of (text, small integer, case) in a table keyed by all three: an existing one is left as it is (a reindex
// may meet rows a change has already written).
void insertKeys(DbConnection& db, const QString& table, const QStringList&,
                const std::vector<std::pair<QString, int>>& keys, qint64 id) {
    std::vector<KeyRow> rows;
    rows.reserve(keys.size());
    for (const auto& [text, kind] : keys)
        rows.push_back({text, kind, id});
    insertRows(db, table, rows);
}

void deleteKeys(DbConnection& db, const QString& table, const QString& textColumn, const QString& kindColumn,
                const std::vector<std::pair<QString, int>>& keys, qint64 id) {
    // Grouped by kind: one statement finds each row by the whole key.
    constexpr size_t PerStatement = 200;
    std::vector<std::pair<QString, int>> sorted = keys;
    std::sort(sorted.begin(), sorted.end(), [](const auto& a, const auto& b) { return a.second < b.second; });
    size_t first = 0;
    while (first < sorted.size()) {
        const int kind = sorted[first].second;
        size_t end = first;
        while (end < sorted.size() && sorted[end].second == kind && end - first < PerStatement)
            ++end;
        QStringList marks;
        Params params{kind, id};
        for (size_t i = first; i < end; ++i) {
            marks << QStringLiteral("?");
            params.push_back(sorted[i].first);
        }
        db.execute(QStringLiteral("delete from %1 where %2 = ? and 病例 = ? and %3 in (%4)")
                       .arg(table, kindColumn, textColumn, marks.join(u',')),
                   params);
        first = end;
    }
}

// The word index's rows: for a gram and a column, the cases of one block of 64 numbers that hold it, as the bits
// of 位 (wordBlock(), wordBit()).
struct BlockRow {
    QString gram;
    int column;
    qint64 block;
    quint64 bits;
    bool sameKey(const BlockRow& o) const { return block == o.block && column == o.column && gram == o.gram; }
    bool operator<(const BlockRow& o) const {
        return std::tie(gram, column, block) < std::tie(o.gram, o.column, o.block);
    }
};

// Sets the rows' bits, each key once (rows sorted and merged); a row already there keeps its other bits.
void setWordBits(DbConnection& db, const std::vector<BlockRow>& rows) {
    const QStringList columns = schema::searchTableColumns(schema::WordIndexTable);
    const size_t perStatement = size_t(db.mostValuesPerStatement()) / 4;
    for (size_t first = 0; first < rows.size(); first += perStatement) {
        const size_t n = std::min(perStatement, rows.size() - first);
        Params params;
        params.reserve(n * 4);
        for (size_t i = 0; i < n; ++i) {
            const BlockRow& r = rows[first + i];
            params.push_back(r.gram);
            params.push_back(r.column);
            params.push_back(r.block);
            params.push_back(qint64(r.bits));
        }
        db.execute(db.insertCombining(schema::WordIndexTable, columns, 3, QStringLiteral("|"), int(n)), params);
    }
}

// Sorts the rows and merges those of one key.
void mergeBlockRows(std::vector<BlockRow>& rows) {
    std::sort(rows.begin(), rows.end());
    size_t out = 0;
    for (size_t i = 0; i < rows.size(); ++i) {
        if (out > 0 && rows[out - 1].sameKey(rows[i]))
            rows[out - 1].bits |= rows[i].bits;
        else
            rows[out++] = std::move(rows[i]);
    }
    rows.resize(out);
}

// Clears one case's bit in the rows of those grams; a row left without bits goes.
void clearWordBits(DbConnection& db, const std::vector<std::pair<QString, int>>& keys, qint64 id) {
    constexpr size_t PerStatement = 200;
    std::vector<std::pair<QString, int>> sorted = keys;
    std::sort(sorted.begin(), sorted.end(), [](const auto& a, const auto& b) { return a.second < b.second; });
    const qint64 block = wordBlock(id);
    const qint64 keep = qint64(~wordBit(id));
    size_t first = 0;
    while (first < sorted.size()) {
        const int column = sorted[first].second;
        size_t end = first;
        while (end < sorted.size() && sorted[end].second == column && end - first < PerStatement)
            ++end;
        Params grams;
        QStringList marks;
        for (size_t i = first; i < end; ++i) {
            marks << QStringLiteral("?");
            grams.push_back(sorted[i].first);
        }
        Params params{keep, block, column};
        params.insert(params.end(), grams.begin(), grams.end());
        db.execute(QStringLiteral("update 病例词索引 set 位 = 位 & ? where 块 = ? and 栏 = ? and 词 in (%1)")
                       .arg(marks.join(u',')),
                   params);
        params = {block, column};
        params.insert(params.end(), grams.begin(), grams.end());
        db.execute(QStringLiteral("delete from 病例词索引 where 块 = ? and 栏 = ? and 位 = 0 and 词 in (%1)")
                       .arg(marks.join(u',')),
                   params);
        first = end;
    }
}

using Keys = QSet<QPair<QString, int>>;

Keys wordKeys(const CaseTexts& t) {
    Keys keys;
    const std::pair<TextColumn, const QString*> texts[] = {{TextColumn::Findings, &t.findings},
                                                           {TextColumn::Diagnosis, &t.diagnosis},
                                                           {TextColumn::Advice, &t.advice},
                                                           {TextColumn::Name, &t.name}};
    for (const auto& [column, text] : texts)
        for (const QString& gram : search::textGrams(search::foldText(*text)))
            keys.insert({gram, int(column)});
    return keys;
}

Keys codeKeys(const CaseTexts& t) {
    Keys keys;
    const QString code = search::upperCode(t.code);
    const QSet<QString> ofCode = search::codeSubstrings(code);
    if (code.size() > search::LongCode)
        keys.insert({QString(), int(CodeKind::Stored)});
    for (const QString& s : ofCode)
        keys.insert({s, int(CodeKind::Stored)});
    // A name far longer than any name is checked by the search itself rather than written out in every way.
    std::optional<QSet<QString>> readings;
    if (t.name.size() <= 2 * search::LongCode)
        readings = search::readingSubstrings(search::nameLetters(codes::trimBlanks(t.name)), ofCode);
    if (!readings)
        keys.insert({QString(), int(CodeKind::Reading)});
    else
        for (const QString& s : *readings)
            keys.insert({s, int(CodeKind::Reading)});
    return keys;
}

std::vector<std::pair<QString, int>> minus(const Keys& a, const Keys& b) {
    std::vector<std::pair<QString, int>> out;
    for (const auto& k : a)
        if (!b.contains(k))
            out.push_back({k.first, k.second});
    return out;
}

Params summaryValues(qint64 id, const CaseTexts& t) {
    auto date = [](const QString& text) -> Param {
        const std::optional<QString> d = search::normalizedDate(text);
        return d ? Param(*d) : Param();
    };
    return {id,
            date(t.examDate),
            date(t.reportDate),
            t.modality.trimmed(),
            t.bodyPart.trimmed(),
            t.reporter.trimmed(),
            t.reviewer.trimmed(),
            t.hospital.trimmed()};
}

// `fresh`: the case is new (its number was never used), so it has no row yet.
void writeSummary(DbConnection& db, qint64 id, const CaseTexts* after, bool fresh = false) {
    // The count of indexed cases follows the side table's rows, so that a case written past this road (a row
    // inserted or deleted by other means) shows as a difference from the case count.
    const int removed = fresh ? 0 : db.execute(QStringLiteral("delete from 病例概要 where 病例 = ?"), {id});
    const int added = after ? 1 : 0;
    if (added != removed)
        db.execute(QStringLiteral("update 索引进度 set 已索引数 = 已索引数 + ? where id = 1"), {added - removed});
    if (!after)
        return;
    const QStringList columns = schema::searchTableColumns(schema::CaseSummaryTable);
    QStringList marks;
    for (int i = 0; i < columns.size(); ++i)
        marks << QStringLiteral("?");
    db.execute(QStringLiteral("insert into 病例概要 (%1) values (%2)").arg(columns.join(u','), marks.join(u',')),
               summaryValues(id, *after));
}

void writeProgress(DbConnection& db, qint64 done, qint64 target) {
    if (db.execute(QStringLiteral("update 索引进度 set 已索引到 = ?, 目标 = ? where id = 1"), {done, target}) == 0)
        db.execute(QStringLiteral("insert into 索引进度 (id, 已索引到, 目标) values (1, ?, ?)"), {done, target});
}

// The report date's index holds every column of the side table, so that a period's figures are one run of it and
// never a lookup of each row.
void createReportDateIndex(DbConnection& db) {
    db.execute(QStringLiteral("create index 病例概要_报告日期全 on 病例概要(报告日期, 病例, 检查日期, 影像分类, 部位, "
                              "报告医师, 审核医师, 医院)"));
}

} // namespace

CaseTexts caseTextsOf(const RowImage& row) {
    CaseTexts t;
    for (int i = 0; i < TextColumns.size(); ++i) {
        const qsizetype at = row.columns.indexOf(TextColumns[i]);
        if (at >= 0 && size_t(at) < row.values.size())
            *fieldOf(t, i) = row.values[size_t(at)].value_or(QString());
    }
    return t;
}

QString caseTextsColumns() {
    return TextColumns.join(QStringLiteral(", "));
}

CaseTexts caseTextsAt(Cursor& cursor, int firstColumn) {
    CaseTexts t;
    for (int i = 0; i < TextColumns.size(); ++i)
        *fieldOf(t, i) = cursor.value(firstColumn + i).value_or(QString());
    return t;
}

SchemaPart searchSchemaPart() {
    SchemaPart part;
    part.name = QStringLiteral("search");
    part.create = createSearchTables;
    part.steps = {
        // 5 → 6: the search tables beside the cases, every case marked as not indexed yet (the program fills them
        // afterwards, outside this write).
        {5, [](DbConnection& db) { addSearchTables(db); }},
        // 6 → 7: a change's words wait in a table of their own until they are merged into the word index; the
        // side table's indexes as they are made now.
        {6, [](DbConnection& db) { reshapeSearchTables(db); }},
    };
    return part;
}

void createSearchTables(DbConnection& db) {
    const QString id = db.integerType();
    db.execute(
        QStringLiteral("create table 病例概要 (病例 %1 primary key, 检查日期 text, 报告日期 text, 影像分类 text, "
                       "部位 text, 报告医师 text, 审核医师 text, 医院 text)")
            .arg(id));
    // A modality alone is found through the index of modality and date below, which begins with it.
    for (const QString& column :
         {QStringLiteral("检查日期"), QStringLiteral("报告医师"), QStringLiteral("审核医师"), QStringLiteral("医院")})
        db.execute(QStringLiteral("create index 病例概要_%1 on 病例概要(%1, 病例)").arg(column));
    createReportDateIndex(db);
    // The filter met most often with a date range: a modality's cases of a period are one run of this index.
    db.execute(QStringLiteral("create index 病例概要_分类检查日期 on 病例概要(影像分类, 检查日期, 病例)"));
    // Keyed by all three columns: a lookup of a gram reads its cases in order, and nothing else is kept.
    const QString clustered = db.keyOrderedTableOption();
    db.execute(QStringLiteral("create table 病例词索引 (词 text not null, 栏 smallint not null, 块 %1 not null, "
                              "位 %1 not null, primary key (词, 栏, 块))%2")
                   .arg(id, clustered));
    db.execute(QStringLiteral("create table 病例编码索引 (码 text not null, 类 smallint not null, 病例 %1 not null, "
                              "primary key (码, 类, 病例))%2")
                   .arg(id, clustered));
    db.execute(QStringLiteral("create table 索引进度 (id integer primary key check (id = 1), 已索引到 %1 not null, "
                              "目标 %1 not null, 已索引数 %1 not null default 0)")
                   .arg(id));
    writeProgress(db, 0, 0);
    createWaitingWordsTable(db);
}

void reshapeSearchTables(DbConnection& db) {
    // The index of the modality alone goes: the index of modality and date serves it as well, one index fewer to
    // write at every store. The report date's index comes to hold every column of the side table.
    if (db.indexExists(QStringLiteral("病例概要_影像分类")))
        db.execute(QStringLiteral("drop index 病例概要_影像分类"));
    if (db.indexExists(QStringLiteral("病例概要_报告日期"))) {
        db.execute(QStringLiteral("drop index 病例概要_报告日期"));
        createReportDateIndex(db);
    }
    createWaitingWordsTable(db);
}

void createWaitingWordsTable(DbConnection& db) {
    // Made with the other four since version 7; an older database gets it by its own step.
    if (db.tableExists(schema::WaitingWordsTable))
        return;
    db.execute(QStringLiteral("create table 待索引病例 (病例 %1 primary key, 已索引 smallint not null, 姓名 text, "
                              "表现 text, 诊断 text, 建议 text)")
                   .arg(db.integerType()));
}

void addSearchTables(DbConnection& db) {
    createSearchTables(db);
    // Every case is marked as not indexed: the program fills the index afterwards, a batch at a time outside any
    // write of its own, and the search is exact meanwhile (it scans what the index has not reached).
    writeProgress(db, 0, highestId(db, schema::CaseTable));
}

void indexCaseChange(DbConnection& db, qint64 id, const CaseTexts* before, const CaseTexts* after, bool fresh) {
    if (!searchIndexEnabled())
        return;
    const Keys noKeys;
    // The words wait for mergeWaitingWords(): the case is written down with the texts the index holds for it,
    // unless it waits already (then the index still holds what that row says). On a server the row is locked
    // even when it is there, so that a merge under way elsewhere waits for this change or leaves the case be.
    Params waiting{id, before ? 1 : 0};
    if (before)
        waiting.insert(waiting.end(), {before->name, before->findings, before->diagnosis, before->advice});
    else
        waiting.insert(waiting.end(), {Param(), Param(), Param(), Param()});
    // Whether the index held the case when it began to wait: a case it held nothing of (a new or restored one)
    // gets all its code keys from the merge as well, and a store writes none of them.
    const Value held = db.insertOrKeep(schema::WaitingWordsTable, schema::searchTableColumns(schema::WaitingWordsTable),
                                       waiting, QStringLiteral("病例"), QStringLiteral("已索引"));
    const bool indexHeld = held && held->toLongLong() != 0;
    // The code index never holds a key the case no longer has; the keys it lacks while the case waits unheld are
    // written by the merge, and the searches read waiting cases on their own meanwhile.
    const Keys oldCodes = before ? codeKeys(*before) : noKeys;
    const Keys newCodes = after ? codeKeys(*after) : noKeys;
    deleteKeys(db, schema::CodeIndexTable, QStringLiteral("码"), QStringLiteral("类"), minus(oldCodes, newCodes), id);
    if (indexHeld)
        insertKeys(db, schema::CodeIndexTable, schema::searchTableColumns(schema::CodeIndexTable),
                   minus(newCodes, oldCodes), id);
    writeSummary(db, id, after, fresh);
    static std::atomic<unsigned> changes{0};
    if (++changes % WaitingWordsCountEvery == 0 &&
        db.scalar(QStringLiteral("select count(*) from 待索引病例")) > WaitingWordsLimit)
        mergeWaitingWords(db, WaitingWordsBatch);
}

void indexCaseChange(DbConnection& db, const RowChange& change, bool fresh) {
    std::optional<CaseTexts> before, after;
    if (change.before)
        before = caseTextsOf(*change.before);
    if (change.after)
        after = caseTextsOf(*change.after);
    indexCaseChange(db, change.id, before ? &*before : nullptr, after ? &*after : nullptr, fresh);
}

void setSearchIndexEnabled(bool enabled) {
    searchIndexEnabled() = enabled;
}

IndexProgress indexProgress(DbConnection& db) {
    IndexProgress p;
    // An older database may not have the case count yet (it is added when the program opens it).
    const bool counted = db.tableExists(schema::CaseCountTable);
    auto c =
        db.select(QStringLiteral("select 已索引到, 目标, 已索引数, %1 from 索引进度 where id = 1")
                      .arg(counted ? QStringLiteral("(select 数量 from %1 where id = 1)").arg(schema::CaseCountTable)
                                   : QStringLiteral("null")));
    if (c->next()) {
        p.done = c->integer(0);
        p.target = c->integer(1);
        p.indexed = c->integer(2);
        p.cases = c->value(3) ? c->integer(3) : p.indexed;
    }
    return p;
}

qint64 indexedCasesAfter(DbConnection& db, qint64 after) {
    return db.scalar(QStringLiteral("select count(*) from 病例概要 where 病例 > ?"), {after});
}

void restartIndex(DbConnection& db) {
    Transaction tx(db);
    for (const QString& table :
         {schema::WordIndexTable, schema::CodeIndexTable, schema::CaseSummaryTable, schema::WaitingWordsTable})
        db.execute(QStringLiteral("delete from %1").arg(table));
    db.execute(QStringLiteral("update 索引进度 set 已索引数 = 0 where id = 1"));
    writeProgress(db, 0, highestId(db, schema::CaseTable));
    tx.commit();
}

bool fillIndex(DbConnection& db, const IndexProgressFn& progress, int batch) {
    IndexProgress p = indexProgress(db);
    const qint64 total = std::max<qint64>(1, p.target);
    while (!p.complete()) {
        Transaction tx(db);
        db.lockTable(schema::WordIndexTable);
        // Read again inside the batch's transaction: another reindex may have gone on meanwhile.
        p = indexProgress(db);
        if (p.complete())
            break;
        auto c = db.select(QStringLiteral("select id, %1 from X光病例 where id > ? and id <= ? order by id limit ?")
                               .arg(caseTextsColumns()),
                           {p.done, p.target, batch});
        std::vector<std::pair<qint64, CaseTexts>> rows;
        while (c->next())
            rows.emplace_back(c->integer(0), caseTextsAt(*c, 1));
        c.reset();
        // Cases changed meanwhile wait for the merge with their words: the index gets none of them from here,
        // and their rows say so (the merge then writes all their words).
        const qint64 last = rows.empty() ? p.target : rows.back().first;
        QSet<qint64> waiting;
        c = db.select(
            QStringLiteral("select 病例 from 待索引病例 where 病例 > ? and 病例 <= ?%1").arg(db.rowLockClause()),
            {p.done, last});
        while (c->next())
            waiting.insert(c->integer(0));
        c.reset();
        if (!waiting.isEmpty())
            db.execute(QStringLiteral("update 待索引病例 set 已索引 = 0 where 病例 > ? and 病例 <= ?"), {p.done, last});
        // Written as fresh cases, the rows of the whole batch in key order (each index page is visited once);
        // rows a change wrote meanwhile are met and kept.
        std::vector<BlockRow> words;
        std::vector<KeyRow> codes;
        for (const auto& [id, texts] : rows) {
            if (!waiting.contains(id))
                for (const auto& k : wordKeys(texts))
                    words.push_back({k.first, k.second, wordBlock(id), wordBit(id)});
            for (const auto& k : codeKeys(texts))
                codes.push_back({k.first, k.second, id});
            writeSummary(db, id, &texts);
        }
        mergeBlockRows(words);
        std::sort(codes.begin(), codes.end());
        setWordBits(db, words);
        insertRows(db, schema::CodeIndexTable, codes);
        const qint64 reached = rows.size() < size_t(batch) ? p.target : rows.back().first;
        writeProgress(db, reached, p.target);
        tx.commit();
        p.done = reached;
        if (progress && !progress(std::min(p.done, total), total))
            return p.complete();
    }
    return true;
}

std::vector<qint64> waitingWordCases(DbConnection& db, std::optional<int> limit) {
    std::vector<qint64> ids;
    auto c = limit ? db.select(QStringLiteral("select 病例 from 待索引病例 order by 病例 limit ?"), {*limit})
                   : db.select(QStringLiteral("select 病例 from 待索引病例 order by 病例"));
    while (c->next())
        ids.push_back(c->integer(0));
    return ids;
}

int mergeWaitingWords(DbConnection& db, int limit) {
    Transaction tx(db);
    // One merge or reindex batch at a time writes the word index (two writing the same rows in different orders
    // could each wait for the other); a change does not write it, nor waits for this.
    db.lockTable(schema::WordIndexTable);
    struct Waiting {
        qint64 id;
        std::optional<CaseTexts> indexed; // what the index holds for the case
        std::optional<CaseTexts> now;     // the case as it is, if it is
    };
    std::vector<Waiting> waiting;
    // On a server, rows another workstation's change or merge holds are left to it.
    auto c =
        db.select(QStringLiteral("select 病例, 已索引, 姓名, 表现, 诊断, 建议 from 待索引病例 order by 病例 limit ?%1")
                      .arg(db.rowLockClause(true)),
                  {limit});
    while (c->next()) {
        Waiting w{c->integer(0), std::nullopt, std::nullopt};
        if (c->integer(1) != 0) {
            CaseTexts t;
            t.name = c->value(2).value_or(QString());
            t.findings = c->value(3).value_or(QString());
            t.diagnosis = c->value(4).value_or(QString());
            t.advice = c->value(5).value_or(QString());
            w.indexed = t;
        }
        waiting.push_back(std::move(w));
    }
    c.reset();
    if (waiting.empty()) {
        tx.commit();
        return 0;
    }
    QStringList marks;
    Params ids;
    for (const Waiting& w : waiting) {
        marks << QStringLiteral("?");
        ids.push_back(w.id);
    }
    c = db.select(
        QStringLiteral("select id, %1 from X光病例 where id in (%2)").arg(caseTextsColumns(), marks.join(u',')), ids);
    while (c->next()) {
        const qint64 id = c->integer(0);
        for (Waiting& w : waiting)
            if (w.id == id)
                w.now = caseTextsAt(*c, 1);
    }
    c.reset();
    // A case a reindex has yet to reach gets its words from the reindex; the index holds none of them now.
    const IndexProgress progress = indexProgress(db);
    const Keys noKeys;
    std::vector<BlockRow> added;
    std::vector<KeyRow> codes;
    for (const Waiting& w : waiting) {
        if (w.id > progress.done && w.id <= progress.target)
            continue;
        const Keys before = w.indexed ? wordKeys(*w.indexed) : noKeys;
        const Keys after = w.now ? wordKeys(*w.now) : noKeys;
        clearWordBits(db, minus(before, after), w.id);
        for (const auto& [gram, column] : minus(after, before))
            added.push_back({gram, column, wordBlock(w.id), wordBit(w.id)});
        // A case the index held nothing of gets every code key it has (those a change wrote meanwhile are kept).
        if (!w.indexed && w.now)
            for (const auto& [text, kind] : codeKeys(*w.now))
                codes.push_back({text, kind, w.id});
    }
    // The batch's words in key order, rows of one block (cases stored one after another) written once.
    mergeBlockRows(added);
    setWordBits(db, added);
    std::sort(codes.begin(), codes.end());
    insertRows(db, schema::CodeIndexTable, codes);
    db.execute(QStringLiteral("delete from 待索引病例 where 病例 in (%1)").arg(marks.join(u',')), ids);
    tx.commit();
    return int(waiting.size());
}

} // namespace rs::store
