#include "admin_init.h"

#include "admin_support.h"
#include "archive_key/archive_key.h"
#include "setup/archive_check.h"
#include "setup/archive_setup.h"
#include "store/pg_connection.h"
#include "store/settings.h"

#include <QFileInfo>

namespace rs::admin {

using namespace rs::store;

namespace {

int cmdInitOnServer(const StoreSettings& s, bool demo, QTextStream& out, QTextStream& err) {
    PgConnection db(s.server);
    const QStringList present = setup::archiveTablesPresent(db);
    if (!present.isEmpty())
        return fail(err, QStringLiteral("服务器上的数据库已经有本系统的数据表（%1），不会覆盖：%2")
                             .arg(present.join(QStringLiteral("、")), s.server.describe()));
    setup::fillNewArchive(db, demo);
    out << "已在数据库服务器上建立数据表：" << s.server.describe() << (demo ? "（含演示数据）" : "") << "\n";
    return 0;
}

// Where init keeps the key of the archive it makes, and which key that is.
struct InitKey {
    QString key;
    QString settingsFile; // empty: the key is not written into a settings file
    bool fromSettings = false;
};

// init keys a new archive with a key of its own and writes the key into the settings file the programs read, when
// that file leads them to this archive: no --db and no REPORTSTATION_DB pointing elsewhere, and no password in it
// already. Otherwise the settings' password keys it (the built-in one when none is set), as before, unless a key
// comes on standard input.
InitKey chooseInitKey(const StoreSettings& s, bool pathOverridden, bool keyFromStdin, QTextStream& in,
                      QTextStream& err) {
    InitKey chosen;
    const bool ownKeyWritable = !pathOverridden && s.password == StoreSettings::defaultPassword();
    if (keyFromStdin) {
        chosen.key = readSecretLine(in, err, QStringLiteral("新数据库的密钥："));
        if (chosen.key.isEmpty())
            throw std::runtime_error("标准输入没有给出密钥（第一行是空的）。");
        if (chosen.key.trimmed().isEmpty())
            throw std::runtime_error("密钥只有空格，不能用来加密数据库。");
    } else if (ownKeyWritable) {
        chosen.key = newArchiveKey();
    } else {
        chosen.key = s.password;
        chosen.fromSettings = true;
        return chosen;
    }
    if (ownKeyWritable)
        chosen.settingsFile = StoreSettings::settingsFilePath();
    return chosen;
}

} // namespace

int cmdInit(const StoreSettings& s, bool demo, bool pathOverridden, bool keyFromStdin, QTextStream& in,
            QTextStream& out, QTextStream& err) {
    if (onServer(s)) {
        if (keyFromStdin)
            usageError(QStringLiteral("数据库服务器上的数据不用密钥加密，--key-from-stdin 只用于数据库文件。"));
        return cmdInitOnServer(s, demo, out, err);
    }
    if (QFileInfo::exists(s.databasePath))
        return fail(err, QStringLiteral("数据库文件已经存在，不会覆盖：%1").arg(s.databasePath));
    const InitKey key = chooseInitKey(s, pathOverridden, keyFromStdin, in, err);
    // The key goes into the settings before the archive takes its name: a file that no settings can open is
    // never left behind by a failed write.
    QString written;
    if (!key.settingsFile.isEmpty()) {
        try {
            StoreSettings::writeValues(key.settingsFile, {{QStringLiteral("database/password"), key.key}});
            written = key.settingsFile;
        } catch (const std::runtime_error& e) {
            err << "注意：" << QString::fromUtf8(e.what()) << "\n";
        }
    }
    try {
        setup::createArchiveFile(s.databasePath, key.key, demo);
    } catch (...) {
        // No archive, so no key: the settings are as they were (they named no password).
        if (!written.isEmpty())
            StoreSettings::writeValues(written, {{QStringLiteral("database/password"), QVariant()}});
        throw;
    }
    out << "已创建数据库：" << s.databasePath << (demo ? "（含演示数据）" : "") << "\n";
    if (key.fromSettings) {
        if (key.key == StoreSettings::defaultPassword())
            out << "这个数据库用程序内置的密码加密；可以用 reportstation-admin rekey 给它一个自己的密钥。\n";
        return 0;
    }
    if (!keyFromStdin)
        out << "这个数据库的密钥（只显示这一次）：" << key.key << "\n";
    if (!written.isEmpty())
        out << "密钥已写入设置文件：" << written << "\n";
    else
        out << "密钥没有写入设置文件：请把它写进程序读取的设置文件的 [database] password。\n";
    out << "请把密钥抄下来，和备份放在一起妥善保管：丢失了密钥，任何人都无法再读出这个数据库。\n";
    return 0;
}

} // namespace rs::admin
