#pragma once

#include <QString>

namespace rs::bench {

// Makes (once) an encrypted archive of `cases` realistic cases at `path`: Chinese names with their codes,
// findings of a few hundred characters, every modality. Answers false with a message on failure.
bool ensureArchive(const QString& path, const QString& password, long long cases, QString* error);

} // namespace rs::bench
