// A server set up wrongly, or a workstation's settings that do not fit it, as an administrator meets them: the
// program and the admin tool each say the cause and what to change, in full, and end with a non-zero status. The
// cluster is this test's own (loopback with TLS, a Unix socket, password logins), so that the drills can break
// what the shared test cluster must keep. The workstation and the server both speak Chinese here, as in a
// department: the causes are told apart all the same.

#include "reliability_support.h"

#include <QElapsedTimer>
#include <QStandardPaths>
#include <QThread>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

using namespace rs;
using namespace rs::testing;

namespace {

const QString OwnerPassword = QStringLiteral("Owner-Pass-7");
const QString ReaderPassword = QStringLiteral("Reader-Pass-7");
// A password with every character the settings format would cut or change unquoted.
const QString QuotedPassword = QStringLiteral("a;b,c\\d\"e f");

// The output of every run in this test is searched for each of these passwords.
const QStringList Secrets{OwnerPassword, ReaderPassword, QuotedPassword};

// Binding port 0 on loopback makes the kernel pick an unused port, which getsockname reads back.
// The socket is closed so that the cluster can take the port. Answers 0 when bind or getsockname
// fails.
int freePort() {
    const int s = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    int port = 0;
    if (::bind(s, reinterpret_cast<sockaddr*>(&address), length) == 0 &&
        ::getsockname(s, reinterpret_cast<sockaddr*>(&address), &length) == 0)
        port = ntohs(address.sin_port);
    ::close(s);
    return port;
}

// A set PG_BINDIR counts as installed without further checks. Otherwise any version directory
// under /usr/lib/postgresql with an executable initdb is enough.
bool postgresqlInstalled() {
    if (!qEnvironmentVariableIsEmpty("PG_BINDIR"))
        return true;
    for (const QString& version : QDir(QStringLiteral("/usr/lib/postgresql")).entryList(QDir::Dirs))
        if (QFileInfo(QStringLiteral("/usr/lib/postgresql/%1/bin/initdb").arg(version)).isExecutable())
            return true;
    return false;
}

// The server has its messages in Chinese where its Chinese translation is installed.
bool serverSpeaksChinese() {
    // The server's Chinese message catalogues are the postgres-*.mo files under zh_CN.
    return !QDir(QStringLiteral("/usr/share/locale/zh_CN/LC_MESSAGES"))
                .entryList({QStringLiteral("postgres-*.mo")})
                .isEmpty();
}

// Reload ends messages that ask for a pg_hba.conf change: the server must then reread its
// settings. The socket drill appends it to its message.
const QString Reload =
    QStringLiteral("然后让服务器重新读取设置（pg_ctl reload，或以超级用户执行 SELECT pg_reload_conf();）。");

} // namespace

// Its state is shared by all slots. initTestCase starts a private cluster in m_dir, makes the
// roles and databases, and creates the tables. Each slot then writes its own settings file and
// runs the program or the admin tool against that cluster. cleanupTestCase stops the cluster. The
// slots run in the order they are declared, so serverWithoutTls, which turns TLS off, stays last.
class TestServerSettings : public QObject {
    Q_OBJECT

    QTemporaryDir m_dir;
    // The port is kept as text because it is only written into settings files, script arguments
    // and expected messages.
    QString m_port;
    // The cluster script writes the superuser's password to a file; initTestCase reads it from
    // there.
    QString m_superPassword;
    // The superuser's connection goes over the Unix socket in pg(). It makes the roles, counts
    // sessions and turns TLS off, and it is closed before the cluster is stopped.
    std::unique_ptr<store::PgConnection> m_super;
    // The cluster is stopped only when it was started, so a skipped or failed start does not run
    // the stop.
    bool m_started = false;

    // The cluster's directory, which also holds its Unix socket: a host that begins with '/' makes
    // libpq use a socket there.
    QString pg() const { return m_dir.filePath(QStringLiteral("pg")); }
    QString tls(const QString& file) const { return pg() + QStringLiteral("/tls/") + file; }
    // A password file that is never created. PGPASSFILE points here, so no password file of the
    // person running the tests can supply a password.
    QString noPasswordFile() const { return m_dir.filePath(QStringLiteral("none.pgpass")); }

