#include "store/pg_connection.h"

#include "store/db_error.h"
#include "store/tables.h"

#include <QDeadlineTimer>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QStringList>
#include <algorithm>
#include <cerrno>
#include <libpq-fe.h>
#include <optional>
#include <pg_config_manual.h>
#include <poll.h>
#include <pwd.h>
#include <unistd.h>
#include <utility>
#include <vector>

namespace rs::store {

namespace {

// The statement's own error, or what the connection says when there is no result.
QString errorText(PGconn* conn, const PGresult* res) {
    const char* text = res ? PQresultErrorMessage(res) : nullptr;
    if (!text || !*text)
        text = PQerrorMessage(conn);
    return QString::fromUtf8(text).trimmed();
}

QString sqlState(const PGresult* res) {
    const char* state = res ? PQresultErrorField(res, PG_DIAG_SQLSTATE) : nullptr;
    return state ? QString::fromLatin1(state) : QString();
}

DbErrorKind kindOf(const QString& state) {
    if (state == QLatin1String("42P01"))
        return DbErrorKind::NoSuchTable;
    if (state.startsWith(QLatin1String("08")) || state.startsWith(QLatin1String("57P")))
        return DbErrorKind::ServerUnreachable;
    if (state.startsWith(QLatin1String("28")) || state == QLatin1String("3D000"))
        return DbErrorKind::LoginRefused;
    if (state == QLatin1String("53100"))
        return DbErrorKind::DiskFull;
    if (state == QLatin1String("40001") || state == QLatin1String("40P01") || state == QLatin1String("55P03"))
        return DbErrorKind::Locked;
    if (state == QLatin1String("25006"))
        return DbErrorKind::ReadOnly;
    if (state == QLatin1String("42501"))
        return DbErrorKind::NoPermission;
    if (state == QLatin1String("RS001")) // the audit trail's functions: its head does not name its newest row
        return DbErrorKind::AuditHeadDamaged;
    return DbErrorKind::Other;
}

// The program's own spelling of the table a server's message names (the server writes names in small letters);
// the longest, since names contain one another. Empty when it names none.
QString tableIn(const QString& message) {
    QString found;
    for (const QString& table : programTables())
        if (message.contains(table, Qt::CaseInsensitive) && table.size() > found.size())
            found = table;
    return found;
}

// What a refused right was refused on, from the server's message: "数据表“X光病例”" and the like, or empty. The
// server writes the names as it keeps them, in small letters.
QString refusedObject(const QString& message) {
    static const QRegularExpression english(
        QStringLiteral(R"(permission denied for (table|view|materialized view|relation|sequence|schema) (\S+))"));
    if (const QRegularExpressionMatch m = english.match(message); m.hasMatch()) {
        const QString what = m.captured(1);
        const QString name = m.captured(2);
        if (what == QLatin1String("sequence"))
            return QStringLiteral("序列“%1”").arg(name);
        if (what == QLatin1String("schema"))
            return QStringLiteral("模式“%1”").arg(name);
        const QString table = tableIn(name);
        return QStringLiteral("数据表“%1”").arg(table.size() == name.size() ? table : name);
    }
    // A server that speaks another language still names the table.
    const QString table = tableIn(message);
    return table.isEmpty() ? QString() : QStringLiteral("数据表“%1”").arg(table);
}

// The error of a statement the server refused. A refused right names the role and what it was refused on; a
// missing table names the table and the server's database it is missing from.
DbError statementError(PGconn* conn, DbErrorKind kind, const PGresult* res, const QString& detail,
                       const QString& database) {
    if (kind != DbErrorKind::NoPermission && kind != DbErrorKind::NoSuchTable)
        return DbError(kind, detail);
    const char* primary = res ? PQresultErrorField(res, PG_DIAG_MESSAGE_PRIMARY) : nullptr;
    const QString message = primary ? QString::fromUtf8(primary) : detail;
    if (kind == DbErrorKind::NoSuchTable)
        return DbError::withArgs(kind, {database, tableIn(message)}, {}, detail);
    return DbError::withArgs(kind, {QString::fromUtf8(PQuser(conn)), refusedObject(message)}, {}, detail);
}

class PgCursor final : public Cursor {
public:
    explicit PgCursor(PGresult* res) : m_res(res), m_rows(PQntuples(res)) {}
    ~PgCursor() override { PQclear(m_res); }
    PgCursor(const PgCursor&) = delete;
    PgCursor& operator=(const PgCursor&) = delete;

