#include "setup/archive_setup.h"

#include "audit/audit_log.h"
#include "common/safe_file.h"
#include "schema/program_schema.h"
#include "schema/schema.h"
#include "schema/upgrade.h"
#include "setup/demo_data.h"
#include "store/settings.h"
#include "store/sqlcipher_connection.h"
#include "users/user_records.h"

#include <QFile>
#include <QFileInfo>
#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <stdexcept>
#include <unistd.h>

namespace rs::setup {

using namespace rs::store;

namespace {
// Moves a finished file to a name that must still be free; the name is never half made.
void publishNewFile(const QString& from, const QString& to) {
    const DurableResult published = publishDurably(from, to, false);
    if (published.failed == DurableStep::SyncFolder)
        throw DbError(DbErrorKind::IoError, QStringLiteral("cannot sync folder %1").arg(QFileInfo(to).absolutePath()),
                      0, published.error);
    if (!published.ok()) {
        const bool exists = published.failed == DurableStep::Rename && published.error == EEXIST;
        QFile::remove(from);
        throw std::runtime_error((exists ? QStringLiteral("数据库文件已经存在，不会覆盖：%1").arg(to)
                                         : QStringLiteral("无法创建数据库文件：%1").arg(to))
                                     .toStdString());
    }
}
} // namespace

void fillNewArchive(DbConnection& db, bool demo) {
    createSchema(db);
    // A new archive has no user logged in yet.
    const WriteContext context = WriteContext::atThisWorkstation();
    appendAudit(db, context,
                {audit::Init, QString(), std::nullopt, std::nullopt,
                 jsonObject({{QStringLiteral("版本"), QString::number(CurrentSchemaVersion)},
                             {QStringLiteral("演示数据"), demo ? QStringLiteral("是") : QStringLiteral("否")}})});
    if (demo) {
        // The starter set is part of the new archive, as on a file: no change of it for the trail.
        Transaction tx(db);
        setRowAuditTriggers(db, false);
        addDemoData(db);
        setRowAuditTriggers(db, true);
        tx.commit();
        users::writeLoginMode(db, context, QString::fromLatin1(DirectEntryMarker));
    }
}

void createArchiveFile(const QString& path, const QString& key, bool demo,
                       const std::function<void(DbConnection&)>& more) {
    if (QFileInfo::exists(path))
        throw std::runtime_error(QStringLiteral("数据库文件已经存在，不会覆盖：%1").arg(path).toStdString());
    // Built under a temporary name and renamed when complete: an interrupted start leaves no half database.
    const QString building = path + QStringLiteral(".init-%1").arg(::getpid());
    QFile::remove(building);
    try {
        SqlCipherConnection db(building, key, OpenOptions{true, false});
        fillNewArchive(db, demo);
        if (more)
            more(db);
    } catch (...) {
        QFile::remove(building);
        QFile::remove(building + QStringLiteral("-journal"));
        throw;
    }
    // In the installed archive's folder (set-group-ID, the group's to write) every member of the group works on it.
    if (!shareWithFolderGroup(building)) {
        QFile::remove(building);
        QFile::remove(building + QStringLiteral("-journal"));
        throw std::runtime_error(
            QStringLiteral("无法让组的成员写入新的数据库文件（chmod 660）：%1").arg(path).toStdString());
    }
    publishNewFile(building, path);
}

} // namespace rs::setup
