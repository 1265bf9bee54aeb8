#include "connection.h"

namespace rs::store {

qint64 DbConnection::scalar(const QString& sql, const Params& params, qint64 fallback) {
    auto cursor = select(sql, params);
    return cursor->next() ? cursor->integer(0) : fallback;
}

QString containsPattern(const QString& text) {
    QString escaped;
    escaped.reserve(text.size() + 2);
    escaped += u'%';
    for (QChar c : text) {
        if (c == u'%' || c == u'_' || c == u'\\')
            escaped += u'\\';
        escaped += c;
    }
    escaped += u'%';
    return escaped;
}

} // namespace rs::store
