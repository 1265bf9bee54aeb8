#pragma once

#include "schema/schema.h"
#include "widgets/paged_list.h"

#include <QHash>
#include <QString>
#include <vector>

namespace rs::store {
class DbConnection;
}

namespace rs::workspace {

// The case list's rows, read from the database as the list shows them: the count is known at once, and only the
// rows on screen (id and patient name) are read, a page at a time. A whole case is read by its id when recalled.
// The full list stays cheap at a million cases: ids that run without gaps are computed, not read.
class CaseListRows final : public RowSource {
public:
    // Every case, in ascending id order.
    static std::shared_ptr<CaseListRows> all(store::DbConnection& db, const store::CaseTableStats& stats);
    // The cases whose code contains `code` in any letter case, in ascending id order.
    static std::shared_ptr<CaseListRows> search(store::DbConnection& db, const QString& code);

    long long count() const override { return m_count; }
    QString display(long long index) const override;
    // The case's id, or NoCase where the row's case is gone.
    long long id(long long index) const override;
    static constexpr qint64 NoCase = 0; // the engine numbers cases from 1

private:
    explicit CaseListRows(store::DbConnection& db) : m_db(db) {}
    // Reads the ids in order up to `index` (they run without gaps up to m_denseUpTo).
    void ensureIds(long long index) const;
    void loadPage(long long first) const;

    store::DbConnection& m_db;
    long long m_count = 0;
    bool m_search = false;
    // Full list: ids from m_firstId on without gaps when m_dense; otherwise read in order as far as needed.
    qint64 m_firstId = 0;
    bool m_dense = true;
    mutable std::vector<qint64> m_ids;
    mutable long long m_pageFirst = -1;
    mutable long long m_pageSize = 0;
    mutable QHash<qint64, QString> m_page; // names of the ids of indices m_pageFirst … + m_pageSize
};

} // namespace rs::workspace