    // The server's messages are in Chinese where its catalogue is installed. Answers true only
    // when the script ends normally with status 0 within two minutes.
    bool cluster(const QStringList& args) {
        QProcess script;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("LANGUAGE"), QStringLiteral("zh_CN"));
        script.setProcessEnvironment(env);
        script.setProcessChannelMode(QProcess::ForwardedChannels);
        script.start(QStringLiteral(TLS_CLUSTER), args);
        return script.waitForFinished(120000) && script.exitStatus() == QProcess::NormalExit && script.exitCode() == 0;
    }

    // A workstation's settings file: the owner's login over TLS to the database reportstation, with changes (an
    // empty value leaves the key out). Values are written as they stand.
    QString settingsFile(const QMap<QString, QString>& changes,
                         QFile::Permissions permissions = QFile::ReadOwner | QFile::WriteOwner) {
        // The counter gives each settings file a new name for the whole run, so no file a program
        // has read is rewritten.
        static int made = 0;
        // sslmode is not among the defaults, so the program's own default applies unless a drill
        // sets it.
        QMap<QString, QString> values{{QStringLiteral("host"), QStringLiteral("127.0.0.1")},
                                      {QStringLiteral("port"), m_port},
                                      {QStringLiteral("name"), QStringLiteral("reportstation")},
                                      {QStringLiteral("user"), QStringLiteral("rs_owner")},
                                      {QStringLiteral("password"), OwnerPassword},
                                      {QStringLiteral("sslrootcert"), tls(QStringLiteral("ca.crt"))}};
        for (auto it = changes.cbegin(); it != changes.cend(); ++it)
            values.insert(it.key(), it.value());
        QByteArray text = "[database]\nengine=postgresql\n\n[postgresql]\n";
        // Keys with empty values are skipped, so a change such as "password=" removes the key.
        // QMap yields the keys in sorted order.
        for (auto it = values.cbegin(); it != values.cend(); ++it)
            if (!it.value().isEmpty())
                text += (it.key() + u'=' + it.value() + u'\n').toUtf8();
        const QString file = m_dir.filePath(QStringLiteral("workstation-%1.ini").arg(++made));
        QFile f(file);
        f.open(QIODevice::WriteOnly);
        f.write(text);
        f.close();
        // The permissions are set after writing; the drills pass modes such as 0606 and 0644 here.
        f.setPermissions(permissions);
        return file;
    }

    // A workstation's environment: nothing of this machine's PostgreSQL settings, no password file, and Chinese
    // (libpq's own messages would be in Chinese then).
    QProcessEnvironment environment(const QString& settings) const {
        // The PG variables are removed because libpq would take them as defaults, which could hide
        // or supply a setting the file lacks.
        QProcessEnvironment env = childEnvironment(settings);
        for (const char* name : {"PGHOST", "PGHOSTADDR", "PGPORT", "PGDATABASE", "PGUSER", "PGPASSWORD", "PGSSLMODE",
                                 "PGSSLROOTCERT", "PGLOCALEDIR", "PGSERVICE", "PGSERVICEFILE", "PGCONNECT_TIMEOUT",
                                 "PGOPTIONS", "PGAPPNAME", "PGREQUIRESSL"})
            env.remove(QString::fromLatin1(name));
        env.insert(QStringLiteral("PGPASSFILE"), noPasswordFile());
        env.insert(QStringLiteral("LANGUAGE"), QStringLiteral("zh_CN"));
        // HOME and XDG_RUNTIME_DIR point into the owner-only directory, so nothing from the real
        // home, such as ~/.postgresql certificates, is picked up.
        env.insert(QStringLiteral("HOME"), m_dir.filePath(QStringLiteral("home")));
        env.insert(QStringLiteral("XDG_RUNTIME_DIR"), m_dir.filePath(QStringLiteral("home")));
        return env;
    }

    // Both runs use the drill environment and are given up to 60 seconds.
    Run admin(const QString& settings, const QStringList& args) const {
        return runProgram(QStringLiteral(ADMIN), args, environment(settings), {}, 60000);
    }
    Run program(const QString& settings) const {
        return runProgram(QStringLiteral(PROGRAM), {}, environment(settings), {}, 60000);
    }

    // The program's sessions on the server under role.
    qint64 sessionsOf(const QString& role) const {
        // Only sessions with the application name 'reportstation' count, so the superuser's own
        // session is never one of them.
        return m_super->scalar(
            QStringLiteral(
                "select count(*) from pg_stat_activity where usename = ? and application_name = 'reportstation'"),
            {role});
    }

    // Starts the program and waits until its session is on the server; it is then stopped. Answers what it wrote
    // to standard error, and whether it got there (still running).
    bool programStarts(const QString& settings, const QString& role, QString* err) const {
        // The program is polled every 100 ms for up to 60 seconds. The loop ends when it exits or
        // when, while it still runs, a session of role appears. It is killed either way before
        // standard error is read.
        QProcess p;
        p.setProcessEnvironment(environment(settings));
        p.start(QStringLiteral(PROGRAM));
        bool connected = false;
        QElapsedTimer waited;
        waited.start();
        while (!connected && p.state() != QProcess::NotRunning && waited.elapsed() < 60000) {
            p.waitForFinished(100);
            connected = p.state() == QProcess::Running && sessionsOf(role) > 0;
        }
        p.kill();
        p.waitForFinished();
        *err = QString::fromUtf8(p.readAllStandardError());
        return connected;
    }

    // QVERIFY2 only leaves this helper; the test is marked failed and the caller's checks go on.
    static void checkNoSecret(const Run& r) {
        for (const QString& secret : Secrets)
            QVERIFY2(!(r.out + r.err).contains(secret), qPrintable(r.err));
    }

    // A refusal: non-zero, the message in full after lead, then the server's words (holding words) on a line of
    // their own, or no such line when words is empty.
    static void checkRefused(const Run& r, const QString& lead, const QString& message, const QString& words) {
        // The exit status must be exactly 1, not merely non-zero.
        QVERIFY2(!r.crashed, qPrintable(r.err));
        QCOMPARE(r.status, 1);
        const qsizetype at = r.err.indexOf(lead + message);
        QVERIFY2(at >= 0, qPrintable(QStringLiteral("expected:\n%1\nsaid:\n%2").arg(lead + message, r.err)));
        // rest is whatever follows the expected message.
        const QString rest = r.err.mid(at + lead.size() + message.size());
        if (words.isEmpty()) {
            // With no server words, the message must end there or go on in a full-width
            // parenthesis, with no line quoting PostgreSQL.
            QVERIFY2(rest.startsWith(u'\n') || rest.startsWith(u'（'), qPrintable(rest));
            QVERIFY2(!rest.contains(QStringLiteral("PostgreSQL 的原文")), qPrintable(rest));
        } else {
            // For example, a rest of "\nPostgreSQL 的原文：28P01: …" has that quoted line as section
            // 1, and the words must be inside it.
            const QString line = rest.section(u'\n', 1, 1);
            QVERIFY2(rest.startsWith(QStringLiteral("\nPostgreSQL 的原文：")) && line.contains(words),
                     qPrintable(rest));
        }
        checkNoSecret(r);
    }

