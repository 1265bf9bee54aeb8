/*
 * Makes, fingerprints and changes the keys of SQLCipher archive files. A new key is 20 random
 * bytes from the system source, written in base32 groups. A fingerprint is a PBKDF2-HMAC-SHA256
 * string kept in a side file beside a backup, so that when a file will not open keyNoteFor can
 * tell a wrong key from a damaged file. archiveKey picks between the settings' password and
 * pending password by trying the old one first. rekeyArchive and finishInterruptedRekey form a
 * two-phase change: the pending key is written to the medium before a checked copy replaces the
 * file, and the password moves only after the rename.
 */
#include "archive_key/archive_key.h"

#include "audit/audit_log.h"
#include "common/safe_file.h"
#include "store/db_error.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMessageAuthenticationCode>
#include <QRandomGenerator>
#include <QSettings>
#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <sqlite3.h>
#include <stdexcept>
#include <unistd.h>

namespace rs::store {

namespace {
// Only new fingerprints use this count. fingerprintMatches reads the count back from the string,
// so changing it leaves existing fingerprints readable.
constexpr int FingerprintRounds = 60000;

// Each byte is a separate bounded(256) draw from the system generator, so each byte is uniform
// over 0..255.
QByteArray randomBytes(int count) {
    QByteArray bytes(count, Qt::Uninitialized);
    QRandomGenerator* source = QRandomGenerator::system();
    for (char& b : bytes)
        b = char(source->bounded(256));
    return bytes;
}

// PBKDF2 with HMAC-SHA-256, one block of 32 bytes.
QByteArray pbkdf2(const QByteArray& password, const QByteArray& salt, int rounds) {
    // The password is the HMAC key for every round, and this one mac object is reset and reused
    // for each round.
    QMessageAuthenticationCode mac(QCryptographicHash::Sha256, password);
    // The salt is followed by the block index 1 as a four-byte big-endian integer. Only this first
    // block is computed, so the output is exactly one SHA-256 result of 32 bytes.
    mac.addData(salt + QByteArray::fromHex("00000001"));
    QByteArray u = mac.result();
    QByteArray out = u;
    // Rounds 2..rounds each hash the previous U and XOR it into out. With rounds = 1 the loop does
    // not run and the result is U1 alone.
    for (int i = 1; i < rounds; ++i) {
        mac.reset();
        mac.addData(u);
        u = mac.result();
        for (qsizetype j = 0; j < out.size(); ++j)
            out[j] = char(out[j] ^ u[j]);
    }
    return out;
}

// Writes what is in the file to the medium, and its folder entry with it.
void syncFile(const QString& file) {
    // Any nonzero result counts as a failure and becomes a Chinese runtime_error naming the file.
    if (syncFileToMedium(file) != 0)
        throw std::runtime_error(QStringLiteral("无法把设置文件写到磁盘上：%1").arg(file).toStdString());
    // The folder is synced too, so that the file's entry reaches the medium and not only its
    // bytes.
    syncFolder(QFileInfo(file).absolutePath());
}

// All values go into one write, which is then synced. A caller's next rekey step therefore starts
// only after the key is on the medium.
void writeSettingsDurably(const QString& file, const QList<QPair<QString, QVariant>>& values) {
    StoreSettings::writeValues(file, values);
    syncFile(file);
}
} // namespace

QString newArchiveKey() {
    static const char Alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZ234567";
    // 20 bytes are 160 bits, which make exactly 32 five-bit letters, so no bits are left over at
    // the end.
    const QByteArray bytes = randomBytes(20); // 160 bits, 5 bits a letter
    QString key;
    // buffer collects the input bits and bits counts the unused low ones. The first byte gives
    // bits = 8; one letter uses five of them, leaving 3. The next byte raises bits to 11, which
    // yields two letters and leaves 1.
    quint32 buffer = 0;
    int bits = 0;
    for (char c : bytes) {
        // Older high bits shift out of the 32-bit buffer. That does no harm, because at most 12
        // low bits are ever still unused.
        buffer = (buffer << 8) | quint8(c);
        bits += 8;
        while (bits >= 5) {
            // A dash goes in whenever the length is 4, 9, 14 and so on. "ABCD" becomes "ABCD-",
            // then "ABCD-EFGH" gets its dash, giving 8 groups of four and 39 characters in all.
            if (!key.isEmpty() && key.size() % 5 == 4)
                key += u'-';
            // This takes the five oldest unused bits as an index into the 32-character alphabet.
            key += QLatin1Char(Alphabet[(buffer >> (bits - 5)) & 31]);
            bits -= 5;
        }
    }
    return key;
}

// Each call draws a new 16-byte salt, so two fingerprints of the same key differ and can only be
// compared through fingerprintMatches.
QString keyFingerprint(const QString& key) {
    const QByteArray salt = randomBytes(16);
    return QStringLiteral("pbkdf2-sha256$%1$%2$%3")
        .arg(FingerprintRounds)
        .arg(QString::fromLatin1(salt.toHex()),
             QString::fromLatin1(pbkdf2(key.toUtf8(), salt, FingerprintRounds).toHex()));
}

bool fingerprintMatches(const QString& fingerprint, const QString& key) {
    // Trimming keeps a trailing newline or spaces from spoiling the last field.
    const QStringList parts = fingerprint.trimmed().split(u'$');
    if (parts.size() != 4 || parts[0] != QLatin1String("pbkdf2-sha256"))
        return false;
    bool ok = false;
    const int rounds = parts[1].toInt(&ok);
    // The round count must lie between 1 and 10,000,000, which bounds the time one check can take.
    // Any other count gives false.
    if (!ok || rounds < 1 || rounds > 10'000'000)
        return false;
    const QByteArray salt = QByteArray::fromHex(parts[2].toLatin1());
    const QByteArray expected = QByteArray::fromHex(parts[3].toLatin1());
    // A fingerprint whose hash part is empty never matches.
    return !expected.isEmpty() && pbkdf2(key.toUtf8(), salt, rounds) == expected;
}

// For example, /x/a.db becomes /x/a.db.keyid.
QString fingerprintFilePath(const QString& backup) {
    return backup + QStringLiteral(".keyid");
}

void writeFingerprintFile(const QString& backup, const QString& fingerprint) {
    QFile file(fingerprintFilePath(backup));
    // Any existing file is truncated. The explanatory line comes first and the fingerprint has a
    // line of its own, which readFingerprintFile finds by its prefix.
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) ||
        file.write(QByteArrayLiteral("# the fingerprint of the key this backup opens with (not the key)\n") +
                   fingerprint.toLatin1() + '\n') < 0 ||
        !file.flush())
        throw std::runtime_error(
            QStringLiteral("无法写入备份的密钥指纹文件：%1").arg(fingerprintFilePath(backup)).toStdString());
    // Permissions are set after the content is written, and the file is then given to the folder's
    // group.
    file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadGroup);
    shareWithFolderGroup(fingerprintFilePath(backup));
}

