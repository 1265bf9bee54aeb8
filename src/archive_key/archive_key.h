#pragma once

#include "store/settings.h"
#include "store/sqlcipher_connection.h"

#include <QString>
#include <functional>
#include <memory>
#include <optional>

namespace rs::store {

// Each archive has a key of its own: a random one made when the archive is made (or one the administrator gives),
// kept in the settings file and never in the archive or its backups. A file whose key is lost cannot be read.

// A new random key from the system's random source: 160 bits as 32 letters and digits in groups of four
// (ABCD-EFGH-…), easy to copy by hand and free of the characters the settings format treats specially.
QString newArchiveKey();

// What a backup records of its key without holding it: a salted, slow hash ("pbkdf2-sha256$rounds$salt$hash").
QString keyFingerprint(const QString& key);
// Whether key is the key a fingerprint was made from; false for a fingerprint this program cannot read.
bool fingerprintMatches(const QString& fingerprint, const QString& key);
// The side file beside a backup that holds its key's fingerprint: BACKUP.keyid.
QString fingerprintFilePath(const QString& backup);
// Writes the fingerprint file of a backup (readable by its owner and group). Throws std::runtime_error.
void writeFingerprintFile(const QString& backup, const QString& fingerprint);
// The fingerprint recorded beside a backup, when there is one.
std::optional<QString> readFingerprintFile(const QString& backup);
// In Chinese, what the key of a file that would not open has to do with it, from the fingerprint beside it:
// empty when there is no fingerprint; else that the key of the settings is not the file's key, or that it is
// (and the file itself is damaged or not an archive).
QString keyNoteFor(const QString& file, const QString& key);

// The key of the archive file of settings: its password; while a rekey is unfinished (pendingPassword) and the
// password no longer opens the file, the new key. Every opening of the archive takes its key from here: the
// program, check, backup and the daily backup, copy, upgrade and the admin tool's other commands.
QString archiveKey(const StoreSettings& settings);

// Opens the archive file of settings with archiveKey(). Throws DbError.
std::unique_ptr<SqlCipherConnection> openArchiveFile(const StoreSettings& settings, OpenOptions options = {});

// The key of an archive file named by hand (--db, REPORTSTATION_DB) while the settings file read names no file
// key (a server's settings): the first settings file the programs look for by themselves (beside the program,
// the user's, the system's) whose [database] path is this file, with its password and pending key. None when no
// settings file names it.
std::optional<StoreSettings> settingsNamingFile(const QString& path);

// Gives the archive file at databasePath a new key, in steps that a kill at any moment leaves openable:
//  1. the new key goes into the settings file as database/pending_password (written to the medium);
//  2. a byte copy of the file (taken under a write lock) is rekeyed with the engine's rekey, the event is recorded
//     in its audit trail, and it is checked: it opens with the new key and passes the integrity check;
//  3. the copy replaces the file by rename, atomically;
//  4. the settings get the new key as database/password and lose the pending one.
// Killed after 1 or 2, the old file and key stand; after 3, the program opens the file with the pending key.
// Refused while the program runs on the file (InUse). Throws DbError or std::runtime_error (Chinese).
enum class RekeyStep { PendingWritten, CopyChecked, Replaced, SettingsWritten };
void rekeyArchive(const QString& databasePath, const QString& oldKey, const QString& newKey,
                  const QString& settingsFile, const std::function<void(RekeyStep)>& afterStep = {});

// A rekey cut off after its rename: the file opens with the pending key only. Moves that key to
// database/password in settingsFile; answers whether there was such a rekey to finish.
bool finishInterruptedRekey(const StoreSettings& settings, const QString& settingsFile);

} // namespace rs::store
