#pragma once

// The database a test runs on. RS_TEST_ENGINE=postgresql runs a test on the PostgreSQL server that the settings
// file RS_TEST_PG_CONFIG names (scripts/pg-cluster start writes one), each database in a schema of its own;
// otherwise it runs on the embedded engine, each database in a file of its own.
// On the server, the tables are made by the role that owns them. The program logs in as that role too, unless
// RS_TEST_PG_ROLE=workstation: then it logs in as the workstations' role of the settings file's [workstation]
// section, which holds only the rights that reportstation-admin grant gives it.

#include "common/write_context.h"
#include "server_admin/grants.h"
#include "store/db_error.h"
#include "store/pg_connection.h"
#include "store/settings.h"
#include "store/sqlcipher_connection.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QSettings>
#include <atomic>
#include <memory>

namespace rs::testing {

// The WriteContext of a test's own writes through the records modules: nobody logged in, at this machine.
inline WriteContext writeContext() {
    return WriteContext::atThisWorkstation();
}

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

// Whether the program logs in as the workstations' role rather than as the tables' owner.
inline bool asWorkstation() {
    return onServer() && qEnvironmentVariable("RS_TEST_PG_ROLE") == QLatin1String("workstation");
}

// The test server with the login of the workstations' role, which has no rights until it is granted them.
inline store::PgSettings workstationServer() {
    store::PgSettings server = testServer();
    const QSettings state(qEnvironmentVariable("RS_TEST_PG_CONFIG"), QSettings::IniFormat);
    server.user = state.value(QStringLiteral("workstation/user")).toString();
    server.password = state.value(QStringLiteral("workstation/password")).toString();
    if (server.user.isEmpty())
        qFatal("the test server's settings file has no [workstation] role (scripts/pg-cluster start)");
    return server;
}

// The test server as the program logs in to it: as the owner, or as the workstations' role.
inline store::PgSettings programServer() {
    return asWorkstation() ? workstationServer() : testServer();
}

// The settings of a program on the test server's database in schema.
inline store::StoreSettings serverSettings(const QString& schema) {
    store::StoreSettings s;
    s.engine = store::Engine::PostgreSql;
    s.server = programServer();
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
    // A connection as the program makes it (on the server: in the program's role).
    std::unique_ptr<store::DbConnection> connectAsProgram() const {
        if (onServer())
            return std::make_unique<store::PgConnection>(programServer());
        return connect();
    }
    // Once the tables are made: gives the workstations' role its rights on them, as the administrator does with
    // reportstation-admin grant, when the program logs in in that role.
    void grantProgramRole() const {
        if (!asWorkstation())
            return;
        store::PgConnection owner(m_server);
        const store::GrantSummary summary = store::grantWorkstationRights(owner, programServer().user);
        if (!summary.leftovers.isEmpty())
            qFatal("the workstations' role keeps rights beyond the program's: %s",
                   qPrintable(summary.leftovers.join(u'\n')));
    }
    const QString& file() const { return m_file; }
    // The server as the owner of the tables logs in to it, in this database's schema.
    const store::PgSettings& server() const { return m_server; }
    // The server as the program logs in to it, in this database's schema.
    store::PgSettings programServer() const {
        store::PgSettings s = rs::testing::programServer();
        s.schema = m_server.schema;
        return s;
    }

private:
    QString m_file;
    store::PgSettings m_server;
    std::unique_ptr<store::PgConnection> m_admin;
};

} // namespace rs::testing
