#include "database.h"

#include "sqlcipher_connection.h"

#include <memory>

namespace rs::store {

namespace {
struct Shared {
    std::unique_ptr<StoreSettings> settings;
    std::unique_ptr<DbConnection> connection;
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
    s.connection.reset();
    s.settings = std::make_unique<StoreSettings>(settings);
}

void closeDatabase() {
    shared().connection.reset();
}

DbConnection& OpenDatabase() {
    auto& s = shared();
    if (!s.connection) {
        const StoreSettings& settings = databaseSettings();
        s.connection = std::make_unique<SqlCipherConnection>(settings.databasePath, settings.password);
    }
    return *s.connection;
}

} // namespace rs::store
