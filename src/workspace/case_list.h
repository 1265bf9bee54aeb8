#pragma once

#include "paged_list.h"

#include <QStringList>
#include <vector>

namespace rs::store {
class DbConnection;
}

namespace rs::workspace {

// The case list's rows: only the id and the patient name of each case are kept; the whole case is read
// by its id when it is recalled.
class CaseListRows final : public directories::RowSource {
public:
    std::vector<qint64> ids;
    QStringList names;

    long long count() const override { return (long long)ids.size(); }
    QString display(long long index) const override { return names.at(qsizetype(index)); }
    long long id(long long index) const override { return ids[size_t(index)]; }

    // Every case, or those whose code contains `code` in any letter case, in ascending id order.
    static std::shared_ptr<CaseListRows> load(store::DbConnection& db);
    static std::shared_ptr<CaseListRows> search(store::DbConnection& db, const QString& code);
};

} // namespace rs::workspace
