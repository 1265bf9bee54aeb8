#include "workspace/case_list.h"

#include "store/connection.h"
#include "store/schema.h"

#include <algorithm>
#include <limits>

namespace rs::workspace {

namespace {
constexpr long long PageSize = 28; // the list's rows
constexpr long long IdChunk = 4096;
} // namespace

std::shared_ptr<CaseListRows> CaseListRows::all(store::DbConnection& db, const store::CaseTableStats& stats) {
    std::shared_ptr<CaseListRows> rows(new CaseListRows(db));
    rows->m_count = stats.count;
    rows->m_firstId = stats.firstId;
    rows->m_dense = stats.count == 0 || stats.lastId - stats.firstId + 1 == stats.count;
    return rows;
}

std::shared_ptr<CaseListRows> CaseListRows::search(store::DbConnection& db, const QString& code) {
    std::shared_ptr<CaseListRows> rows(new CaseListRows(db));
    rows->m_search = true;
    auto c =
        db.select(QStringLiteral("select id from X光病例 where %1").arg(db.containsCondition(QStringLiteral("编码"))),
                  {store::containsPattern(code)});
    while (c->next())
        rows->m_ids.push_back(c->integer(0));
    std::sort(rows->m_ids.begin(), rows->m_ids.end());
    rows->m_count = (long long)rows->m_ids.size();
    return rows;
}

void CaseListRows::ensureIds(long long index) const {
    while ((long long)m_ids.size() <= index && (long long)m_ids.size() < m_count) {
        const qint64 after = m_ids.empty() ? std::numeric_limits<qint64>::min() : m_ids.back();
        const long long want = std::max(IdChunk, index + 1 - (long long)m_ids.size());
        auto c = m_db.select(QStringLiteral("select id from X光病例%1 where id > ? order by id limit ?")
                                 .arg(m_db.indexHint(QStringLiteral("X光病例_序号"))),
                             {after, want});
        const size_t before = m_ids.size();
        while (c->next())
            m_ids.push_back(c->integer(0));
        if (m_ids.size() == before)
            break; // cases deleted since the count was read
    }
}

long long CaseListRows::id(long long index) const {
    if (!m_search && m_dense)
        return m_firstId + index;
    if (!m_search)
        ensureIds(index);
    // Cases deleted by another workstation since the count was read leave fewer ids than rows: no case there.
    return index >= 0 && size_t(index) < m_ids.size() ? m_ids[size_t(index)] : NoCase;
}

void CaseListRows::loadPage(long long first) const {
    const long long n = std::min(PageSize, m_count - first);
    m_page.clear();
    std::unique_ptr<store::Cursor> c;
    if (m_search) {
        QStringList marks;
        store::Params ids;
        for (long long k = 0; k < n; ++k) {
            marks << QStringLiteral("?");
            ids.push_back(m_ids[size_t(first + k)]);
        }
        c = m_db.select(QStringLiteral("select id, 姓名 from X光病例 where id in (%1)").arg(marks.join(u',')), ids);
    } else {
        // The full list's rows follow each other in id order: one range read.
        const qint64 last = id(first + n - 1);
        c = m_db.select(QStringLiteral("select id, 姓名 from X光病例 where id between ? and ?"),
                        {id(first), last == NoCase ? std::numeric_limits<qint64>::max() : last});
    }
    while (c->next())
        m_page.insert(c->integer(0), c->value(1).value_or(QString()));
    m_pageFirst = first;
    m_pageSize = n;
}

QString CaseListRows::display(long long index) const {
    if (index < 0 || index >= m_count)
        return {};
    if (m_pageFirst < 0 || index < m_pageFirst || index >= m_pageFirst + m_pageSize)
        loadPage(index);
    // A case deleted since the list was read leaves its place empty; its neighbours keep theirs.
    return m_page.value(id(index));
}

} // namespace rs::workspace
