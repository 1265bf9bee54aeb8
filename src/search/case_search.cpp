#include "search/case_search.h"

#include "codes/input_code.h"
#include "schema/schema.h"
#include "search/index_terms.h"

#include <QRegularExpression>
#include <algorithm>
#include <bit>

namespace rs::search {

using namespace rs::store;

namespace {

// The query, folded once.
struct Parsed {
    QStringList words;
    QList<TextColumn> columns;
    QString examFrom, examTo, reportFrom, reportTo;
    QString modality, bodyPart, reporter, reviewer, hospital, physician;
    bool byCode = false;
    QString code;          // upper case, when byCode
    QStringList nameWords; // folded, otherwise
};

QString dateText(const QDate& d) {
    return d.isValid() ? d.toString(QStringLiteral("yyyy-MM-dd")) : QString();
}

bool onlyCodeLetters(const QString& text) {
    if (text.isEmpty())
        return false;
    return std::all_of(text.begin(), text.end(),
                       [](QChar c) { return (c >= u'A' && c <= u'Z') || (c >= u'a' && c <= u'z'); });
}

Parsed parse(const CaseQuery& q) {
    Parsed p;
    p.words = queryWords(q.words);
    switch (q.where) {
    case Where::Findings:
        p.columns = {TextColumn::Findings};
        break;
    case Where::Diagnosis:
        p.columns = {TextColumn::Diagnosis};
        break;
    case Where::Advice:
        p.columns = {TextColumn::Advice};
        break;
    case Where::Any:
        p.columns = {TextColumn::Findings, TextColumn::Diagnosis, TextColumn::Advice};
        break;
    }
    p.examFrom = dateText(q.examFrom);
    p.examTo = dateText(q.examTo);
    p.reportFrom = dateText(q.reportFrom);
    p.reportTo = dateText(q.reportTo);
    p.modality = q.modality.trimmed();
    p.bodyPart = q.bodyPart.trimmed();
    p.reporter = q.reporter.trimmed();
    p.reviewer = q.reviewer.trimmed();
    p.hospital = q.hospital.trimmed();
    p.physician = q.physician.trimmed();
    const QString name = foldText(q.nameOrCode).trimmed();
    if (onlyCodeLetters(name)) {
        p.byCode = true;
        p.code = upperCode(name);
    } else {
        p.nameWords = queryWords(name);
    }
    return p;
}

const QString& textOf(const CaseTexts& t, TextColumn c) {
    switch (c) {
    case TextColumn::Findings:
        return t.findings;
    case TextColumn::Diagnosis:
        return t.diagnosis;
    case TextColumn::Advice:
        return t.advice;
    case TextColumn::Name:
        break;
    }
    return t.name;
}

bool inRange(const QString& stored, const QString& from, const QString& to) {
    if (from.isEmpty() && to.isEmpty())
        return true;
    const std::optional<QString> d = normalizedDate(stored);
    return d && (from.isEmpty() || *d >= from) && (to.isEmpty() || *d <= to);
}

bool sameText(const QString& stored, const QString& wanted) {
    return wanted.isEmpty() || stored.trimmed() == wanted;
}

bool matches(const CaseTexts& t, const Parsed& p) {
    if (!inRange(t.examDate, p.examFrom, p.examTo) || !inRange(t.reportDate, p.reportFrom, p.reportTo))
        return false;
    if (!sameText(t.modality, p.modality) || !sameText(t.bodyPart, p.bodyPart) || !sameText(t.reporter, p.reporter) ||
        !sameText(t.reviewer, p.reviewer) || !sameText(t.hospital, p.hospital))
        return false;
    if (!p.physician.isEmpty() && t.reporter.trimmed() != p.physician && t.reviewer.trimmed() != p.physician)
        return false;
    if (!p.words.isEmpty()) {
        QList<QString> folded;
        for (TextColumn c : p.columns)
            folded << foldText(textOf(t, c));
        for (const QString& w : p.words)
            if (std::none_of(folded.begin(), folded.end(), [&](const QString& f) { return f.contains(w); }))
                return false;
    }
    if (p.byCode) {
        if (!upperCode(t.code).contains(p.code) && !lettersMatch(nameLetters(codes::trimBlanks(t.name)), p.code))
            return false;
    } else if (!p.nameWords.isEmpty()) {
        const QString name = foldText(t.name);
        for (const QString& w : p.nameWords)
            if (!name.contains(w))
                return false;
    }
    return true;
}

using Ids = std::vector<qint64>;

Ids readIds(DbConnection& db, const QString& sql, const Params& params) {
    Ids ids;
    // In the order of the index the rows are found by (a server would otherwise be asked to order them by an id).
    auto c = db.select(sql.contains(QLatin1String(" order by ")) ? sql : sql + QStringLiteral(" order by 1"), params);
    while (c->next())
        ids.push_back(c->integer(0));
    std::sort(ids.begin(), ids.end());
    ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
    return ids;
}

Ids intersect(const Ids& a, const Ids& b) {
    Ids out;
    std::set_intersection(a.begin(), a.end(), b.begin(), b.end(), std::back_inserter(out));
    return out;
}

Ids unite(const Ids& a, const Ids& b) {
    Ids out;
    std::set_union(a.begin(), a.end(), b.begin(), b.end(), std::back_inserter(out));
    return out;
}

// "column is one of the ids" with its values, in the engine's form.
std::pair<QString, Params> idsCondition(DbConnection& db, const QString& column, Ids::const_iterator first,
                                        Ids::const_iterator last) {
    return db.idListCondition(column, Ids(first, last));
}

size_t idChunk(DbConnection& db) {
    return db.mostIdsPerCondition();
}

// A set of cases as the word index keeps it: (block, bits) in block order, no empty bits.
using Blocks = std::vector<std::pair<qint64, quint64>>;

Blocks readBlocks(DbConnection& db, const QString& gram, TextColumn column) {
    Blocks blocks;
    auto c = db.select(QStringLiteral("select 块, 位 from 病例词索引 where 词 = ? and 栏 = ? order by 块"),
                       {gram, int(column)});
    while (c->next())
        if (const quint64 bits = quint64(c->integer(1)))
            blocks.emplace_back(c->integer(0), bits);
    return blocks;
}

Blocks uniteBlocks(const Blocks& a, const Blocks& b) {
    Blocks out;
    out.reserve(std::max(a.size(), b.size()));
    auto i = a.begin(), j = b.begin();
    while (i != a.end() || j != b.end()) {
        if (j == b.end() || (i != a.end() && i->first < j->first)) {
            out.push_back(*i++);
        } else if (i == a.end() || j->first < i->first) {
            out.push_back(*j++);
        } else {
            out.emplace_back(i->first, i->second | j->second);
            ++i;
            ++j;
        }
    }
    return out;
}

Blocks intersectBlocks(const Blocks& a, const Blocks& b) {
    Blocks out;
    auto i = a.begin(), j = b.begin();
    while (i != a.end() && j != b.end()) {
        if (i->first < j->first) {
            ++i;
        } else if (j->first < i->first) {
            ++j;
        } else {
            if (const quint64 bits = i->second & j->second)
                out.emplace_back(i->first, bits);
            ++i;
            ++j;
        }
    }
    return out;
}

Ids idsOf(const Blocks& blocks) {
    Ids ids;
    for (const auto& [block, bits] : blocks)
        for (quint64 rest = bits; rest; rest &= rest - 1)
            ids.push_back(block * 64 + std::countr_zero(rest));
    return ids;
}

// The cases whose column(s) hold every gram of the word.
Ids wordCandidates(DbConnection& db, const QString& word, const QList<TextColumn>& columns) {
    std::optional<Blocks> found;
    for (const QString& gram : wordGrams(word)) {
        // One column at a time: each reads a run of the index in block order.
        Blocks blocks;
        for (TextColumn c : columns)
            blocks = uniteBlocks(blocks, readBlocks(db, gram, c));
        found = found ? intersectBlocks(*found, blocks) : blocks;
        if (found->empty())
            break;
    }
    return found ? idsOf(*found) : Ids{};
}

// The filters of the side table as a condition with its values, or nothing when the query has none.
std::optional<std::pair<QString, Params>> summaryCondition(const Parsed& p) {
    QStringList parts;
    Params params;
    auto add = [&](const QString& cond, const QString& value) {
        if (value.isEmpty())
            return;
        parts << cond;
        params.push_back(value);
    };
    add(QStringLiteral("检查日期 >= ?"), p.examFrom);
    add(QStringLiteral("检查日期 <= ?"), p.examTo);
    add(QStringLiteral("报告日期 >= ?"), p.reportFrom);
    add(QStringLiteral("报告日期 <= ?"), p.reportTo);
    add(QStringLiteral("影像分类 = ?"), p.modality);
    add(QStringLiteral("部位 = ?"), p.bodyPart);
    add(QStringLiteral("报告医师 = ?"), p.reporter);
    add(QStringLiteral("审核医师 = ?"), p.reviewer);
    add(QStringLiteral("医院 = ?"), p.hospital);
    if (!p.physician.isEmpty()) {
        parts << QStringLiteral("(报告医师 = ? or 审核医师 = ?)");
        params.push_back(p.physician);
        params.push_back(p.physician);
    }
    if (parts.isEmpty())
        return std::nullopt;
    return std::make_pair(parts.join(QStringLiteral(" and ")), params);
}

// The cases' texts, read a chunk of ids at a time.
template <class Fn> void forCaseTexts(DbConnection& db, const Ids& ids, Fn&& fn) {
    const size_t chunk = idChunk(db);
    for (size_t first = 0; first < ids.size(); first += chunk) {
        const size_t n = std::min(chunk, ids.size() - first);
        const auto [cond, params] =
            idsCondition(db, QStringLiteral("id"), ids.begin() + qsizetype(first), ids.begin() + qsizetype(first + n));
        auto c = db.select(QStringLiteral("select id, %1 from X光病例 where %2").arg(caseTextsColumns(), cond), params);
        while (c->next())
            fn(c->integer(0), caseTextsAt(*c, 1));
    }
}

// The ids among `ids` whose row of `table` (keyed by `column`) meets `condition`, in order, read a chunk of ids at
// a time. Each id is looked up by the table's key, whatever the condition: the work grows with the ids, never with
// the table (a plan that ran an index of the condition and tested each of its rows against the ids would).
Ids idsMeeting(DbConnection& db, const Ids& ids, const QString& column, const QString& table, const QString& condition,
               const Params& params) {
    Ids out;
    const size_t chunk = idChunk(db);
    for (size_t first = 0; first < ids.size(); first += chunk) {
        const size_t n = std::min(chunk, ids.size() - first);
        const auto from = ids.begin() + qsizetype(first), to = ids.begin() + qsizetype(first + n);
        const auto [sql, all] = db.idsMeetingQuery(column, table, condition, params, Ids(from, to));
        const Ids some = readIds(db, sql, all);
        out.insert(out.end(), some.begin(), some.end());
    }
    return out;
}

// The cases of the side table that meet the condition, unless there are more than `most` of them.
std::optional<Ids> fewMeeting(DbConnection& db, const QString& condition, const Params& params, qint64 most) {
    Params all = params;
    all.push_back(most + 1);
    Ids ids;
    // No order asked for: the engine stops after `most` rows of the run of an index.
    auto c = db.select(QStringLiteral("select 病例 from 病例概要 where %1 limit ?").arg(condition), all);
    while (c->next())
        ids.push_back(c->integer(0));
    if (qint64(ids.size()) > most)
        return std::nullopt;
    std::sort(ids.begin(), ids.end());
    return ids;
}

// Whether more than a 32nd of the cases lie where the index has not reached yet: a search then scans every case
// in one pass (the cases not reached would be read from the case table anyway, at a scan's cost or more).
bool mostlyUnreached(const IndexProgress& progress) {
    constexpr qint64 UnreachedShare = 32;
    const qint64 unreached = progress.complete() ? 0 : progress.target - progress.done;
    return unreached * UnreachedShare > std::max<qint64>(progress.cases, 1);
}

Ids withoutRange(const Ids& ids, qint64 first, qint64 last) {
    Ids out;
    for (qint64 id : ids)
        if (id < first || id > last)
            out.push_back(id);
    return out;
}

} // namespace

bool CaseQuery::isEmpty() const {
    return queryWords(words).isEmpty() && !examFrom.isValid() && !examTo.isValid() && !reportFrom.isValid() &&
           !reportTo.isValid() && modality.trimmed().isEmpty() && bodyPart.trimmed().isEmpty() &&
           reporter.trimmed().isEmpty() && reviewer.trimmed().isEmpty() && hospital.trimmed().isEmpty() &&
           physician.trimmed().isEmpty() && foldText(nameOrCode).trimmed().isEmpty();
}

bool caseMatches(const CaseTexts& texts, const CaseQuery& query) {
    return matches(texts, parse(query));
}

std::vector<qint64> scanCases(DbConnection& db, const CaseQuery& query, qint64 first, qint64 last) {
    const Parsed p = parse(query);
    Ids found;
    auto c = db.select(
        QStringLiteral("select id, %1 from X光病例 where id between ? and ? order by id").arg(caseTextsColumns()),
        {first, last});
    while (c->next())
        if (matches(caseTextsAt(*c, 1), p))
            found.push_back(c->integer(0));
    return found;
}

std::vector<qint64> findCases(DbConnection& db, const CaseQuery& query) {
    const Parsed p = parse(query);
    const IndexProgress progress = indexProgress(db);
    // While many cases are not indexed (an archive whose index is being filled) the scan of every case costs
    // little more than the scan of those, and the index adds nothing worth its reads.
    if (!progress.inStep() || mostlyUnreached(progress))
        return scanCases(db, query);
    // Read before the index: a case merged meanwhile is then still read on its own.
    const Ids waiting = waitingWordCases(db);
    std::optional<Ids> candidates;
    bool verify = false;
    auto narrow = [&](const Ids& ids) { candidates = candidates ? intersect(*candidates, ids) : ids; };

    for (const QString& w : p.words) {
        narrow(wordCandidates(db, w, p.columns));
        verify = verify || !gramsProveWord(w);
        if (candidates->empty())
            break;
    }
    if (!(candidates && candidates->empty())) {
        if (p.byCode) {
            // Indexed substrings are at most MaxCodeGram letters: a longer code is narrowed by its first ones.
            const QString key = p.code.left(MaxCodeGram);
            Ids ids, marked;
            for (CodeKind kind : {CodeKind::Stored, CodeKind::Reading}) {
                ids = unite(
                    ids,
                    readIds(db, QStringLiteral("select 病例 from 病例编码索引 where 码 = ? and 类 = ? order by 病例"),
                            {key, int(kind)}));
                marked = unite(
                    marked,
                    readIds(db, QStringLiteral("select 病例 from 病例编码索引 where 码 = '' and 类 = ? order by 病例"),
                            {int(kind)}));
            }
            narrow(unite(ids, marked));
            verify = verify || p.code.size() > MaxCodeGram || !marked.empty();
        } else {
            for (const QString& w : p.nameWords) {
                narrow(wordCandidates(db, w, {TextColumn::Name}));
                verify = verify || !gramsProveWord(w);
            }
        }
    }
    if (const auto cond = summaryCondition(p); cond && !(candidates && candidates->empty())) {
        // A case looked up by its key costs many times what a case read in a run of the condition's index does:
        // the condition's own cases are read when they are not many more than the candidates, and the candidates
        // are looked up one by one otherwise.
        constexpr size_t FewCandidates = 20000;
        constexpr qint64 RunPerLookup = 8;
        // Every filter but the body part has an index of its own (the physician's two): a run of it stops after
        // the rows asked for, where a read of the body part would go through the whole side table.
        const bool byIndex = !(p.examFrom.isEmpty() && p.examTo.isEmpty() && p.reportFrom.isEmpty() &&
                               p.reportTo.isEmpty() && p.modality.isEmpty() && p.reporter.isEmpty() &&
                               p.reviewer.isEmpty() && p.hospital.isEmpty() && p.physician.isEmpty());
        std::optional<Ids> meeting;
        if (byIndex && candidates && candidates->size() <= FewCandidates)
            meeting = fewMeeting(db, cond->first, cond->second, RunPerLookup * qint64(candidates->size()));
        if (meeting)
            narrow(*meeting);
        else if (candidates && candidates->size() <= FewCandidates)
            candidates = idsMeeting(db, *candidates, QStringLiteral("病例"), schema::CaseSummaryTable, cond->first,
                                    cond->second);
        else
            narrow(readIds(db, QStringLiteral("select 病例 from 病例概要 where %1").arg(cond->first), cond->second));
    }
    Ids found;
    if (!candidates) {
        // Nothing to narrow by: every case.
        found = readIds(db, QStringLiteral("select id from X光病例"), {});
    } else if (verify) {
        forCaseTexts(db, *candidates, [&](qint64 id, const CaseTexts& t) {
            if (matches(t, p))
                found.push_back(id);
        });
        std::sort(found.begin(), found.end());
    } else {
        found = *candidates;
    }
    if (!waiting.empty()) {
        // The cases changed since the word index took them in: the index may hold their old words, so they are
        // read and tested one by one.
        Ids scanned;
        forCaseTexts(db, waiting, [&](qint64 id, const CaseTexts& t) {
            if (matches(t, p))
                scanned.push_back(id);
        });
        std::sort(scanned.begin(), scanned.end());
        Ids rest;
        std::set_difference(found.begin(), found.end(), waiting.begin(), waiting.end(), std::back_inserter(rest));
        found = unite(rest, scanned);
    }
    if (!progress.complete()) {
        // A reindex under way: the cases it has not reached are read and tested one by one.
        const Ids scanned = scanCases(db, query, progress.done + 1, progress.target);
        found = unite(withoutRange(found, progress.done + 1, progress.target), scanned);
    }
    return found;
}

std::vector<FoundCase> describeCases(DbConnection& db, const std::vector<qint64>& ids, const CaseQuery& query) {
    const Parsed p = parse(query);
    QHash<qint64, FoundCase> byId;
    forCaseTexts(db, ids, [&](qint64 id, const CaseTexts& t) {
        FoundCase f;
        f.id = id;
        f.name = t.name;
        f.examDate = t.examDate;
        f.reportDate = t.reportDate;
        f.modality = t.modality;
        f.bodyPart = t.bodyPart;
        constexpr int Around = 12;
        auto oneLine = [](QString s) {
            static const QRegularExpression breaks(QStringLiteral("\\s+"));
            return s.replace(breaks, QStringLiteral(" "));
        };
        for (const QString& w : p.words) {
            for (TextColumn c : p.columns) {
                const QString& text = textOf(t, c);
                const qsizetype at = foldText(text).indexOf(w);
                if (at < 0)
                    continue;
                const qsizetype from = std::max<qsizetype>(0, at - Around);
                const qsizetype to = std::min<qsizetype>(text.size(), at + w.size() + Around);
                f.context = (from > 0 ? QStringLiteral("…") : QString()) + oneLine(text.mid(from, to - from)) +
                            (to < text.size() ? QStringLiteral("…") : QString());
                break;
            }
            if (!f.context.isEmpty())
                break;
        }
        if (f.context.isEmpty())
            f.context = oneLine(t.diagnosis.left(2 * Around)) + (t.diagnosis.size() > 2 * Around ? "…" : "");
        byId.insert(id, f);
    });
    std::vector<FoundCase> out;
    for (qint64 id : ids)
        if (byId.contains(id))
            out.push_back(byId.value(id));
    return out;
}

std::vector<qint64> caseIdsWithStoredCode(DbConnection& db, const QString& code) {
    const QString q = upperCode(code);
    const bool indexable = !q.isEmpty() && std::all_of(q.begin(), q.end(), [](QChar c) {
        return (c >= u'A' && c <= u'Z') || c == u'[' || c == u'{' || c == u'*';
    });
    const QString contains = db.containsCondition(QStringLiteral("编码"));
    // Without an order asked of it the engine reads the narrow index of codes and names, not the table.
    const auto scanned = [&](const QString& more, Params params) {
        params.push_back(containsPattern(code));
        Ids ids;
        auto c = db.select(QStringLiteral("select id from X光病例 where %1%2").arg(more, contains), params);
        while (c->next())
            ids.push_back(c->integer(0));
        std::sort(ids.begin(), ids.end());
        return ids;
    };
    const IndexProgress progress = indexProgress(db);
    // The scan reads the narrow index of codes and names, one pass; a case the code index has not reached is
    // read from the table, some twenty times the cost of its entry there. While many are not reached (an archive
    // whose index is being filled), the scan is the cheaper way, and exact.
    if (!indexable || !progress.inStep() || mostlyUnreached(progress))
        return scanned(QString(), {});
    // Read before the index: a case merged meanwhile is then still read on its own.
    const Ids waiting = waitingWordCases(db);
    Ids found;
    if (q.size() <= MaxCodeGram) {
        found = readIds(db, QStringLiteral("select 病例 from 病例编码索引 where 码 = ? and 类 = 0 order by 病例"), {q});
    } else {
        found = readIds(db,
                        QStringLiteral("select id from X光病例 where id in (select 病例 from 病例编码索引 where 码 = ? "
                                       "and 类 = 0) and %1")
                            .arg(contains),
                        {q.left(MaxCodeGram), containsPattern(code)});
    }
    // Codes too long to index, and cases a reindex under way has not reached, are checked one by one.
    found = unite(found, readIds(db,
                                 QStringLiteral("select id from X光病例 where id in (select 病例 from 病例编码索引 "
                                                "where 码 = '' and 类 = 0) and %1")
                                     .arg(contains),
                                 {containsPattern(code)}));
    if (!waiting.empty()) {
        // A case stored since the last merge may not have its code keys yet: the waiting cases are checked one by
        // one.
        Ids rest;
        std::set_difference(found.begin(), found.end(), waiting.begin(), waiting.end(), std::back_inserter(rest));
        found = unite(
            rest, idsMeeting(db, waiting, QStringLiteral("id"), schema::CaseTable, contains, {containsPattern(code)}));
    }
    if (!progress.complete()) {
        found = unite(withoutRange(found, progress.done + 1, progress.target),
                      scanned(QStringLiteral("id > ? and id <= ? and "), {progress.done, progress.target}));
    }
    return found;
}

} // namespace rs::search
