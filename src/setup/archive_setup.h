#pragma once

#include <QString>
#include <functional>

namespace rs::store {
class DbConnection;
}

namespace rs::setup {

// Fills a new, empty database: every table, the audit trail's first event, and with demo the starter set and
// direct entry. Inside the caller's transaction, if any.
void fillNewArchive(store::DbConnection& db, bool demo);

// Makes a new encrypted archive file at path, keyed with key: built under a temporary name beside it, then given
// its name only when complete (an existing file is never replaced). more runs on the new archive before it is
// published (the first user, say). Throws std::runtime_error (Chinese) or DbError; nothing is left behind then.
void createArchiveFile(const QString& path, const QString& key, bool demo,
                       const std::function<void(store::DbConnection&)>& more = {});

} // namespace rs::setup