std::optional<QString> readFingerprintFile(const QString& backup) {
    QFile file(fingerprintFilePath(backup));
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    // The first line that starts with the tag wins. The comment line and blank lines are skipped.
    for (const QByteArray& line : file.readAll().split('\n')) {
        const QString text = QString::fromLatin1(line).trimmed();
        if (text.startsWith(QLatin1String("pbkdf2-sha256$")))
            return text;
    }
    return std::nullopt;
}

QString keyNoteFor(const QString& file, const QString& key) {
    const std::optional<QString> fingerprint = readFingerprintFile(file);
    if (!fingerprint)
        return {};
    // When the settings' key matches the fingerprint, the key is right and the fault lies in the
    // file itself.
    if (fingerprintMatches(*fingerprint, key))
        return QStringLiteral("设置中的密钥正是这个文件的密钥（%1 记录的密钥指纹相符）：文件本身损坏了，"
                              "或者不是本系统的数据库。")
            .arg(fingerprintFilePath(file));
    return QStringLiteral("密钥不对：这个文件需要另一个密钥（%1 记录的密钥指纹与设置中的密钥不符）。"
                          "请在设置文件的 [database] password 中写上做这个文件时用的密钥。")
        .arg(fingerprintFilePath(file));
}

QString archiveKey(const StoreSettings& settings) {
    // With no pending key, or one equal to the password, the file is not opened at all.
    if (settings.pendingPassword.isEmpty() || settings.pendingPassword == settings.password)
        return settings.password;
    try {
        // If the old password still opens the file, the rekey has not reached its rename, so the
        // old key is still the file's key.
        SqlCipherConnection current(settings.databasePath, settings.password, OpenOptions{false, true});
        return settings.password;
    } catch (const DbError& e) {
        // Only NotADatabase, the engine's answer to a wrong key, leads to the pending key. Any
        // other failure returns the password, so that the caller's own open reports the real
        // error.
        if (e.kind() != DbErrorKind::NotADatabase)
            return settings.password; // opening the file says what is wrong with it
    }
    // Here the old key was refused, which means the rename has happened.
    return settings.pendingPassword;
}