    bool next() override {
        if (m_row + 1 >= m_rows) {
            m_row = m_rows;
            return false;
        }
        ++m_row;
        return true;
    }
    int columnCount() const override { return PQnfields(m_res); }
    QString columnName(int column) const override { return QString::fromUtf8(PQfname(m_res, column)); }
    Value value(int column) const override {
        if (m_row < 0 || m_row >= m_rows || PQgetisnull(m_res, m_row, column))
            return std::nullopt;
        return QString::fromUtf8(PQgetvalue(m_res, m_row, column), PQgetlength(m_res, m_row, column));
    }
    qint64 integer(int column) const override {
        if (m_row < 0 || m_row >= m_rows || PQgetisnull(m_res, m_row, column))
            return 0;
        return QByteArray(PQgetvalue(m_res, m_row, column)).toLongLong();
    }

private:
    PGresult* m_res;
    int m_rows;
    int m_row = -1;
};

// The texts of the parameters, kept alive for the call; NULL stays a null pointer.
struct BoundParams {
    std::vector<QByteArray> texts;
    std::vector<const char*> values;
    explicit BoundParams(const Params& params) {
        texts.reserve(params.size());
        values.reserve(params.size());
        for (const Param& p : params) {
            if (p.isNull()) {
                texts.emplace_back();
                values.push_back(nullptr);
                continue;
            }
            if (p.typeId() == QMetaType::LongLong || p.typeId() == QMetaType::Int)
                texts.push_back(QByteArray::number(p.toLongLong()));
            else
                texts.push_back(p.toString().toUtf8());
            // A text travels as a C string: the server would get it cut short at a character 0.
            if (texts.back().contains('\0'))
                throw DbError(DbErrorKind::UnstorableText, QStringLiteral("a bound text holds the character 0"));
            values.push_back(texts.back().constData());
        }
    }
};

// The ids as the text of one array value ({1,2,3}).
QString idArray(const std::vector<qint64>& ids) {
    QStringList numbers;
    numbers.reserve(qsizetype(ids.size()));
    for (const qint64 id : ids)
        numbers << QString::number(id);
    return u'{' + numbers.join(u',') + u'}';
}
} // namespace

QString PgSettings::describe() const {
    QString where = host.isEmpty() ? QStringLiteral("localhost") : host;
    if (!port.isEmpty())
        where += u':' + port;
    QString who = user.isEmpty() ? QString() : user + u'@';
    return QStringLiteral("PostgreSQL %1%2/%3").arg(who, where, database);
}

QString PgSettings::effectiveSslMode() const {
    if (!sslMode.isEmpty())
        return sslMode;
    const bool socket = host.isEmpty() ? qEnvironmentVariableIsEmpty("PGHOST") : host.startsWith(u'/');
    if (socket || !qEnvironmentVariableIsEmpty("PGSSLMODE"))
        return {}; // libpq's own choice: none on a socket, or the environment's
    return QStringLiteral("verify-full");
}

QString PgConnection::translate(const QString& sql) {
    QString out;
    out.reserve(sql.size() + 16);
    QChar quote;
    int n = 0;
    for (const QChar c : sql) {
        if (!quote.isNull()) {
            if (c == quote)
                quote = QChar();
            out += c;
        } else if (c == u'\'' || c == u'"') {
            quote = c;
            out += c;
        } else if (c == u'?') {
            out += u'$' + QString::number(++n);
        } else {
            out += c;
        }
    }
    return out;
}

namespace {

bool viaSocket(const PgSettings& settings) {
    const QString host = settings.host.isEmpty() ? qEnvironmentVariable("PGHOST") : settings.host;
    return host.isEmpty() || host.startsWith(u'/') || host.startsWith(u'@');
}

// The TLS mode libpq uses: the settings', the environment's, or libpq's own default.
QString sslModeInUse(const PgSettings& settings) {
    QString mode = settings.effectiveSslMode();
    if (mode.isEmpty())
        mode = qEnvironmentVariable("PGSSLMODE");
    return mode.isEmpty() ? QStringLiteral("prefer") : mode;
}

// Where the TLS mode that requires encryption comes from, for the message of a server without TLS.
QString sslModeRequirement(const PgSettings& settings) {
    if (!settings.sslMode.isEmpty())
        return QStringLiteral("设置文件 [postgresql] 中的 sslmode=%1 要求加密").arg(settings.sslMode);
    if (!qEnvironmentVariableIsEmpty("PGSSLMODE"))
        return QStringLiteral("环境变量 PGSSLMODE=%1 要求加密").arg(qEnvironmentVariable("PGSSLMODE"));
    return QStringLiteral("设置文件 [postgresql] 中没有写 sslmode，程序经网络连接时默认用 verify-full，要求加密");
}

// The file of the authority that is to have signed the server's certificate.
QString rootCertificate(const PgSettings& settings) {
    if (!settings.sslRootCert.isEmpty())
        return settings.sslRootCert;
    if (!qEnvironmentVariableIsEmpty("PGSSLROOTCERT"))
        return qEnvironmentVariable("PGSSLROOTCERT");
    return QStringLiteral("~/.postgresql/root.crt");
}

QString rootCertificateWhose(const PgSettings& settings) {
    if (!settings.sslRootCert.isEmpty())
        return QStringLiteral("设置文件 [postgresql] 中 sslrootcert 指定的文件");
    if (!qEnvironmentVariableIsEmpty("PGSSLROOTCERT"))
        return QStringLiteral("环境变量 PGSSLROOTCERT 指定的文件");
    return QStringLiteral("设置文件 [postgresql] 中没有写 sslrootcert，默认的文件");
}

// The name of the user the program runs as.
QString programUser() {
    if (const passwd* pw = ::getpwuid(::geteuid()))
        return QString::fromLocal8Bit(pw->pw_name);
    return QString::number(::geteuid());
}

// What the settings get wrong before any server is asked: no database named, a TLS mode libpq does not know, or
// the file of the certificate authority missing or unreadable while the server's certificate is to be checked.
void checkBeforeConnecting(const PgSettings& settings) {
    if (settings.database.isEmpty())
        throw DbError(DbErrorKind::NoDatabaseName, QStringLiteral("no database name in the settings"));
    static const QStringList modes{QStringLiteral("disable"),   QStringLiteral("allow"),
                                   QStringLiteral("prefer"),    QStringLiteral("require"),
                                   QStringLiteral("verify-ca"), QStringLiteral("verify-full")};
    const bool fromSettings = !settings.sslMode.isEmpty();
    const QString mode = fromSettings ? settings.sslMode : qEnvironmentVariable("PGSSLMODE");
    if (!mode.isEmpty() && !modes.contains(mode))
        throw DbError::withArgs(
            DbErrorKind::SslModeInvalid,
            {mode, fromSettings ? QStringLiteral("设置文件 [postgresql] 中") : QStringLiteral("环境变量 PGSSLMODE 中")},
            {}, QStringLiteral("invalid sslmode: %1").arg(mode));
    const QString inUse = sslModeInUse(settings);
    if (viaSocket(settings) || !inUse.startsWith(QLatin1String("verify-")))
        return;
    const QString file = settings.sslRootCert.isEmpty() ? qEnvironmentVariable("PGSSLROOTCERT") : settings.sslRootCert;
    if (file.isEmpty() || file == QLatin1String("system"))
        return; // libpq's default file, or the system's authorities: libpq reports them itself
    if (!QFileInfo::exists(file))
        throw DbError::withArgs(DbErrorKind::RootCertMissing, {file, rootCertificateWhose(settings)}, {},
                                QStringLiteral("root certificate file missing: %1").arg(file));
    if (::access(QFile::encodeName(file).constData(), R_OK) != 0)
        throw DbError::withArgs(DbErrorKind::RootCertUnreadable, {file, programUser()}, {},
                                QStringLiteral("root certificate file unreadable: %1").arg(file));
}

// libpq's own messages in English, whatever the language of the workstation: the causes of a failed login are told
// apart by them. (libpq finds its translations through PGLOCALEDIR; a place without any leaves them untranslated.)
// The server's part of a message keeps the server's language; its error code tells the causes apart.
void untranslatedLibpqMessages() {
    static const bool done = [] {
        if (!qEnvironmentVariableIsSet("PGLOCALEDIR"))
            qputenv("PGLOCALEDIR", "/dev/null");
        return true;
    }();
    (void)done;
}

// What PostgreSQL said, for the message's last line: one line, without the server's source locations. Neither
// libpq nor the server repeats a password; should one ever appear, it is blotted out (a very short one would take
// ordinary letters with it, and is left).
QString serverWords(const QString& text, const QString& password) {
    QStringList lines;
    for (const QString& line : text.split(u'\n')) {
        const QString trimmed = line.trimmed();
        if (!trimmed.isEmpty() && !trimmed.startsWith(QLatin1String("LOCATION:")))
            lines << trimmed;
    }
    QString words = lines.join(u' ');
    if (password.size() >= 4)
        words.replace(password, QStringLiteral("***"));
    return words;
}

// The server's last refusal in a login's message, which libpq writes in its verbose form ("FATAL:  28P01: …"):
// its error code, whatever the server's language, and the text that follows it. Empty when the server refused
// nothing.
struct Refusal {
    QString code;
    QString text;
};
Refusal lastRefusal(const QString& message) {
    static const QRegularExpression code(QStringLiteral(R"(:  ([0-9A-Z]{5}): )"));
    Refusal refusal;
    for (auto it = code.globalMatch(message); it.hasNext();) {
        const QRegularExpressionMatch m = it.next();
        refusal = {m.captured(1), message.mid(m.capturedEnd())};
    }
    return refusal;
}

// The workstation's address as the server saw it: the first quoted address of the server's refusal (its message
// about pg_hba.conf names it first, in every language). Empty if there is none.
QString clientAddress(const QString& refusal) {
    static const QRegularExpression quoted(
        QStringLiteral(R"(["“»«]((?:\d{1,3}\.){3}\d{1,3}|[0-9a-fA-F]*:[0-9a-fA-F:.]*:[0-9a-fA-F:.]*)["”«»])"));
    const QRegularExpressionMatch m = quoted.match(refusal);
    return m.hasMatch() ? m.captured(1) : QString();
}

QString connectionOption(PGconn* conn, const char* key) {
    QString value;
    if (PQconninfoOption* options = PQconninfo(conn)) {
        for (const PQconninfoOption* o = options; o->keyword; ++o)
            if (qstrcmp(o->keyword, key) == 0 && o->val)
                value = QString::fromUtf8(o->val);
        PQconninfoFree(options);
    }
    return value;
}

// A field of a line of the password file.
QString passwordFileField(QString value) {
    value.replace(u'\\', QStringLiteral("\\\\"));
    value.replace(u':', QStringLiteral("\\:"));
    return value;
}

} // namespace

void throwConnectError(PGconn* conn, const PgSettings& settings) {
    const QString text = QString::fromUtf8(PQerrorMessage(conn)).trimmed();
    const QString words = serverWords(text, settings.password);
    const QString detail = settings.describe() + QStringLiteral(": ") + words;
    const QString user = QString::fromUtf8(PQuser(conn));
    const QString database = QString::fromUtf8(PQdb(conn));
    const QString host = QString::fromUtf8(PQhost(conn));
    const QString port = QString::fromUtf8(PQport(conn));
    const bool socket = host.isEmpty() || host.startsWith(u'/') || host.startsWith(u'@');
    const auto fail = [&](DbErrorKind kind, const QStringList& args) {
        throw DbError::withArgs(kind, args, words, detail);
    };

    // The server's refusals, by their error code.
    const Refusal refusal = lastRefusal(text);
    const QString& state = refusal.code;
    if (PQconnectionNeedsPassword(conn)) {
        const QString passFile = connectionOption(conn, "passfile");
        // A socket in libpq's own folder is "localhost" in the password file.
        const QString hostField = socket && (host.isEmpty() || host == QLatin1String(DEFAULT_PGSOCKET_DIR))
                                      ? QStringLiteral("localhost")
                                      : host;
        const QString line =
            QStringList{passwordFileField(hostField), passwordFileField(port.isEmpty() ? QStringLiteral("5432") : port),
                        passwordFileField(database), passwordFileField(user), QStringLiteral("密码")}
                .join(u':');
        fail(DbErrorKind::PasswordMissing,
             {user, passFile, QFileInfo::exists(passFile) ? QString() : QStringLiteral("1"), line});
    }
    if (state == QLatin1String("28P01")) {
        QString from = QStringLiteral("设置文件 [postgresql] 中的 password");
        if (settings.password.isEmpty())
            from = !qEnvironmentVariableIsEmpty("PGPASSWORD")
                       ? QStringLiteral("环境变量 PGPASSWORD 中的密码")
                       : QStringLiteral("PostgreSQL 密码文件 %1 中相符那一行的密码")
                             .arg(connectionOption(conn, "passfile"));
        fail(DbErrorKind::PasswordWrong, {user, from});
    }
    if (state == QLatin1String("3D000"))
        fail(DbErrorKind::NoSuchDatabase, {database, user});
    if (state == QLatin1String("28000") && refusal.text.contains(QLatin1String("pg_hba.conf"))) {
        if (socket)
            fail(DbErrorKind::NoLocalLine, {user, database, host});
        fail(sslModeInUse(settings) == QLatin1String("disable") ? DbErrorKind::TlsRequiredByHba : DbErrorKind::NotInHba,
             {user, database, clientAddress(refusal.text)});
    }
    if (state.startsWith(QLatin1String("28")))
        fail(DbErrorKind::LoginRefused, {user, database});
    if (state.startsWith(QLatin1String("57P")) || state.startsWith(QLatin1String("08")))
        fail(DbErrorKind::ServerUnreachable, {});
    if (!state.isEmpty())
        throw DbError(DbErrorKind::Other, detail);

    // libpq's own: the TLS mode, the certificate authority's file, the server's certificate.
    static const QRegularExpression badMode(QStringLiteral(R"re(invalid sslmode value: "([^"]*)")re"));
    static const QRegularExpression rootMissing(
        QStringLiteral(R"re(root certificate file "([^"]*)" does not exist)re"));
    static const QRegularExpression rootUnreadable(
        QStringLiteral(R"re(could not read root certificate file "([^"]*)")re"));
    if (const auto m = badMode.match(text); m.hasMatch())
        fail(DbErrorKind::SslModeInvalid,
             {m.captured(1), QStringLiteral("设置文件 [postgresql] 或环境变量 PGSSLMODE 中")});
    if (const auto m = rootMissing.match(text); m.hasMatch())
        fail(DbErrorKind::RootCertMissing, {m.captured(1), rootCertificateWhose(settings)});
    if (const auto m = rootUnreadable.match(text); m.hasMatch())
        fail(DbErrorKind::RootCertUnreadable, {m.captured(1), programUser()});
    if (text.contains(QLatin1String("does not match host name")))
        fail(DbErrorKind::HostNameMismatch, {host});
    if (text.contains(QLatin1String("certificate verify failed")))
        fail(DbErrorKind::ServerNotTrusted, {rootCertificate(settings)});
    if (text.contains(QLatin1String("server does not support SSL")))
        fail(DbErrorKind::ServerWithoutTls, {sslModeRequirement(settings)});
    // Any other failure of TLS: a server that cannot prove who it is gets nothing from this workstation.
    static const QRegularExpression tls(QStringLiteral("certificate|\\bSSL\\b"));
    if (tls.match(text).hasMatch())
        fail(DbErrorKind::TlsFailed, {});

    // libpq's message does not say which of the causes it was; ask the server whether it answers at all.
    const QByteArray hostText = settings.host.toUtf8(), portText = settings.port.toUtf8(),
                     db = settings.database.toUtf8();
    const QByteArray timeout = QByteArray::number(settings.connectTimeoutSeconds);
    const char* keys[] = {"host", "port", "dbname", "connect_timeout", nullptr};
    const char* values[] = {hostText.isEmpty() ? nullptr : hostText.constData(),
                            portText.isEmpty() ? nullptr : portText.constData(),
                            db.isEmpty() ? nullptr : db.constData(), timeout.constData(), nullptr};
    switch (PQpingParams(keys, values, 0)) {
    case PQPING_OK:
        throw DbError::withArgs(DbErrorKind::LoginRefused, {user, database}, words, detail);
    case PQPING_REJECT:
    case PQPING_NO_RESPONSE:
        throw DbError::withArgs(DbErrorKind::ServerUnreachable, {}, words, detail);
    case PQPING_NO_ATTEMPT:
        break;
    }
    throw DbError(DbErrorKind::Other, detail);
}

PgConnection::PgConnection(const PgSettings& settings) : m_settings(settings) {
    static const QRegularExpression plainName(QStringLiteral("^[a-z_][a-z0-9_]*$"));
    if (!m_settings.schema.isEmpty() && !plainName.match(m_settings.schema).hasMatch())
        throw DbError(DbErrorKind::Other, QStringLiteral("schema name not allowed: %1").arg(m_settings.schema));
    connect();
}

PgConnection::~PgConnection() {
    PQfinish(m_conn);
}

void PgConnection::connect() {
    checkBeforeConnecting(m_settings);
    untranslatedLibpqMessages();
    const QByteArray host = m_settings.host.toUtf8(), port = m_settings.port.toUtf8(),
                     db = m_settings.database.toUtf8(), user = m_settings.user.toUtf8(),
                     password = m_settings.password.toUtf8(), ssl = m_settings.effectiveSslMode().toUtf8(),
                     rootCert = m_settings.sslRootCert.toUtf8(),
                     timeout = QByteArray::number(m_settings.connectTimeoutSeconds);
    std::vector<const char*> keys, values;
    auto add = [&](const char* key, const QByteArray& value) {
        if (!value.isEmpty()) {
            keys.push_back(key);
            values.push_back(value.constData());
        }
    };
    add("host", host);
    add("port", port);
    add("dbname", db);
    add("user", user);
    add("password", password);
    add("sslmode", ssl);
    add("sslrootcert", rootCert);
    add("connect_timeout", timeout);
    add("application_name", QByteArrayLiteral("reportstation"));
    add("client_encoding", QByteArrayLiteral("UTF8"));
    keys.push_back(nullptr);
    values.push_back(nullptr);
    PQfinish(m_conn);
    m_prepared.clear(); // a new session has none of them
    m_conn = PQconnectStartParams(keys.data(), values.data(), 0);
    if (!m_conn)
        throw DbError(DbErrorKind::Other, QStringLiteral("libpq cannot start a connection (out of memory)"));
    // The verbose form puts the server's error code into the message of a refused login, which has no other way to
    // carry it; statements get the plain form again below.
    PQsetErrorVerbosity(m_conn, PQERRORS_VERBOSE);
    bool timedOut = false;
    const QDeadlineTimer deadline(m_settings.connectTimeoutSeconds > 0 ? m_settings.connectTimeoutSeconds * 1000LL
                                                                       : -1);
    PostgresPollingStatusType polling = PGRES_POLLING_WRITING;
    while (PQstatus(m_conn) != CONNECTION_BAD && polling != PGRES_POLLING_OK && polling != PGRES_POLLING_FAILED) {
        if (polling == PGRES_POLLING_READING || polling == PGRES_POLLING_WRITING) {
            pollfd wait{PQsocket(m_conn), short(polling == PGRES_POLLING_READING ? POLLIN : POLLOUT), 0};
            if (wait.fd < 0)
                break;
            const qint64 left = deadline.remainingTime();
            const int ready = ::poll(&wait, 1, left < 0 ? -1 : int(std::min<qint64>(left, 1 << 30)));
            if (ready < 0 && errno == EINTR)
                continue;
            if (ready == 0) {
                timedOut = true;
                break;
            }
        }
        polling = PQconnectPoll(m_conn);
    }
    if (timedOut || PQstatus(m_conn) != CONNECTION_OK) {
        try {
            if (timedOut)
                throw DbError::withArgs(DbErrorKind::ServerUnreachable, {}, QStringLiteral("timeout expired"),
                                        m_settings.describe() + QStringLiteral(": timeout expired"));
            throwConnectError(m_conn, m_settings);
        } catch (...) {
            PQfinish(m_conn);
            m_conn = nullptr;
            throw;
        }
    }
    PQsetErrorVerbosity(m_conn, PQERRORS_DEFAULT);
    // Notices (an index that exists already) are not for the user.
    PQsetNoticeProcessor(
        m_conn, [](void*, const char*) {}, nullptr);
    m_inTransaction = false;
    // The session's own settings below go outside any transaction: a begin waiting for its first statement waits on.
    struct KeepPending {
        bool& pending;
        bool was = std::exchange(pending, false);
        ~KeepPending() { pending = was; }
    } keep{m_beginPending};
    // A workstation waiting on a row another one holds gives up after a while and says so.
    execute(QStringLiteral("select set_config('lock_timeout', '15s', false)"));
    // The program's statements are prepared once and then run with one plan, made without looking at the values.
    // Otherwise the server plans each page of the case list anew for its id range (it judges such a range by the
    // table's size), and that planning, not the read, grows with the archive. Each statement reads by the key,
    // scans a small table or scans the case table whatever the values, so the one plan is the right one.
    execute(QStringLiteral("select set_config('plan_cache_mode', 'force_generic_plan', false)"));
    if (!m_settings.schema.isEmpty())
        execute(QStringLiteral("select set_config('search_path', ?, false)"), {m_settings.schema});
}

void PgConnection::ensureConnected() {
    if (m_conn && PQstatus(m_conn) == CONNECTION_OK)
        return;
    // Within a transaction its work is gone with the old connection: that must fail, not go on elsewhere.
    if (m_inTransaction)
        throw DbError(DbErrorKind::ServerUnreachable,
                      m_settings.describe() + QStringLiteral(": connection lost in a transaction"));
    connect();
}

const QByteArray* PgConnection::prepare(const QString& sql, const QByteArray& text, int params) {
    // Statements of the program are few and repeat; the server plans each once per connection. DDL and the like
    // are run as they come.
    static const QRegularExpression plannable(QStringLiteral("^\\s*(select|insert|update|delete|with)\\b"),
                                              QRegularExpression::CaseInsensitiveOption);
    constexpr int MostPrepared = 400;
    if (m_prepared.size() >= MostPrepared || !plannable.match(sql).hasMatch())
        return nullptr;
    const QByteArray name = "rs" + QByteArray::number(m_prepared.size());
    PGresult* res = PQprepare(m_conn, name.constData(), text.constData(), params, nullptr);
    const bool ok = res && PQresultStatus(res) == PGRES_COMMAND_OK;
    PQclear(res);
    // A statement the server will not prepare (a missing table) runs unprepared and reports its own error.
    if (!ok)
        return nullptr;
    return &*m_prepared.insert(sql, name);
}

PGresult* PgConnection::run(const QString& sql, const Params& params, bool repeatable) {
    const BoundParams bound(params);
    QByteArray text; // the server's form of sql, made only while the statement is not prepared
    if (m_beginPending)
        sendBegin();
    for (int attempt = 0;; ++attempt) {
        ensureConnected();
        const int n = int(bound.values.size());
        auto known = m_prepared.constFind(sql);
        const QByteArray* name = known != m_prepared.cend() ? &*known : nullptr;
        if (!name) {
            if (text.isEmpty())
                text = translate(sql).toUtf8();
            name = prepare(sql, text, n);
        }
        PGresult* res =
            name ? PQexecPrepared(m_conn, name->constData(), n, bound.values.data(), nullptr, nullptr, 0)
                 : PQexecParams(m_conn, text.constData(), n, nullptr, bound.values.data(), nullptr, nullptr, 0);
        const ExecStatusType status = res ? PQresultStatus(res) : PGRES_FATAL_ERROR;
        if (status == PGRES_TUPLES_OK || status == PGRES_COMMAND_OK)
            return res;
        const QString state = sqlState(res);
        const QString message = errorText(m_conn, res);
        const bool lost = PQstatus(m_conn) != CONNECTION_OK;
        // A read, or the begin of a transaction, on a connection the server dropped (it restarted) is made again
        // once on a new connection: nothing was done yet. A write whose answer was lost may or may not have been
        // done: it is never sent again by itself.
        if (lost && repeatable && !m_inTransaction && attempt == 0) {
            PQclear(res);
            continue;
        }
        const QString detail = message + QStringLiteral(" [") + sql.left(200) + u']';
        const DbError error = lost ? DbError(DbErrorKind::ServerUnreachable, detail)
                                   : statementError(m_conn, kindOf(state), res, detail, m_settings.database);
        PQclear(res);
        throw error;
    }
}

std::unique_ptr<Cursor> PgConnection::select(const QString& sql, const Params& params) {
    return std::make_unique<PgCursor>(run(sql, params, true));
}

int PgConnection::execute(const QString& sql, const Params& params) {
    PGresult* res = run(sql, params, false);
    const int changed = QByteArray(PQcmdTuples(res)).toInt();
    PQclear(res);
    return changed;
}

qint64 PgConnection::insert(const QString& table, const QStringList& columns, const Params& values) {
    PgCursor cursor(run(insertStatement(table, columns) + QStringLiteral(" returning id"), values, false));
    if (!cursor.next())
        throw DbError(DbErrorKind::Other, QStringLiteral("insert into %1 returned no id").arg(table));
    return cursor.integer(0);
}

bool PgConnection::tableExists(const QString& table) {
    // to_regclass folds the name as the SQL texts do and looks along the search path.
    auto cursor = select(QStringLiteral("select to_regclass(?) is not null"), {table});
    return cursor->next() && cursor->value(0) == QStringLiteral("t");
}

bool PgConnection::indexExists(const QString& index) {
    return tableExists(index);
}

QString PgConnection::sequenceOf(const QString& table) const {
    auto it = m_sequences.constFind(table);
    if (it != m_sequences.cend())
        return *it;
    auto* self = const_cast<PgConnection*>(this);
    auto cursor = self->select(QStringLiteral("select pg_get_serial_sequence(?, 'id')"), {table});
    const QString name = cursor->next() ? cursor->value(0).value_or(QString()) : QString();
    if (name.isEmpty())
        throw DbError(DbErrorKind::NoSuchTable, QStringLiteral("no id sequence for %1").arg(table));
    m_sequences.insert(table, name);
    return name;
}

std::optional<qint64> PgConnection::nextId(const QString& table) {
    auto cursor = select(QStringLiteral("select last_value, is_called from %1").arg(sequenceOf(table)));
    if (!cursor->next() || cursor->value(1) != QStringLiteral("t"))
        return std::nullopt;
    return cursor->integer(0) + 1;
}

QString PgConnection::lastIdExpression(const QString& table) const {
    return QStringLiteral("(select case when is_called then last_value end from %1)").arg(sequenceOf(table));
}

std::optional<qint64> PgConnection::reserveId(const QString& table) {
    auto cursor = select(QStringLiteral("select nextval(?::regclass)"), {sequenceOf(table)});
    if (!cursor->next())
        throw DbError(DbErrorKind::Other, QStringLiteral("nextval gave no id"));
    return cursor->integer(0);
}

void PgConnection::lockTable(const QString& table) {
    // SHARE ROW EXCLUSIVE conflicts with itself and with every write, not with plain reads. table is one of the
    // schema's constant names.
    execute(QStringLiteral("lock table %1 in share row exclusive mode").arg(table));
}

void PgConnection::lockKey(qint64 key) {
    execute(QStringLiteral("select pg_advisory_xact_lock(?)"), {key});
}

QString PgConnection::rowLockClause(bool skipLocked) const {
    return skipLocked ? QStringLiteral(" for update skip locked") : QStringLiteral(" for update");
}

QString PgConnection::insertOrIgnore(const QString& table, const QString& columns, const QString& rows) const {
    return QStringLiteral("insert into %1 (%2) values %3 on conflict do nothing").arg(table, columns, rows);
}

QString PgConnection::insertCombining(const QString& table, const QStringList& columns, int keyCount, const QString& op,
                                      int rows) const {
    QStringList marks;
    for (qsizetype c = 0; c < columns.size(); ++c)
        marks << QStringLiteral("?");
    const QString row = u'(' + marks.join(u',') + u')';
    QStringList values;
    for (int r = 0; r < rows; ++r)
        values << row;
    const QString last = columns.last();
    return QStringLiteral("insert into %1 (%2) values %3 on conflict (%4) do update set %5 = %1.%5 %6 excluded.%5")
        .arg(table, columns.join(u','), values.join(u','), columns.mid(0, keyCount).join(u','), last, op);
}

Value PgConnection::insertOrKeep(const QString& table, const QStringList& columns, const Params& values,
                                 const QString& keyColumn, const QString& answer) {
    // The update that changes nothing locks the row that is there.
    QStringList marks;
    for (qsizetype c = 0; c < columns.size(); ++c)
        marks << QStringLiteral("?");
    auto c = select(QStringLiteral("insert into %1 (%2) values (%3) on conflict (%4) do update set %5 = %1.%5 "
                                   "returning %5")
                        .arg(table, columns.join(u','), marks.join(u','), keyColumn, answer),
                    values);
    return c->next() ? c->value(0) : Value();
}

std::pair<QString, Params> PgConnection::idListCondition(const QString& column, const std::vector<qint64>& ids) const {
    // One array, bound once: never a text the server parses per row.
    return {column + QStringLiteral(" = any(?::bigint[])"), {idArray(ids)}};
}

std::pair<QString, Params> PgConnection::idsMeetingQuery(const QString& column, const QString& table,
                                                         const QString& condition, const Params& conditionParams,
                                                         const std::vector<qint64>& ids) const {
    // A lookup by the key for each of the array's ids: the subquery kept apart (offset 0), so that the server never
    // joins the ids to a run of the condition's index instead (its cost would grow with the archive).
    Params all{idArray(ids)};
    all.insert(all.end(), conditionParams.begin(), conditionParams.end());
    return {QStringLiteral("select c.k from unnest(?::bigint[]) as c(k) cross join lateral (select 1 from %2 t "
                           "where t.%1 = c.k and %3 offset 0) as x")
                .arg(column, table, condition),
            all};
}

QString PgConnection::daysBetween(const QString& from, const QString& to) const {
    return QStringLiteral("(%1::date - %2::date)").arg(to, from);
}

void PgConnection::setLastId(const QString& table, qint64 lastId) {
    if (lastId < 1)
        return;
    execute(QStringLiteral("select setval(?::regclass, ?, true)"), {sequenceOf(table), lastId});
}

namespace {
// One value in COPY's text form.
void appendCopyValue(QByteArray& out, const Value& value) {
    if (!value) {
        out += "\\N";
        return;
    }
    const QByteArray utf8 = value->toUtf8();
    for (const char c : utf8) {
        switch (c) {
        case '\\':
            out += "\\\\";
            break;
        case '\n':
            out += "\\n";
            break;
        case '\r':
            out += "\\r";
            break;
        case '\t':
            out += "\\t";
            break;
        default:
            out += c;
        }
    }
}
} // namespace

qint64 PgConnection::copyRows(const QString& table, const QStringList& columns,
                              const std::function<bool(std::vector<Value>&)>& next) {
    if (m_beginPending)
        sendBegin();
    ensureConnected();
    const QByteArray sql = QStringLiteral("copy %1 (%2) from stdin").arg(table, columns.join(u',')).toUtf8();
    PGresult* res = PQexec(m_conn, sql.constData());
    if (!res || PQresultStatus(res) != PGRES_COPY_IN) {
        const QString state = sqlState(res);
        const QString message = errorText(m_conn, res);
        const DbError error = PQstatus(m_conn) != CONNECTION_OK
                                  ? DbError(DbErrorKind::ServerUnreachable, message)
                                  : statementError(m_conn, kindOf(state), res, message, m_settings.database);
        PQclear(res);
        throw error;
    }
    PQclear(res);
    auto send = [&](const QByteArray& data) {
        if (PQputCopyData(m_conn, data.constData(), int(data.size())) != 1)
            throw DbError(DbErrorKind::ServerUnreachable, errorText(m_conn, nullptr));
    };
    QByteArray buffer;
    std::vector<Value> row;
    try {
        while (true) {
            row.clear();
            if (!next(row))
                break;
            if (row.size() != size_t(columns.size()))
                throw DbError(DbErrorKind::Other,
                              QStringLiteral("row of %1 values for %2 columns").arg(row.size()).arg(columns.size()));
            for (size_t c = 0; c < row.size(); ++c) {
                if (c)
                    buffer += '\t';
                appendCopyValue(buffer, row[c]);
            }
            buffer += '\n';
            if (buffer.size() > (1 << 20)) {
                send(buffer);
                buffer.clear();
            }
        }
        if (!buffer.isEmpty())
            send(buffer);
    } catch (...) {
        PQputCopyEnd(m_conn, "copy abandoned");
        while (PGresult* r = PQgetResult(m_conn))
            PQclear(r);
        throw;
    }
    if (PQputCopyEnd(m_conn, nullptr) != 1)
        throw DbError(DbErrorKind::ServerUnreachable, errorText(m_conn, nullptr));
    qint64 stored = 0;
    std::optional<DbError> failure;
    while (PGresult* r = PQgetResult(m_conn)) {
        if (PQresultStatus(r) == PGRES_COMMAND_OK)
            stored = QByteArray(PQcmdTuples(r)).toLongLong();
        else if (!failure)
            failure = statementError(m_conn, kindOf(sqlState(r)), r, errorText(m_conn, r), m_settings.database);
        PQclear(r);
    }
    if (failure)
        throw PQstatus(m_conn) != CONNECTION_OK ? DbError(DbErrorKind::ServerUnreachable, failure->detail()) : *failure;
    return stored;
}

QList<QPair<QString, qint64>> PgConnection::tableCounts(const QStringList& tables) {
    QList<QPair<QString, qint64>> counts;
    for (const QString& table : tables)
        counts.append({table, scalar(QStringLiteral("select count(*) from %1").arg(table))});
    return counts;
}

QString PgConnection::serverVersion() {
    auto cursor = select(QStringLiteral("select version()"));
    return cursor->next() ? cursor->value(0).value_or(QString()) : QString();
}

QString PgConnection::containsCondition(const QString& column) const {
    return column + QStringLiteral(" ilike ? escape '\\'");
}

QString PgConnection::sameValueCondition(const QString& column) const {
    return column + QStringLiteral(" is not distinct from ?");
}

QString PgConnection::idColumnDefinition() const {
    // An identity column: its sequence never hands out an id twice, deleted rows' ids included.
    return QStringLiteral("id bigint generated by default as identity primary key");
}

void PgConnection::begin() {
    // Nothing of the transaction is sent before its first statement, which the begin goes ahead of: when the server
    // dropped the connection meanwhile (it restarted while the workstation was idle), the transaction begins on a
    // new one; and the transaction's settings (setTransactionSettings()) travel in the begin's own message, so that a
    // recorded change costs no more round trips than another.
    m_beginPending = true;
    m_pendingSettings.clear();
}

void PgConnection::sendBegin() {
    for (int attempt = 0;; ++attempt) {
        ensureConnected();
        QByteArray sql = "begin";
        if (!m_pendingSettings.isEmpty()) {
            // Each name and value goes as a literal quoted by libpq for this connection.
            sql += "; select ";
            for (qsizetype i = 0; i < m_pendingSettings.size(); ++i) {
                if (i > 0)
                    sql += ", ";
                sql += "set_config(" + quotedLiteral(m_pendingSettings[i].first) + ", " +
                       quotedLiteral(m_pendingSettings[i].second) + ", true)";
            }
        }
        PGresult* res = PQexec(m_conn, sql.constData());
        const ExecStatusType status = res ? PQresultStatus(res) : PGRES_FATAL_ERROR;
        if (status == PGRES_TUPLES_OK || status == PGRES_COMMAND_OK) {
            PQclear(res);
            m_beginPending = false;
            m_pendingSettings.clear();
            m_inTransaction = true;
            return;
        }
        const bool lost = PQstatus(m_conn) != CONNECTION_OK;
        // Nothing was done yet: on a connection the server dropped the begin is made again once on a new one.
        if (lost && attempt == 0) {
            PQclear(res);
            continue;
        }
        const QString detail = errorText(m_conn, res) + QStringLiteral(" [begin]");
        const DbError error = lost ? DbError(DbErrorKind::ServerUnreachable, detail)
                                   : statementError(m_conn, kindOf(sqlState(res)), res, detail, m_settings.database);
        PQclear(res);
        if (!lost)
            PQclear(PQexec(m_conn, "rollback"));
        m_beginPending = false;
        m_pendingSettings.clear();
        throw error;
    }
}

void PgConnection::setTransactionSettings(const TransactionSettings& settings) {
    if (m_beginPending) {
        m_pendingSettings += settings;
        return;
    }
    if (!m_inTransaction)
        return; // they would end with the statement that set them
    QStringList calls;
    Params params;
    for (const auto& [name, value] : settings) {
        calls << QStringLiteral("set_config(?, ?, true)");
        params.push_back(name);
        params.push_back(value);
    }
    PQclear(run(QStringLiteral("select ") + calls.join(QStringLiteral(", ")), params, false));
}

QByteArray PgConnection::quotedLiteral(const QString& text) {
    const QByteArray utf8 = text.toUtf8();
    char* quoted = PQescapeLiteral(m_conn, utf8.constData(), size_t(utf8.size()));
    if (!quoted)
        throw DbError(DbErrorKind::Other,
                      QStringLiteral("a value cannot be quoted: %1").arg(errorText(m_conn, nullptr)));
    QByteArray result(quoted);
    PQfreemem(quoted);
    return result;
}

void PgConnection::commit() {
    if (m_beginPending) {
        // A transaction that ran no statement: nothing to write.
        m_beginPending = false;
        m_pendingSettings.clear();
        return;
    }
    try {
        execute(QStringLiteral("commit"));
    } catch (...) {
        m_inTransaction = false;
        throw;
    }
    m_inTransaction = false;
}

void PgConnection::rollback() noexcept {
    m_beginPending = false;
    m_pendingSettings.clear();
    if (m_inTransaction && m_conn && PQstatus(m_conn) == CONNECTION_OK)
        PQclear(PQexec(m_conn, "rollback"));
    m_inTransaction = false;
}

} // namespace rs::store
