#pragma once

#include "store/connection.h"

#include <QHash>
#include <functional>

struct pg_conn;
struct pg_result;

namespace rs::store {

// Where a PostgreSQL database is and who logs in. Empty values leave libpq's own defaults (its environment
// variables, the local Unix socket, port 5432, the login name), except the database, which must be named.
struct PgSettings {
    QString host; // a name, an address, or the folder of the server's Unix socket
    QString port;
    QString database;
    QString user;
    QString password; // empty: libpq looks in the PostgreSQL password file (PGPASSFILE, else ~/.pgpass)
    QString sslMode;  // disable, allow, prefer, require, verify-ca or verify-full; empty: see effectiveSslMode()
    QString
        sslRootCert; // the certificate authority that signed the server's certificate; empty: ~/.postgresql/root.crt
    QString schema;  // the schema holding the tables; empty: the role's search path (normally public)
    int connectTimeoutSeconds = 10;

    // user@host:port/database, for messages; never the password.
    QString describe() const;
    // The TLS mode the connection asks for. Unless the settings (or PGSSLMODE) say otherwise, a server reached over
    // the network must show a certificate for its name (verify-full), so that nobody between the workstation and
    // the server reads or changes the reports; a Unix socket stays on the machine and needs none.
    QString effectiveSslMode() const;
};

// The server engine: one PostgreSQL database shared by every workstation, reached through libpq.
//
// SQL texts keep the neutral dialect of DbConnection: '?' placeholders become $1, $2, …. The server has no order
// of its own: a select whose rows are read in an order says so. Ids come from each table's identity
// sequence: they ascend in the order rows are stored and are never handed out twice. A connection the server
// dropped (a restart) is made again before the next statement outside a transaction; a read or a transaction's
// begin that meets the dropped connection is sent again on the new one, any other write never is.
class PgConnection final : public DbConnection {
public:
    explicit PgConnection(const PgSettings& settings);
    ~PgConnection() override;
    PgConnection(const PgConnection&) = delete;
    PgConnection& operator=(const PgConnection&) = delete;

    std::unique_ptr<Cursor> select(const QString& sql, const Params& params = {}) override;
    int execute(const QString& sql, const Params& params = {}) override;
    qint64 insert(const QString& table, const QStringList& columns, const Params& values) override;
    bool tableExists(const QString& table) override;
    std::optional<qint64> nextId(const QString& table) override;
    void begin() override;
    void setTransactionSettings(const TransactionSettings& settings) override;
    void commit() override;
    void rollback() noexcept override;
    QString location() const override { return m_settings.describe(); }

    Engine engine() const override { return Engine::PostgreSql; }
    QString containsCondition(const QString& column) const override;
    QString sameValueCondition(const QString& column) const override;
    QString indexHint(const QString&) const override { return {}; }
    QString idColumnDefinition() const override;
    QString lastIdExpression(const QString& table) const override;
    bool indexExists(const QString& index) override;
    std::optional<qint64> reserveId(const QString& table) override;
    void lockTable(const QString& table) override;
    void lockKey(qint64 key) override;
    QString rowLockClause(bool skipLocked = false) const override;
    QString insertOrIgnore(const QString& table, const QString& columns, const QString& rows) const override;
    QString insertCombining(const QString& table, const QStringList& columns, int keyCount, const QString& op,
                            int rows) const override;
    Value insertOrKeep(const QString& table, const QStringList& columns, const Params& values, const QString& keyColumn,
                       const QString& answer) override;
    int mostValuesPerStatement() const override { return 1000; }
    std::pair<QString, Params> idListCondition(const QString& column, const std::vector<qint64>& ids) const override;
    size_t mostIdsPerCondition() const override { return 5000; }
    std::pair<QString, Params> idsMeetingQuery(const QString& column, const QString& table, const QString& condition,
                                               const Params& conditionParams,
                                               const std::vector<qint64>& ids) const override;
    QString daysBetween(const QString& from, const QString& to) const override;
    QString keyOrderedTableOption() const override { return {}; }
    QString integerType() const override { return QStringLiteral("bigint"); }
    QString textType(int length) const override { return QStringLiteral("varchar(%1)").arg(length); }

    // Sets the last id handed out for table (after rows were stored with ids of their own, lastId at least the
    // highest of them): the next row gets lastId + 1. Nothing happens for a lastId below 1.
    void setLastId(const QString& table, qint64 lastId);
    // Stores many rows in one go (the server's COPY): next() fills the values of one row, in the order of
    // columns, and answers false when there are no more. Answers the number of rows stored.
    qint64 copyRows(const QString& table, const QStringList& columns,
                    const std::function<bool(std::vector<Value>&)>& next);
    // Row counts of the tables the program knows, by name.
    QList<QPair<QString, qint64>> tableCounts(const QStringList& tables);
    // The server's version text.
    QString serverVersion();

    // The SQL text the server runs for a neutral one (exposed for tests).
    static QString translate(const QString& sql);

private:
    void connect();
    void ensureConnected();
    // Runs one statement. A repeatable one (a read, a transaction's begin) is made again once on a new connection
    // when the server dropped the old one.
    pg_result* run(const QString& sql, const Params& params, bool repeatable);
    // Sends the begin of the transaction begin() opened, with its settings, ahead of its first statement.
    void sendBegin();
    // text as an SQL literal, quoted by libpq for this connection.
    QByteArray quotedLiteral(const QString& text);
    // Prepares sql (as text, the server's form) on the server and answers the name; nullptr to run it unprepared.
    const QByteArray* prepare(const QString& sql, const QByteArray& text, int params);
    // The sequence behind table's id, as a quoted name to write into SQL.
    QString sequenceOf(const QString& table) const;

    PgSettings m_settings;
    pg_conn* m_conn = nullptr;
    bool m_inTransaction = false;
    bool m_beginPending = false;
    TransactionSettings m_pendingSettings;
    mutable QHash<QString, QString> m_sequences;
    QHash<QString, QByteArray> m_prepared;
};

// Throws the DbError for a connection that libpq could not make: its kind and arguments name the cause (the setting
// or the server's file to change), told apart by the server's error code and libpq's own messages.
[[noreturn]] void throwConnectError(pg_conn* conn, const PgSettings& settings);

} // namespace rs::store