std::unique_ptr<SqlCipherConnection> openArchiveFile(const StoreSettings& settings, OpenOptions options) {
    // archiveKey may open the file once before this second open.
    return std::make_unique<SqlCipherConnection>(settings.databasePath, archiveKey(settings), options);
}

std::optional<StoreSettings> settingsNamingFile(const QString& path) {
    const QFileInfo wanted(path);
    // Candidates are tried in the order settingsFileCandidates gives, and the first match is
    // returned.
    QStringList files = StoreSettings::settingsFileCandidates();
    for (const QString& file : files) {
        if (!QFileInfo(file).isFile())
            continue;
        const QSettings ini(file, QSettings::IniFormat);
        // PostgreSQL settings name no archive file, so they are skipped.
        if (ini.value(QStringLiteral("database/engine")).toString().trimmed().toLower() == QLatin1String("postgresql"))
            continue;
        QString named = ini.value(QStringLiteral("database/path")).toString();
        if (named.isEmpty())
            continue;
        // A relative path is read from the settings file's own folder.
        if (QFileInfo(named).isRelative())
            named = QFileInfo(file).absolutePath() + u'/' + named;
        const QFileInfo candidate(named);
        // When both files exist, their canonical paths are compared, which resolves links.
        // Otherwise the absolute paths are compared as text, so a path to a file not yet made can
        // still match.
        const bool same = candidate.exists() && wanted.exists()
                              ? candidate.canonicalFilePath() == wanted.canonicalFilePath()
                              : candidate.absoluteFilePath() == wanted.absoluteFilePath();
        if (!same)
            continue;
        StoreSettings s;
        s.settingsFile = file;
        // The path recorded is the absolute form of the path asked for, not the spelling used in
        // the settings file.
        s.databasePath = wanted.absoluteFilePath();
        s.password = ini.value(QStringLiteral("database/password"), StoreSettings::defaultPassword()).toString();
        s.pendingPassword = ini.value(QStringLiteral("database/pending_password")).toString();
        return s;
    }
    return std::nullopt;
}

