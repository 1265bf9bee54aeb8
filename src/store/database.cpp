#include "store/database.h"

#include "archive_key/archive_key.h"
#include "backup/file_backup.h"
#include "common/safe_file.h"
#include "store/db_error.h"
#include "store/file_check.h"
#include "store/pg_connection.h"
#include "store/sqlcipher_connection.h"

#include <memory>

namespace rs::store {

namespace {
struct Shared {
    std::unique_ptr<StoreSettings> settings;
    std::unique_ptr<DbConnection> connection;
    UpgradeOutcome upgrade;
};
Shared& shared() {
    static Shared s;
    return s;
}

} // namespace

const StoreSettings& databaseSettings() {
    auto& s = shared();
    if (!s.settings)
        s.settings = std::make_unique<StoreSettings>(StoreSettings::load());
    return *s.settings;
}

void configureDatabase(const StoreSettings& settings) {
    auto& s = shared();
    stopFileCheck();
    s.connection.reset();
    s.settings = std::make_unique<StoreSettings>(settings);
}

void closeDatabase() {
    stopFileCheck();
    shared().connection.reset();
}

const UpgradeOutcome& schemaUpgradeAtOpen() {
    return shared().upgrade;
}

DbConnection& OpenDatabase() {
    auto& s = shared();
    if (!s.connection) {
        const StoreSettings& settings = databaseSettings();
        if (!settings.problem.isEmpty())
            throw DbError(DbErrorKind::BadSettings, settings.problem);
        s.upgrade = {};
        std::unique_ptr<DbConnection> connection;
        if (settings.engine == Engine::PostgreSql) {
            // Every workstation has its connection to the one server database.
            connection = std::make_unique<PgConnection>(settings.server);
        } else {
            OpenOptions options;
            options.instanceLock = true;
            std::unique_ptr<SqlCipherConnection> file = openArchiveFile(settings, options);
            for (const QString& line : removeInterruptedCopies(settings.databasePath))
                qInfo("%s", qUtf8Printable(line));
            // A file with damaged pages is said before anything is stored into it.
            checkArchiveFile(settings, *file);
            connection = std::move(file);
        }
        // Nothing works on tables of another version: an older file is upgraded here, anything else refused.
        s.upgrade = ensureCurrentSchema(*connection);
        s.connection = std::move(connection);
    }
    return *s.connection;
}

} // namespace rs::store
