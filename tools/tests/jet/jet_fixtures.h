#pragma once

// The Access archives the import is tested with, built with the Jet writer.

#include "jet_writer.h"

#include <QStringList>

namespace rs::jettest {

// The database password of the department's archive.
inline const QString ArchivePassword = QStringLiteral("Rb7#mQv2!xT9&nLp4$cZ");

// An archive as the department keeps it: every table of the old program, with cases of several modalities,
// templates, directories, users and the login mode; Chinese names, multi-line findings, one findings text of more
// than 4 KB, a name with a single quote, empty (NULL) fields.
JetDatabase demoArchive();

// An archive with the given number of generated cases (ids 1 to count) and one template per modality.
JetDatabase generatedArchive(int cases);

// One table with every column type the writer knows and the values at their edges: long integers (negative, the
// largest and smallest), dates, booleans, NULLs, texts in compressed and plain form, memo texts in the row, on one
// long-value page and over several.
JetDatabase typeSample();

// The bad files, by name: not-jet, jet3, damaged-page, missing-tables, invalid-ucs2, repeated-id,
// number-too-large, empty.
QStringList badFileNames();
// The bytes of one bad file; empty for an unknown name (and for "empty").
QByteArray badFile(const QString& name);

} // namespace rs::jettest
