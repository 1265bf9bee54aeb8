/*
 * Implements the rekey command for an archive file. Checks run in order, and each refusal leaves
 * the database unchanged: the server engine is refused; under --db or REPORTSTATION_DB the
 * settings file must name the same file; the settings file must be writable; a rekey interrupted
 * after the file swap is finished instead of starting a new one. Then the new key is chosen and
 * store::rekeyArchive runs. Its DbError kinds and settings-write failures each map to their own
 * message. A random key is printed only on success.
 */
#include "admin_rekey.h"

#include "archive_key/archive_key.h"
#include "store/db_error.h"
#include "store/settings.h"

#include <QFileInfo>
#include <QSettings>
#include <fcntl.h>
#include <unistd.h>

namespace rs::admin {

using namespace rs::store;

int rekeyCommand(const StoreSettings& settings, bool pathOverridden, const QString& newKey, QTextStream& out,
                 QTextStream& err) {
    if (settings.engine == Engine::PostgreSql) {
        err << "错误：数据库服务器上的数据不用本程序的密钥加密，rekey 只用于数据库文件。\n";
        return 1;
    }
    const QString file = StoreSettings::settingsFilePath();
    if (pathOverridden) {
        // A relative path in the settings file counts from that file's folder. "archive.db" beside
        // the settings file resolves to that folder plus /archive.db before both absolute paths
        // are compared.
        QString named = QSettings(file, QSettings::IniFormat).value(QStringLiteral("database/path")).toString();
        if (!named.isEmpty() && QFileInfo(named).isRelative())
            named = QFileInfo(file).absolutePath() + u'/' + named;
        if (named.isEmpty() ||
            QFileInfo(named).absoluteFilePath() != QFileInfo(settings.databasePath).absoluteFilePath()) {
            err << "错误：设置文件 " << file << " 里的密钥属于它指定的数据库，不是 " << settings.databasePath
                << "。请让设置文件的 [database] path 指向要更换密钥的数据库（不用 --db 或 REPORTSTATION_DB）再运行。"
                   "数据库没有改动。\n";
            return 1;
        }
    }
    // Checked first, since the new key must end up in this file.
    if (!mayWriteFile(file)) {
        err << "错误：更换密钥要把新密钥写进设置文件，而运行本命令的用户不能写入它：" << file
            << "\n请用能写入这个设置文件的用户（通常是 root）运行。数据库没有改动。\n";
        return 1;
    }
    // When a previous run is completed here, no new key is chosen in this run.
    if (finishInterruptedRekey(settings, file)) {
        out << "上一次更换密钥在替换数据库文件之后中断了：数据库已经是新密钥，现已把新密钥写为设置文件 " << file
            << " 的 [database] password。需要再换一个密钥时，请再运行一次 rekey。\n";
        return 0;
    }
    const bool random = newKey.isEmpty();
    const QString key = random ? newArchiveKey() : newKey;
    if (key == settings.password) {
        err << "错误：新密钥与现在的密钥相同。数据库没有改动。\n";
        return 1;
    }
    try {
        rekeyArchive(settings.databasePath, settings.password, key, file);
    } catch (const DbError& e) {
        // InUse and NotADatabase get their own advice. Any other DbError means the file still uses
        // the old key.
        if (e.kind() == DbErrorKind::InUse) {
            err << "错误：" << e.userMessage() << "\n更换密钥前请先退出程序。数据库没有改动：" << settings.databasePath
                << "\n";
            return 1;
        }
        if (e.kind() == DbErrorKind::NotADatabase) {
            err << "错误：无法用设置中的密钥打开数据库：密钥不对，或者该文件不是本系统的数据库。数据库没有改动："
                << settings.databasePath << "\n";
            return 1;
        }
        err << "错误：更换密钥没有完成：" << e.userMessage() << "（" << settings.databasePath
            << "）。数据库仍用原来的密钥。\n";
        return 1;
    } catch (const std::runtime_error& e) {
        // The settings could not be written: the file opens with the key or the pending key the settings hold.
        err << "错误：更换密钥没有做完：" << QString::fromUtf8(e.what())
            << "\n程序照常能打开数据库（设置文件里有它现在的密钥）。请修正后再运行一次 rekey。\n";
        return 1;
    }
    out << "已给数据库更换密钥：" << settings.databasePath << "\n";
    // Only a generated key is shown. A key from standard input is already known to the user.
    if (random)
        out << "新密钥（只显示这一次）：" << key << "\n";
    out << "新密钥已写入设置文件：" << file << "\n"
        << "请把新密钥抄下来，和以后的备份放在一起妥善保管：以前的备份仍然要用原来的密钥打开。"
           "丢失了密钥，任何人都无法再读出这个数据库。\n";
    return 0;
}

} // namespace rs::admin
