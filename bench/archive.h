#pragma once

#include <QString>

namespace rs::store {
struct PgSettings;
}

namespace rs::bench {

// Makes (once) an encrypted archive of `cases` realistic cases at `path`: Chinese names with their codes,
// findings of a few hundred characters, every modality. Answers false with a message on failure.
bool ensureArchive(const QString& path, const QString& password, long long cases, QString* error);

// The same archive on a PostgreSQL server, in the schema that server.schema names (made once; a schema that
// holds another number of cases is made again).
bool ensureServerArchive(const store::PgSettings& server, long long cases, QString* error);

} // namespace rs::bench
