#include "workspace/case_list.h"

#include "cases/case_records.h"
#include "schema/schema.h"
#include "store/connection.h"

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
    rows->m_ids = cases::caseIdsWithCode(db, code);
    std::sort(rows->m_ids.begin(), rows->m_ids.end());
    rows->m_count = (long long)rows->m_ids.size();
    return rows;
}

void CaseListRows::ensureIds(long long index) const {
    while ((long long)m_ids.size() <= index && (long long)m_ids.size() < m_count) {
        const qint64 after = m_ids.empty() ? std::numeric_limits<qint64>::min() : m_ids.back();
        const long long want = std::max(IdChunk, index + 1 - (long long)m_ids.size());
        const std::vector<qint64> more = cases::caseIdsAfter(m_db, after, want);
        if (more.empty())
            break; // cases deleted since the count was read
        m_ids.insert(m_ids.end(), more.begin(), more.end());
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
    if (m_search) {
        m_page = cases::caseNames(m_db, std::vector<qint64>(m_ids.begin() + first, m_ids.begin() + first + n));
    } else {
        // The full list's rows follow each other in id order: one range read.
        const qint64 last = id(first + n - 1);
        m_page = cases::caseNamesBetween(m_db, id(first), last == NoCase ? std::numeric_limits<qint64>::max() : last);
    }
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