void rekeyArchive(const QString& databasePath, const QString& oldKey, const QString& newKey,
                  const QString& settingsFile, const std::function<void(RekeyStep)>& afterStep) {
    // An empty new key is refused before anything is touched.
    if (newKey.isEmpty())
        throw std::runtime_error("新密钥不能为空。");
    auto step = [&](RekeyStep s) {
        if (afterStep)
            afterStep(s);
    };
    // The program's lock for the whole change: the program neither runs on the file nor starts meanwhile.
    OpenOptions locked;
    locked.instanceLock = true;
    // This connection holds the instance lock until the function returns, so no program can open
    // the file during the whole change.
    SqlCipherConnection source(databasePath, oldKey, locked);
    // Copies left by a rekey that was killed before its rename (the lock says none is running now).
    const QFileInfo db(databasePath);
    for (const QString& stale : db.absoluteDir().entryList({db.fileName() + QStringLiteral(".rekey-*")}, QDir::Files))
        db.absoluteDir().remove(stale);
    // Step 1. If the run is killed from here up to the rename, the old key still opens the file,
    // and finishInterruptedRekey then clears this pending key.
    writeSettingsDurably(settingsFile, {{QStringLiteral("database/pending_password"), newKey}});
    step(RekeyStep::PendingWritten);

    // The process id in the name keeps copies apart, and the stale-copy sweep above matches this
    // pattern.
    const QString copy = databasePath + QStringLiteral(".rekey-%1").arg(::getpid());
    auto removeCopy = [&] {
        QFile::remove(copy);
        QFile::remove(copy + QStringLiteral("-journal"));
    };
    // This clears any leftover copy of the same name before the byte copy is made.
    removeCopy();
    try {
        // The byte copy is taken inside a transaction on the source. Nothing is written to the
        // source, so the transaction is only rolled back.
        source.begin();
        source.copyFileTo(copy);
        source.rollback();
        {
            // The twin is closed when its block ends, before the copy is reopened with the new
            // key.
            SqlCipherConnection twin(copy, oldKey);
            const QByteArray key = newKey.toUtf8();
            throwIfError(twin.handle(), sqlite3_rekey_v2(twin.handle(), "main", key.constData(), int(key.size())),
                         QStringLiteral("rekey"));
            // An archive without the audit table gets no audit row. The row goes into the copy, so
            // the event arrives together with the new file.
            if (twin.tableExists(schema::AuditTable))
                appendAudit(twin, WriteContext::atThisWorkstation(),
                            {audit::Rekey, QString(), std::nullopt, std::nullopt,
                             jsonObject({{QStringLiteral("密钥"), QStringLiteral("已更换（密钥不记录）")}})});
        }
        {
            // A separate open with the new key proves that key works. A nonempty integrity report
            // aborts the rekey before the rename.
            SqlCipherConnection check(copy, newKey, OpenOptions{false, true});
            const QString problems = check.integrityCheck();
            if (!problems.isEmpty())
                throw DbError(DbErrorKind::Damaged, QStringLiteral("rekeyed copy fails the check: %1").arg(problems));
        }
        step(RekeyStep::CopyChecked);
        if (const DurableResult published = publishDurably(copy, databasePath, true); !published.ok())
            throw DbError(DbErrorKind::IoError, QStringLiteral("cannot give %1 its name").arg(copy), 0,
                          published.error);
    } catch (...) {
        source.rollback();
        removeCopy();
        throw;
    }
    // From the rename on, only the new key opens the file, and archiveKey picks it from the
    // pending value.
    step(RekeyStep::Replaced);
    // Step 4 writes both values in one durable write.
    writeSettingsDurably(settingsFile, {{QStringLiteral("database/password"), newKey},
                                        {QStringLiteral("database/pending_password"), {}}});
    step(RekeyStep::SettingsWritten);
}

bool finishInterruptedRekey(const StoreSettings& settings, const QString& settingsFile) {
    // The function returns false when there is no pending key, and also when the old key still
    // opens the file.
    if (settings.pendingPassword.isEmpty())
        return false;
    try {
        SqlCipherConnection current(settings.databasePath, settings.password, OpenOptions{false, true});
        // The old key still opens it: the rekey stopped before the rename, and the pending key is void.
        writeSettingsDurably(settingsFile, {{QStringLiteral("database/pending_password"), {}}});
        return false;
    } catch (const DbError& e) {
        // Only a wrong-key answer lets the pending key be tried; other failures propagate.
        if (e.kind() != DbErrorKind::NotADatabase)
            throw;
    }
    // The pending key must open the file before it becomes the password. If it fails, the DbError
    // propagates and the settings stay as they were.
    SqlCipherConnection pending(settings.databasePath, settings.pendingPassword, OpenOptions{false, true});
    writeSettingsDurably(settingsFile, {{QStringLiteral("database/password"), settings.pendingPassword},
                                        {QStringLiteral("database/pending_password"), {}}});
    return true;
}

} // namespace rs::store
