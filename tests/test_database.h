#pragma once

// The database a test runs on. RS_TEST_ENGINE=postgresql runs a test on the PostgreSQL server that the settings
// file RS_TEST_PG_CONFIG names (scripts/pg-cluster start writes one), each database in a schema of its own;
// otherwise it runs on the embedded engine, each database in a file of its own.

#include "db_error.h"
#include "pg_connection.h"
#include "settings.h"
#include "sqlcipher_connection.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <atomic>
#include <memory>

namespace rs::testing {

inline store::Engine testEngine() {
    return qEnvironmentVariable("RS_TEST_ENGINE") == QLatin1String("postgresql") ? store::Engine::PostgreSql
                                                                                 : store::Engine::SqlCipher;
}
inline bool onServer() {
    return testEngine() == store::Engine::PostgreSql;
}

// The test server, from the [postgresql] section of the settings file RS_TEST_PG_CONFIG.
inline store::PgSettings testServer() {
    const QString file = qEnvironmentVariable("RS_TEST_PG_CONFIG");
    if (file.isEmpty() || !QFileInfo::exists(file))
        qFatal("RS_TEST_PG_CONFIG names no settings file of a running test server (scripts/pg-cluster start)");
    return store::StoreSettings::serverOf(file);
}

// The settings of a program on the test server's database in schema.
inline store::StoreSettings serverSettings(const QString& schema) {
    store::StoreSettings s;
    s.engine = store::Engine::PostgreSql;
    s.server = testServer();
    s.server.schema = schema;
    return s;
}

// An empty database of its own on the test engine: a file name in a temporary folder, or a new schema on the
// server (dropped again at the end).
class TestDatabase {
public:
    explicit TestDatabase(const QString& folder) : m_file(folder + QStringLiteral("/ct.iou")) {
        if (!onServer())
            return;
        static std::atomic<int> made{0};
        m_server = testServer();
        m_admin = std::make_unique<store::PgConnection>(m_server);
        m_server.schema = QStringLiteral("t%1_%2").arg(QCoreApplication::applicationPid()).arg(++made);
        m_admin->execute(QStringLiteral("drop schema if exists %1 cascade").arg(m_server.schema));
        m_admin->execute(QStringLiteral("create schema %1").arg(m_server.schema));
    }
    ~TestDatabase() {
        if (!m_admin)
            return;
        try {
            // A read first: should the server have been restarted meanwhile, it makes the connection again.
            m_admin->scalar(QStringLiteral("select 1"));
            m_admin->execute(QStringLiteral("drop schema if exists %1 cascade").arg(m_server.schema));
        } catch (const store::DbError& e) {
            qWarning("cannot drop the test schema %s: %s", qPrintable(m_server.schema), e.what());
        }
    }
    TestDatabase(const TestDatabase&) = delete;
    TestDatabase& operator=(const TestDatabase&) = delete;

    // The first connection: makes the (empty) database file on the embedded engine.
    std::unique_ptr<store::DbConnection> create() const {
        if (onServer())
            return std::make_unique<store::PgConnection>(m_server);
        return std::make_unique<store::SqlCipherConnection>(m_file, store::StoreSettings::defaultPassword(),
                                                            store::OpenOptions{true, false});
    }
    // Another connection to the database made by create().
    std::unique_ptr<store::DbConnection> connect() const {
        if (onServer())
            return std::make_unique<store::PgConnection>(m_server);
        return std::make_unique<store::SqlCipherConnection>(m_file, store::StoreSettings::defaultPassword());
    }
    const QString& file() const { return m_file; }
    const store::PgSettings& server() const { return m_server; }

private:
    QString m_file;
    store::PgSettings m_server;
    std::unique_ptr<store::PgConnection> m_admin;
};

} // namespace rs::testing