private slots:
    void initTestCase() {
        // openssl is needed because the cluster script makes the TLS certificates.
        if (!postgresqlInstalled() || QStandardPaths::findExecutable(QStringLiteral("openssl")).isEmpty())
            QSKIP("needs PostgreSQL's server programs and openssl");
        QVERIFY(m_dir.isValid());
        QVERIFY(QDir().mkpath(m_dir.filePath(QStringLiteral("home"))));
        QVERIFY(QFile::setPermissions(m_dir.filePath(QStringLiteral("home")),
                                      QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
        // The port is picked before the cluster starts, since the start script is given it.
        m_port = QString::number(freePort());
        QVERIFY(cluster({QStringLiteral("start"), m_dir.path(), m_port}));
        m_started = true;
        QFile pw(pg() + QStringLiteral("/superuser.pw"));
        QVERIFY(pw.open(QIODevice::ReadOnly));
        // The password is trimmed of the file's line end.
        m_superPassword = QString::fromUtf8(pw.readAll()).trimmed();
        store::PgSettings super;
        super.host = pg();
        super.port = m_port;
        super.database = QStringLiteral("postgres");
        super.user = QStringLiteral("postgres");
        super.password = m_superPassword;
        m_super = std::make_unique<store::PgConnection>(super);
        // The owner of the archive; a role without rights on it and without a line for the socket; a role with a
        // password of quotes, commas and the like, that acts as the owner.
        for (const QString& sql :
             {QStringLiteral("create role rs_owner login password '%1'").arg(OwnerPassword),
              QStringLiteral("create database reportstation owner rs_owner"),
              QStringLiteral("create database empty_db owner rs_owner"),
              QStringLiteral("create role rs_reader login password '%1'").arg(ReaderPassword),
              QStringLiteral("create role rs_quoted login password '%1' in role rs_owner").arg(QuotedPassword)})
            m_super->execute(sql);
        // init runs with the owner's default settings and creates the tables in reportstation.
        // empty_db keeps no tables, for the drill that needs an empty database.
        const Run init = admin(settingsFile({}), {QStringLiteral("init")});
        QVERIFY2(init.status == 0, qPrintable(init.err));
    }

    void cleanupTestCase() {
        // The superuser's session is closed before the cluster is stopped.
        m_super.reset();
        if (m_started)
            QVERIFY(cluster({QStringLiteral("stop"), m_dir.path()}));
    }

    // Each row holds the settings changes as "key=value", the file's mode, the program's message,
    // the admin tool's message (the same unless given) and the server's words, if any.
    void drills_data() {
        QTest::addColumn<QStringList>("changes");
        QTest::addColumn<int>("permissions");
        QTest::addColumn<QString>("programMessage");
        QTest::addColumn<QString>("adminMessage");
        QTest::addColumn<QString>("words");
        // A permissions value of 0 in a row stands for owner-only, mode 0600.
        const int ownerOnly = int(QFile::ReadOwner | QFile::WriteOwner);
        auto row = [&](const char* name, const QStringList& changes, const QString& message, const QString& words,
                       const QString& adminMessage = {}, int permissions = 0) {
            QTest::newRow(name) << changes << (permissions ? permissions : ownerOnly) << message
                                << (adminMessage.isEmpty() ? message : adminMessage) << words;
        };
        const QString port = m_port;
        // 28P01, 3D000 and 28000 below are the standard SQLSTATE codes for a wrong password, a
        // missing database and a refused authorization.
        row("wrong password", {QStringLiteral("password=wrong-password")},
            QStringLiteral("数据库服务器拒绝了登录：密码不正确。设置文件 [postgresql] 中的 password 与服务器上用户 "
                           "rs_owner 的密码不同（也可能服务器上没有用户 rs_owner）。请改正设置文件 [postgresql] 中的 "
                           "password，使它与服务器上这个用户的密码相同。设置文件中的密码里有分号（;）、逗号（,"
                           "）、反斜杠或双引号时，"
                           "请用双引号把整个值括起来（例如 password=\"…\"）。"),
            QStringLiteral("28P01: "));
        row("database missing", {QStringLiteral("name=no_such_db")},
            QStringLiteral(
                "数据库服务器上没有设置文件 [postgresql] 中 name 所指的数据库。服务器上没有名为“no_such_db”的"
                "数据库。请改正设置文件 [postgresql] 中的 "
                "name，或者请管理员在服务器上建立这个数据库，属于数据表的所有者"
                "（createdb -O 所有者 "
                "no_such_db；所有者是建立和升级数据表的角色，不是各工作站登录用的角色），再用所有者"
                "的设置运行 reportstation-admin init 建立数据表，然后运行 grant 给工作站的角色授权。"),
            QStringLiteral("3D000: "));
        // "password=" removes the key, and PGPASSFILE names the missing file, so libpq has no
        // password at all and reports "no password supplied".
        row("no password anywhere", {QStringLiteral("password=")},
            QStringLiteral(
                "数据库服务器要求密码，但程序没有找到密码。设置文件 [postgresql] 中没有 password，PostgreSQL "
                "密码文件 %1（这个文件不存在）中也没有用户 rs_owner 的相符一行。请在设置文件 [postgresql] "
                "中写上 password，或者在密码文件中加一行 127.0.0.1:%2:reportstation:rs_owner:密码（把“密码”"
                "换成用户 rs_owner 的密码，文件权限 600）。")
                .arg(noPasswordFile(), port),
            QStringLiteral("no password supplied"));
        // In the expected message the cluster takes rs_owner over TCP only with TLS, so turning
        // TLS off is refused by pg_hba.conf.
        row("only TLS allowed, sslmode=disable", {QStringLiteral("sslmode=disable")},
            QStringLiteral(
                "数据库服务器的 pg_hba.conf 不允许不加密的连接，而设置文件 [postgresql] 中的 sslmode=disable "
                "不加密。pg_hba.conf 中没有允许用户 rs_owner 从 127.0.0.1 不加密地登录数据库 reportstation "
                "的行（大概只有要求加密的 hostssl 行）。请把设置文件 [postgresql] 中的 sslmode 改为 "
                "verify-full，并用 sslrootcert 指定签发服务器证书的 ca.crt；只有在可信的网络中，才可以改在 "
                "pg_hba.conf 中加一行“host reportstation rs_owner 127.0.0.1/32 scram-sha-256”，并让服务器"
                "重新读取设置。"),
            QStringLiteral("28000: "));
        // Pointing host at pg() makes the login go over the Unix socket as rs_reader, the role
        // that has no local line.
        row("socket without a local line",
            {QStringLiteral("host=") + pg(), QStringLiteral("user=rs_reader"),
             QStringLiteral("password=") + ReaderPassword},
            QStringLiteral("数据库服务器的 pg_hba.conf 中没有允许经 Unix 套接字登录的 local 行。用户 rs_reader 经 %1 "
                           "中的 Unix 套接字登录数据库 reportstation，而 pg_hba.conf 中没有与之相符的 local 行。请在"
                           "服务器的 pg_hba.conf 中加一行“local reportstation rs_reader scram-sha-256”，")
                    .arg(pg()) +
                Reload,
            QStringLiteral("28000: "));
        // The misspelt sslmode is refused on the workstation before any connection, so no server
        // words follow.
        row("sslmode mistyped", {QStringLiteral("sslmode=verify-ful")},
            QStringLiteral("设置的 sslmode 不是有效的值。设置文件 [postgresql] 中的 sslmode=verify-ful 不是 PostgreSQL "
                           "认识的值。请把它改为 verify-full（推荐）、verify-ca、require、prefer、allow 或 disable。"),
            {});
        // The certificates directory is never created, so the file cannot exist.
        const QString missing = m_dir.filePath(QStringLiteral("certificates/ca.crt"));
        row("sslrootcert missing", {QStringLiteral("sslrootcert=") + missing},
            QStringLiteral(
                "找不到用来验证数据库服务器证书的证书文件。设置文件 [postgresql] 中 sslrootcert 指定的文件 %1 "
                "不存在。请把签发服务器证书的 ca.crt 复制到这里，并让运行程序的用户能读取它，或者改正设置文件 "
                "[postgresql] 中的 sslrootcert。")
                .arg(missing),
            {});
        row("certificate of another authority", {QStringLiteral("sslrootcert=") + tls(QStringLiteral("other-ca.crt"))},
            QStringLiteral(
                "数据库服务器的证书无法验证，程序没有连接服务器。服务器的证书不是由 %1 中的证书签发的（或者已经"
                "过期）。请把签发服务器证书的 ca.crt 放到设置文件 [postgresql] 中 sslrootcert 所指的位置，"
                "并确认 host 指向的是本系统的数据库服务器。")
                .arg(tls(QStringLiteral("other-ca.crt"))),
            QStringLiteral("certificate verify failed"));
        // The certificate is not issued for "localhost", so host=localhost fails the name check of
        // verify-full.
        row("host not on the certificate", {QStringLiteral("host=localhost")},
            QStringLiteral(
                "数据库服务器的证书上的名字与设置文件 [postgresql] 中的 host 不符。服务器的证书不是为 "
                "host=localhost 签发的。请在 host 中写证书上的名字（或地址），或者给服务器签发含有“localhost”"
                "的证书。"),
            QStringLiteral("does not match host name"));
        // Its %1 is left in place; drills fills it with the path of the settings file.
        row("name left out", {QStringLiteral("name=")},
            QStringLiteral(
                "设置文件 %1 的 [postgresql] 中没有 name（数据库名），程序不知道要用服务器上的哪个数据库。请写上"
                "服务器上本系统数据库的名字，例如 name = reportstation。"),
            {});
        // Here %1 stands for a table name and is filled in below, before drills replaces any
        // remaining %1 with the settings path.
        const QString grant = QStringLiteral("数据库服务器拒绝了这次操作：登录的用户没有所需的权限。用户 rs_reader 没有"
                                             "数据表“%1”的权限。请数据库的所有者运行 reportstation-admin grant "
                                             "rs_reader，给这个用户程序所需的权限。");
        // The version of the tables is the first thing both read.
        row("a right refused", {QStringLiteral("user=rs_reader"), QStringLiteral("password=") + ReaderPassword},
            grant.arg(QStringLiteral("数据库版本")), {});
        // In this row the admin tool words the cause differently and names the connection,
        // owner@host:port/database.
        row("an empty database", {QStringLiteral("name=empty_db")},
            QStringLiteral("数据库服务器上的数据库 empty_db 中缺少本系统的数据表“X光病例”。如果这是一个新建的空数据库，"
                           "请先运行 reportstation-admin init 建立数据表；否则请检查设置文件 [postgresql] 中的 name 和 "
                           "schema。"),
            {},
            QStringLiteral("PostgreSQL rs_owner@127.0.0.1:%1/empty_db 中还没有本系统的数据表（这是一个空的数据库）。"
                           "请先运行 reportstation-admin init 建立数据表。")
                .arg(port));
        // Mode 0606 lets every user write the file. It is refused before any connection, so no
        // server words follow.
        row("settings file every user may change", {},
            QStringLiteral(
                "设置文件 %1 本机的所有用户都能修改（权限 0606）：任何人都可以借此让程序连接别的数据库服务器，"
                "程序不使用这样的设置文件。请用 chmod 600 %1 让只有它的所有者能修改它（所属的组也要读取时用 "
                "chmod 640）。"),
            {}, {}, int(QFile::ReadOwner | QFile::WriteOwner | QFile::ReadOther | QFile::WriteOther));
    }
    void drills() {
        QFETCH(QStringList, changes);
        QFETCH(int, permissions);
        QFETCH(QString, programMessage);
        QFETCH(QString, adminMessage);
        QFETCH(QString, words);
        QMap<QString, QString> values;
        for (const QString& change : changes)
            values.insert(change.section(u'=', 0, 0), change.section(u'=', 1));
        const QString settings = settingsFile(values, QFile::Permissions(permissions));
        // The settings' mistakes name the settings file.
        programMessage = programMessage.replace(QStringLiteral("%1"), settings);
        adminMessage = adminMessage.replace(QStringLiteral("%1"), settings);

        const Run started = program(settings);
        checkRefused(started, QStringLiteral("程序无法启动。\n"), programMessage, words);
        const Run checked = admin(settings, {QStringLiteral("check")});
        checkRefused(checked, QStringLiteral("错误："), adminMessage, words);
        // Where the server has its Chinese catalogue, its own Chinese words for the failed
        // password check must reach the program's standard error.
        if (QTest::currentDataTag() == QLatin1String("wrong password") && serverSpeaksChinese())
            QVERIFY2(started.err.contains(QStringLiteral("用户 \"rs_owner\" Password 认证失败")),
                     qPrintable(started.err));
    }

    // A settings file with a password that every user may read: a warning at start, as the password file of
    // PostgreSQL's own programs gets, and both programs go on.
    void settingsFileReadableByAll() {
        // Mode 0644 lets every user read the password, but the file still belongs to its owner, so
        // this only warns.
        const QString settings =
            settingsFile({}, QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup | QFile::ReadOther);
        const QString warning =
            QStringLiteral(
                "注意：设置文件 %1 中有密码，而本机的所有用户都能读取它（权限 0644）。程序照常运行。请用 chmod "
                "600 %1 让只有它的所有者能读取它（所属的组也要读取时用 chmod 640）。\n")
                .arg(settings);
        const Run checked = admin(settings, {QStringLiteral("check")});
        QVERIFY2(checked.status == 0, qPrintable(checked.err));
        QVERIFY2(checked.err.contains(warning), qPrintable(checked.err));
        // The check still runs in full and reports the database intact.
        QVERIFY(checked.out.contains(QStringLiteral("数据库完好")));
        QString err;
        QVERIFY2(programStarts(settings, QStringLiteral("rs_owner"), &err), qPrintable(err));
        QVERIFY2(err.contains(warning), qPrintable(err));
        // Narrowed to its owner and group, the file is quiet.
        QVERIFY(QFile::setPermissions(settings, QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup));
        QVERIFY(!admin(settings, {QStringLiteral("check")}).err.contains(QStringLiteral("注意")));
    }

    // A password with ; , \ and " works when quoted as the README says; settings check shows its length.
    void quotedPassword() {
        const QString settings = settingsFile({{QStringLiteral("user"), QStringLiteral("rs_quoted")},
                                               {QStringLiteral("password"), QStringLiteral("\"a;b,c\\\\d\\\"e f\"")}});
        const Run shown = admin(settings, {QStringLiteral("settings"), QStringLiteral("check")});
        QVERIFY2(shown.status == 0, qPrintable(shown.err));
        QVERIFY2(shown.out.contains(QStringLiteral("\n  password：%1 个字符（不显示）\n").arg(QuotedPassword.size())),
                 qPrintable(shown.out));
        QVERIFY(shown.out.contains(QStringLiteral("\n  user = rs_quoted（9 个字符）\n")));
        QVERIFY(shown.out.endsWith(QStringLiteral("程序可以使用这个设置文件。\n")));
        checkNoSecret(shown);
        const Run checked = admin(settings, {QStringLiteral("check")});
        QVERIFY2(checked.status == 0, qPrintable(checked.err));
        QString err;
        QVERIFY2(programStarts(settings, QStringLiteral("rs_quoted"), &err), qPrintable(err));

        // Unquoted, the ';' cuts it: the login fails and settings check shows the two characters that are left.
        const QString cut = settingsFile({{QStringLiteral("user"), QStringLiteral("rs_quoted")},
                                          {QStringLiteral("password"), QStringLiteral("a;b")}});
        // Unquoted, the reader keeps only what comes before the ';': the check expects a length of
        // 1, followed by the semicolon notice.
        const Run cutShown = admin(cut, {QStringLiteral("settings"), QStringLiteral("check")});
        QVERIFY2(cutShown.out.contains(QStringLiteral("\n  password：1 个字符（不显示）\n    注意：分号（;）")),
                 qPrintable(cutShown.out));
        // Cut short, the password no longer matches, so check fails with status 1.
        QCOMPARE(admin(cut, {QStringLiteral("check")}).status, 1);
    }

    // Last, since it turns the server's TLS off: a workstation that requires TLS does not connect.
    void serverWithoutTls() {
        // alter system only stores the setting; pg_reload_conf asks the server to reread it, and
        // the loop below waits for it to apply, polling every 50 ms for up to 30 seconds.
        m_super->execute(QStringLiteral("alter system set ssl = off"));
        m_super->execute(QStringLiteral("select pg_reload_conf()"));
        QElapsedTimer waited;
        waited.start();
        // The query answers the current ssl setting, or an empty string when it gives no row or a
        // null.
        const auto ssl = [&] {
            auto cursor = m_super->select(QStringLiteral("select current_setting('ssl')"));
            return cursor->next() ? cursor->value(0).value_or(QString()) : QString();
        };
        while (ssl() != QLatin1String("off") && waited.elapsed() < 30000)
            QThread::msleep(50);
        QCOMPARE(ssl(), QStringLiteral("off"));
        const QString fix = QStringLiteral(
            "，所以程序没有连接服务器。请在服务器的 postgresql.conf 中设 ssl = on，并用 ssl_cert_file 和 "
            "ssl_key_file 指定服务器的证书和私钥，然后让服务器重新读取设置（或重启服务器）；只有在可信的"
            "网络中，才可以改用 sslmode=disable（pg_hba.conf 中相应用 host 行而不是 hostssl 行）。");
        // The program and the tool share the headline and the advice; only the middle says where
        // the demand for TLS came from.
        const QString headline = QStringLiteral("数据库服务器没有开启加密（TLS），而这台工作站要求加密的连接。");
        // Without sslmode, a workstation on the network requires TLS all the same.
        checkRefused(program(settingsFile({})), QStringLiteral("程序无法启动。\n"),
                     headline +
                         QStringLiteral("设置文件 [postgresql] 中没有写 sslmode，程序经网络连接时默认用 "
                                        "verify-full，要求加密") +
                         fix,
                     QStringLiteral("does not support SSL"));
        // The tool gets sslmode=verify-full written in, so its message names that setting instead
        // of the default.
        checkRefused(admin(settingsFile({{QStringLiteral("sslmode"), QStringLiteral("verify-full")}}),
                           {QStringLiteral("check")}),
                     QStringLiteral("错误："),
                     headline + QStringLiteral("设置文件 [postgresql] 中的 sslmode=verify-full 要求加密") + fix,
                     QStringLiteral("does not support SSL"));
    }
};

QTEST_GUILESS_MAIN(TestServerSettings)
#include "tst_server_settings.moc"
