#include "store/settings.h"

#include "common/safe_file.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QSettings>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <grp.h>
#include <optional>
#include <pwd.h>
#include <stdexcept>
#include <sys/stat.h>
#include <unistd.h>

namespace rs::store {

namespace {
QString programDirectory() {
    if (QCoreApplication::instance())
        return QCoreApplication::applicationDirPath();
    return QDir::currentPath();
}

// The name of the user the program runs as, for messages.
QString userName() {
    const uid_t uid = ::geteuid();
    if (const passwd* pw = ::getpwuid(uid))
        return QString::fromLocal8Bit(pw->pw_name);
    return QString::number(uid);
}

QString cannotRead(const QString& file, const QString& why) {
    return QStringLiteral("无法读取设置文件：%1\n%2").arg(file, why);
}

QString systemError(int err) {
    if (err == EACCES || err == EPERM)
        return QStringLiteral("运行程序的用户（%1）没有读取它的权限。请让这个用户能读取该文件：只有这个用户用的"
                              "设置文件，交给这个用户（chown）并保持 chmod 600；几个用户共用的设置文件（例如系统的"
                              "设置文件，属于 root 和组 reportstation，chmod 640），不要交给其中一个用户，而是把这个"
                              "用户加入该文件所属的组（例如 adduser %1 reportstation），再重新登录。")
            .arg(userName());
    return QStringLiteral("读取时出错（系统错误：%1）。").arg(QString::fromLocal8Bit(std::strerror(err)));
}

// Why the settings file cannot be read: empty when it can be, and when the file beside the program is simply not
// there (the defaults hold then). missing is set when the file REPORTSTATION_CONFIG names does not exist.
QString settingsFileProblem(const QString& file, bool named, bool* missing) {
    const QByteArray path = QFile::encodeName(file);
    struct stat st {};
    if (::stat(path.constData(), &st) != 0) {
        const int err = errno;
        if (err != ENOENT && err != ENOTDIR)
            return cannotRead(file, systemError(err));
        struct stat link {};
        if (::lstat(path.constData(), &link) == 0)
            return cannotRead(file, QStringLiteral("这是一个链接，它指向的文件不存在。"));
        if (!named)
            return {};
        *missing = true;
        return QStringLiteral("找不到设置文件：%1\n环境变量 REPORTSTATION_CONFIG 指定了这个设置文件，但它不存在。"
                              "请检查这个环境变量，或把设置文件放到那里。")
            .arg(file);
    }
    if (S_ISDIR(st.st_mode))
        return cannotRead(file, QStringLiteral("这是一个文件夹，不是设置文件。"));
    if (!S_ISREG(st.st_mode))
        return cannotRead(file, QStringLiteral("这不是一个普通的文件。"));
    const int fd = ::open(path.constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return cannotRead(file, systemError(errno));
    char byte = 0;
    const ssize_t got = ::read(fd, &byte, 1);
    const int err = errno;
    ::close(fd);
    if (got < 0)
        return cannotRead(file, systemError(err));
    return {};
}

// Every key the program reads, with what it falls back to when the file leaves it out.
struct KnownKey {
    const char* key;
    bool secret;
    const char* fallback;
};
const KnownKey KnownKeys[] = {
    {"database/engine", false, "sqlcipher，即加密的数据库文件"},
    {"database/path", false, "程序旁边的 ct.iou"},
    {"database/password", true, "程序内置的密码"},
    {"database/pending_password", true, "没有；只在更换密钥（rekey）没有做完时出现"},
    {"backup/keep", false, "7 天"},
    {"postgresql/host", false, "环境变量 PGHOST，否则本机的 Unix 套接字"},
    {"postgresql/port", false, "环境变量 PGPORT，否则 5432"},
    {"postgresql/name", false, "没有，数据库服务器上的数据库必须写 name"},
    {"postgresql/user", false, "环境变量 PGUSER，否则运行程序的系统用户的名字"},
    {"postgresql/password", true, "PostgreSQL 密码文件（环境变量 PGPASSFILE，否则 ~/.pgpass）"},
    {"postgresql/sslmode", false, "经网络连接时 verify-full，经 Unix 套接字时不加密"},
    {"postgresql/sslrootcert", false, "环境变量 PGSSLROOTCERT，否则 ~/.postgresql/root.crt"},
    {"postgresql/connect_timeout", false, "10 秒"},
    {"postgresql/schema", false, "该用户的 search_path，通常是 public"},
    {"dicom/ae_title", false, "REPORTSTATION"},
    {"dicom/worklist_ae", false, "没有，不使用检查登记"},
    {"dicom/worklist_host", false, "没有，不使用检查登记"},
    {"dicom/worklist_port", false, "没有，不使用检查登记"},
    {"dicom/worklist_modality", false, "不限检查类型"},
    {"dicom/worklist_station", false, "不限检查设备"},
    {"dicom/pacs_ae", false, "没有，报告不发送到 PACS"},
    {"dicom/pacs_host", false, "没有，报告不发送到 PACS"},
    {"dicom/pacs_port", false, "没有，报告不发送到 PACS"},
    {"dicom/uid_root", false, "DCMTK 的 UID 前缀"},
    {"dicom/connect_timeout", false, "5 秒"},
    {"dicom/timeout", false, "10 秒"},
    {"dicom/retry_pause", false, "30 秒，之后每次加倍，最长 1 小时"},
};

QString modeText(mode_t mode) {
    return QString::asprintf("%04o", unsigned(mode & 07777));
}

// A value that an unquoted comma made a list of: the program cannot know the value that was meant.
bool splitByComma(const QVariant& value) {
    return value.typeId() == QMetaType::QStringList || value.typeId() == QMetaType::QVariantList;
}

// A value that an unquoted character cut or split: `what` says which character and what the format made of it.
QString unquotedValueProblem(const QString& file, const QString& key, const QString& what) {
    const QString section = key.section(u'/', 0, 0);
    const QString name = key.section(u'/', 1);
    return QStringLiteral("设置文件 %1 中 [%2] 的 %3 的值里%4。请用双引号把整个值括起来，例如 %3 = \"…\"，值里的 \\ "
                          "和 \" 写成 \\\\ 和 \\\"。")
        .arg(file, section, name, what);
}

QString splitValueProblem(const QString& file, const QString& key) {
    return unquotedValueProblem(
        file, key, QStringLiteral("有没有加引号的逗号（,），设置文件的格式会把它拆成几段，程序读不到原来的值"));
}

// What is unsafe about a settings file: problem when every user may change it (anyone could point the workstation at
// another server), warning when it holds a password and every user may read it.
void checkFileMode(const QString& file, const QSettings& ini, QString* problem, QString* warning) {
    struct stat st {};
    if (::stat(QFile::encodeName(file).constData(), &st) != 0)
        return;
    if (st.st_mode & S_IWOTH) {
        *problem = QStringLiteral("设置文件 %1 本机的所有用户都能修改（权限 %2）：任何人都可以借此让程序连接别的"
                                  "数据库服务器，程序不使用这样的设置文件。请用 chmod 600 %1 让只有它的所有者能修改它"
                                  "（所属的组也要读取时用 chmod 640）。")
                       .arg(file, modeText(st.st_mode));
        return;
    }
    const bool holdsPassword = !ini.value(QStringLiteral("database/password")).toString().isEmpty() ||
                               !ini.value(QStringLiteral("postgresql/password")).toString().isEmpty();
    if (holdsPassword && (st.st_mode & S_IROTH))
        *warning = QStringLiteral("注意：设置文件 %1 中有密码，而本机的所有用户都能读取它（权限 %2）。程序照常运行。"
                                  "请用 chmod 600 %1 让只有它的所有者能读取它（所属的组也要读取时用 chmod 640）。")
                       .arg(file, modeText(st.st_mode));
}

// The values of a settings file as written, by "section/key", for telling what the format made of them.
QHash<QString, QString> rawValues(const QString& file) {
    QHash<QString, QString> values;
    QFile f(file);
    if (!f.open(QIODevice::ReadOnly))
        return values;
    QString section;
    for (const QByteArray& bytes : f.readAll().split('\n')) {
        const QString line = QString::fromUtf8(bytes).trimmed();
        if (line.startsWith(u'[') && line.endsWith(u']')) {
            section = line.mid(1, line.size() - 2).trimmed();
            continue;
        }
        const qsizetype equals = line.indexOf(u'=');
        if (line.startsWith(u';') || line.startsWith(u'#') || equals <= 0)
            continue;
        const QString key = line.left(equals).trimmed();
        values.insert(section.isEmpty() || section == QLatin1String("General") ? key : section + u'/' + key,
                      line.mid(equals + 1).trimmed());
    }
    return values;
}

// What an unquoted ';' in a value as written is: a comment after the value (after a wholly quoted value, or after a
// space when the value is no secret), or a cut through the value. A secret is never taken as ending at a space.
enum class Semicolon { None, Comment, Cut };
Semicolon semicolonIn(const QString& raw, bool secret) {
    bool inQuotes = false;
    for (qsizetype i = 0; i < raw.size(); ++i) {
        const QChar c = raw[i];
        if (c == u'\\') {
            ++i;
        } else if (c == u'"') {
            inQuotes = !inQuotes;
        } else if (c == u';' && !inQuotes) {
            const QString before = raw.left(i).trimmed();
            const bool quoted = before.size() >= 2 && before.startsWith(u'"') && before.endsWith(u'"');
            if (quoted || before.isEmpty() || (!secret && raw[i - 1].isSpace()))
                return Semicolon::Comment;
            return Semicolon::Cut;
        }
    }
    return Semicolon::None;
}

// What the settings format makes of a value as written, where that differs from the text: notes in Chinese.
QStringList formatNotes(const QString& raw, bool secret) {
    bool inQuotes = false, escape = false;
    int quotes = 0;
    qsizetype end = raw.size();
    for (qsizetype i = 0; i < raw.size(); ++i) {
        const QChar c = raw[i];
        if (c == u'\\') {
            const QChar next = i + 1 < raw.size() ? raw[i + 1] : QChar();
            if (next != u'\\' && next != u'"')
                escape = true;
            ++i;
        } else if (c == u'"') {
            ++quotes;
            inQuotes = !inQuotes;
        } else if (c == u';' && !inQuotes) {
            end = i;
            break;
        }
    }
    const QString value = raw.left(end).trimmed();
    const bool wholeQuoted = quotes == 2 && value.startsWith(u'"') && value.endsWith(u'"');
    QStringList notes;
    if (semicolonIn(raw, secret) == Semicolon::Cut)
        notes << QStringLiteral("分号（;）后面的部分被当作注释，没有读入。值里有分号时，请用双引号把整个值括起来。");
    if (escape)
        notes << QStringLiteral("反斜杠（\\）被当作转义符，读入的值与写的不同。要写反斜杠本身，请写成 \\\\。");
    if (quotes > 0 && !wholeQuoted)
        notes << QStringLiteral(
            "值中的双引号被当作引号去掉了。要写双引号本身，请写成 \\\"，并用双引号把整个值括起来。");
    return notes;
}

QString cutValueProblem(const QString& file, const QString& key) {
    return unquotedValueProblem(file, key,
                                QStringLiteral("有没有加引号的分号（;），设置文件的格式把分号后面的部分当作注释，"
                                               "程序读到的密码会少了一截"));
}

// The keys of a settings file that the program does not read (a misspelt key is otherwise silently left out).
QStringList unknownKeysOf(const QSettings& ini) {
    QStringList unknown;
    for (const QString& key : ini.allKeys()) {
        // The modality table of the worklist: modality_CT = CT, one key per DICOM modality.
        if (key.startsWith(QLatin1String("dicom/modality_"), Qt::CaseInsensitive))
            continue;
        bool known = false;
        for (const KnownKey& k : KnownKeys)
            known = known || key == QLatin1String(k.key);
        if (!known)
            unknown << key;
    }
    return unknown;
}

// The [postgresql] section of a settings file.
PgSettings serverSection(const QSettings& ini) {
    auto text = [&](const char* key) { return ini.value(QLatin1String(key)).toString().trimmed(); };
    PgSettings server;
    server.host = text("postgresql/host");
    server.port = text("postgresql/port");
    server.database = text("postgresql/name");
    server.user = text("postgresql/user");
    server.password = ini.value(QStringLiteral("postgresql/password")).toString();
    server.sslMode = text("postgresql/sslmode");
    server.sslRootCert = text("postgresql/sslrootcert");
    server.schema = text("postgresql/schema");
    bool ok = false;
    const int timeout = ini.value(QStringLiteral("postgresql/connect_timeout")).toInt(&ok);
    if (ok && timeout > 0)
        server.connectTimeoutSeconds = timeout;
    return server;
}
} // namespace

PgSettings StoreSettings::serverOf(const QString& file) {
    const QSettings ini(file, QSettings::IniFormat);
    return serverSection(ini);
}

QString StoreSettings::defaultPassword() {
    return QStringLiteral("Rb7#mQv2!xT9&nLp4$cZ");
}

QString StoreSettings::userSettingsFilePath() {
    QString base = qEnvironmentVariable("XDG_CONFIG_HOME");
    if (base.isEmpty() || QFileInfo(base).isRelative())
        base = QDir::homePath() + QStringLiteral("/.config");
    return base + QStringLiteral("/reportstation/reportstation.ini");
}

QString StoreSettings::systemSettingsFilePath() {
    const QString fromEnv = qEnvironmentVariable("REPORTSTATION_SYSTEM_CONFIG");
    return fromEnv.isEmpty() ? QStringLiteral("/etc/reportstation/reportstation.ini") : fromEnv;
}

QStringList StoreSettings::settingsFileCandidates() {
    return {programDirectory() + QStringLiteral("/reportstation.ini"), userSettingsFilePath(),
            systemSettingsFilePath()};
}

QString StoreSettings::settingsFilePath() {
    const QString fromEnv = qEnvironmentVariable("REPORTSTATION_CONFIG");
    if (!fromEnv.isEmpty())
        return fromEnv;
    const QStringList candidates = settingsFileCandidates();
    for (const QString& file : candidates) {
        // A link to nothing counts as there: it is reported rather than passed over.
        struct stat st {};
        if (::lstat(QFile::encodeName(file).constData(), &st) == 0)
            return file;
    }
    return candidates.first();
}

StoreSettings StoreSettings::load() {
    StoreSettings s;
    s.databasePath = programDirectory() + QStringLiteral("/ct.iou");
    s.password = defaultPassword();

    const QString file = settingsFilePath();
    const bool named = !qEnvironmentVariableIsEmpty("REPORTSTATION_CONFIG");
    s.problem = settingsFileProblem(file, named, &s.settingsFileMissing);
    if (s.problem.isEmpty() && QFileInfo::exists(file)) {
        s.settingsFile = file;
        QSettings ini(file, QSettings::IniFormat);
        if (ini.status() != QSettings::NoError)
            s.problem = cannotRead(file, ini.status() == QSettings::FormatError ? QStringLiteral("文件的格式不正确。")
                                                                                : QStringLiteral("读取时出错。"));
        s.databasePath = ini.value(QStringLiteral("database/path"), s.databasePath).toString();
        s.password = ini.value(QStringLiteral("database/password"), s.password).toString();
        s.pendingPassword = ini.value(QStringLiteral("database/pending_password")).toString();
        if (QFileInfo(s.databasePath).isRelative())
            s.databasePath = QFileInfo(file).absolutePath() + u'/' + s.databasePath;
        bool ok = false;
        const int keep = ini.value(QStringLiteral("backup/keep"), s.backupKeep).toInt(&ok);
        if (ok && keep >= 0)
            s.backupKeep = keep;
        const QString engine = ini.value(QStringLiteral("database/engine")).toString().trimmed().toLower();
        if (engine == QLatin1String("postgresql"))
            s.engine = Engine::PostgreSql;
        else if (!engine.isEmpty() && engine != QLatin1String("sqlcipher") && s.problem.isEmpty())
            s.problem =
                QStringLiteral("设置文件 %1 中的 engine=%2 不是本系统认识的数据库引擎（sqlcipher 或 postgresql）。")
                    .arg(file, engine);
        s.server = serverSection(ini);
        // The system file's path is where the installation keeps its database by default: a first start finds
        // none there. A path or a server anywhere else was chosen by someone.
        s.databaseNamed = s.engine == Engine::PostgreSql ||
                          (ini.contains(QStringLiteral("database/path")) && file != systemSettingsFilePath());
        const QHash<QString, QString> raw = rawValues(file);
        for (const KnownKey& known : KnownKeys) {
            const QString key = QLatin1String(known.key);
            const QVariant value = ini.value(key);
            if (!s.problem.isEmpty())
                break;
            if (splitByComma(value))
                s.problem = splitValueProblem(file, key);
            else if (known.secret && semicolonIn(raw.value(key), true) == Semicolon::Cut)
                s.problem = cutValueProblem(file, key);
            else if (value.toString().contains(QChar(0)))
                s.problem = QStringLiteral("设置文件 %1 中 [%2] 的 %3 的值里有空字符（\\0），它不能出现在路径或"
                                           "名字里。请改正这个值。")
                                .arg(file, key.section(u'/', 0, 0), key.section(u'/', 1));
        }
        s.unknownKeys = unknownKeysOf(ini);
        QString unsafe;
        checkFileMode(file, ini, &unsafe, &s.warning);
        if (!unsafe.isEmpty())
            s.problem = unsafe; // before any other: nothing in such a file can be trusted
    }
    if (!s.unknownKeys.isEmpty()) {
        const QString note =
            QStringLiteral("注意：设置文件 %1 中有本系统不读的键：%2（是不是写错了？）。程序不理会它们，"
                           "照常运行；reportstation-admin settings check 列出程序读取的每个键。")
                .arg(file, s.unknownKeys.join(QStringLiteral("、")));
        s.warning = s.warning.isEmpty() ? note : s.warning + u'\n' + note;
    }
    const QString path = qEnvironmentVariable("REPORTSTATION_DB");
    if (!path.isEmpty()) {
        s.databasePath = QFileInfo(path).absoluteFilePath();
        s.engine = Engine::SqlCipher;
        s.databaseNamed = true;
    }
    // Without a name libpq would quietly take the user's name for the database's.
    if (s.problem.isEmpty() && s.engine == Engine::PostgreSql && s.server.database.isEmpty())
        s.problem = QStringLiteral("设置文件 %1 的 [postgresql] 中没有 name（数据库名），程序不知道要用服务器上的"
                                   "哪个数据库。请写上服务器上本系统数据库的名字，例如 name = reportstation。")
                        .arg(file);
    return s;
}

QStringList StoreSettings::describeFile(const QString& file) {
    QStringList lines;
    struct stat st {};
    if (::stat(QFile::encodeName(file).constData(), &st) != 0) {
        lines << QStringLiteral("设置文件：%1（不存在）").arg(file);
        return lines;
    }
    const passwd* owner = ::getpwuid(st.st_uid);
    lines << QStringLiteral("设置文件：%1（权限 %2，所有者 %3）")
                 .arg(file, modeText(st.st_mode),
                      owner ? QString::fromLocal8Bit(owner->pw_name) : QString::number(st.st_uid));
    const QSettings ini(file, QSettings::IniFormat);
    const QHash<QString, QString> raw = rawValues(file);
    const bool server =
        ini.value(QStringLiteral("database/engine")).toString().trimmed().toLower() == QLatin1String("postgresql") ||
        ini.childGroups().contains(QStringLiteral("postgresql"));
    QString section;
    for (const KnownKey& k : KnownKeys) {
        const QString key = QLatin1String(k.key);
        const QString group = key.section(u'/', 0, 0);
        const QString name = key.section(u'/', 1);
        if (group == QLatin1String("postgresql") && !server)
            continue;
        if (group == QLatin1String("dicom") && !ini.childGroups().contains(QStringLiteral("dicom")))
            continue;
        if (group != section) {
            section = group;
            lines << QStringLiteral("[%1]").arg(section);
        }
        if (!ini.contains(key)) {
            if (key == QLatin1String("database/pending_password"))
                continue; // there only while a rekey is under way
            lines << QStringLiteral("  %1：没有写（程序用：%2）").arg(name, QString::fromUtf8(k.fallback));
            continue;
        }
        const QVariant value = ini.value(key);
        if (splitByComma(value)) {
            lines << QStringLiteral("  %1：没有加引号的逗号（,）把值拆成了 %2 段，程序读不到这个值。"
                                    "请用双引号把整个值括起来。")
                         .arg(name)
                         .arg(value.toStringList().size());
        } else {
            const QString text = k.secret ? value.toString() : value.toString().trimmed();
            if (k.secret)
                lines << QStringLiteral("  %1：%2 个字符（不显示）").arg(name).arg(text.size());
            else
                lines << QStringLiteral("  %1 = %2（%3 个字符）").arg(name, text).arg(text.size());
            const bool number =
                key == QLatin1String("backup/keep") || key == QLatin1String("dicom/worklist_port") ||
                key == QLatin1String("dicom/pacs_port") || key == QLatin1String("dicom/connect_timeout") ||
                key == QLatin1String("dicom/timeout") || key == QLatin1String("dicom/retry_pause") ||
                key == QLatin1String("postgresql/connect_timeout") || key == QLatin1String("postgresql/port");
            bool ok = true;
            if (number && !text.isEmpty())
                text.toInt(&ok);
            if (!ok)
                lines << QStringLiteral("    注意：这不是一个整数。");
        }
        for (const QString& note : formatNotes(raw.value(key), k.secret))
            lines << QStringLiteral("    注意：") + note;
    }
    for (const QString& key : ini.allKeys())
        if (key.startsWith(QLatin1String("dicom/modality_"), Qt::CaseInsensitive))
            lines << QStringLiteral("  %1 = %2").arg(key.section(u'/', 1), ini.value(key).toString().trimmed());
    for (const QString& key : unknownKeysOf(ini))
        lines << QStringLiteral("  %1：本系统不读这个键（是不是写错了？）").arg(key);
    return lines;
}

QString StoreSettings::location() const {
    if (engine == Engine::PostgreSql)
        return QStringLiteral("数据库服务器：") + server.describe();
    return QStringLiteral("数据库文件：") + databasePath;
}

namespace {
// The group of a folder that a group shares: set-group-ID and writable by the group (the installed archive's folder,
// mode 2770). Files made there belong to that group.
std::optional<gid_t> sharingGroup(const QString& folder) {
    struct stat st {};
    if (::stat(QFile::encodeName(folder).constData(), &st) != 0 || !S_ISDIR(st.st_mode))
        return std::nullopt;
    if ((st.st_mode & S_ISGID) && (st.st_mode & S_IWGRP))
        return st.st_gid;
    return std::nullopt;
}

// A value as the settings format reads it back: plain when it holds nothing the format treats specially, else in
// double quotes with \ and " escaped. Empty when the format cannot hold it.
std::optional<QString> iniText(const QVariant& value) {
    if (value.typeId() == QMetaType::Int || value.typeId() == QMetaType::LongLong)
        return value.toString();
    QString text = value.toString();
    bool plain = !text.isEmpty();
    for (const QChar c : text) {
        if (c.unicode() < 0x20 && c != u'\n' && c != u'\t' && c != u'\r')
            return std::nullopt;
        if (!(c.isLetterOrNumber() && c.unicode() < 0x80) && !QStringLiteral("_-./:+").contains(c))
            plain = false;
    }
    if (plain)
        return text;
    if (text.startsWith(u'@'))
        text.prepend(u'@'); // a leading @ marks the format's own types
    text.replace(u'\\', QStringLiteral("\\\\")).replace(u'"', QStringLiteral("\\\""));
    text.replace(u'\n', QStringLiteral("\\n"))
        .replace(u'\t', QStringLiteral("\\t"))
        .replace(u'\r', QStringLiteral("\\r"));
    return u'"' + text + u'"';
}

bool isSectionLine(const QString& line) {
    const QString t = line.trimmed();
    return t.startsWith(u'[') && t.endsWith(u']');
}

// The name of the key a line sets, when it sets one.
QString keyOfLine(const QString& line) {
    const QString t = line.trimmed();
    const qsizetype equals = t.indexOf(u'=');
    if (t.startsWith(u';') || t.startsWith(u'#') || equals <= 0)
        return {};
    return t.left(equals).trimmed();
}

// The text of a settings file with keys ("section/name") set or removed, every other line (comments included) as it
// was.
QString editedSettings(const QString& text, const QList<QPair<QString, QVariant>>& values) {
    QStringList lines = text.split(u'\n');
    if (!lines.isEmpty() && lines.last().isEmpty())
        lines.removeLast();
    for (const auto& [key, value] : values) {
        const QString section = key.section(u'/', 0, 0);
        const QString name = key.section(u'/', 1);
        std::optional<QString> written;
        if (value.isValid()) {
            written = iniText(value);
            if (!written)
                throw std::runtime_error(
                    QStringLiteral("设置的值里有设置文件不能保存的控制字符：%1").arg(key).toStdString());
        }
        qsizetype begin = -1;
        for (qsizetype i = 0; i < lines.size() && begin < 0; ++i)
            if (isSectionLine(lines[i]) && lines[i].trimmed().mid(1).chopped(1).trimmed() == section)
                begin = i;
        if (begin < 0) {
            if (!written)
                continue;
            if (!lines.isEmpty() && !lines.last().trimmed().isEmpty())
                lines << QString();
            lines << u'[' + section + u']' << name + u'=' + *written;
            continue;
        }
        qsizetype end = begin + 1;
        while (end < lines.size() && !isSectionLine(lines[end]))
            ++end;
        qsizetype found = -1;
        for (qsizetype i = begin + 1; i < end; ++i)
            if (keyOfLine(lines[i]) == name)
                found = i; // the format reads the last one
        if (found >= 0) {
            for (qsizetype i = end - 1; i > begin; --i)
                if (i != found && keyOfLine(lines[i]) == name) {
                    lines.removeAt(i);
                    if (i < found)
                        --found;
                }
            if (written)
                lines[found] = name + u'=' + *written;
            else
                lines.removeAt(found);
            continue;
        }
        if (!written)
            continue;
        qsizetype at = end;
        // After the section's last key: blank lines and comments before the next section belong to that one.
        while (at > begin + 1 && keyOfLine(lines[at - 1]).isEmpty())
            --at;
        lines.insert(at, name + u'=' + *written);
    }
    return lines.join(u'\n') + u'\n';
}
} // namespace

bool shareWithFolderGroup(const QString& file) {
    const std::optional<gid_t> group = sharingGroup(QFileInfo(file).absolutePath());
    if (!group)
        return true;
    const QByteArray name = QFile::encodeName(file);
    struct stat st {};
    if (::stat(name.constData(), &st) != 0)
        return false;
    if (st.st_gid != *group && ::chown(name.constData(), uid_t(-1), *group) != 0)
        return false;
    return (st.st_mode & 07777) == 0660 || ::chmod(name.constData(), 0660) == 0;
}

void StoreSettings::writeValues(const QString& file, const QList<QPair<QString, QVariant>>& values) {
    const QByteArray name = QFile::encodeName(file);
    const auto cannotWrite = [&] {
        return std::runtime_error(QStringLiteral("无法写入设置文件：%1").arg(file).toStdString());
    };
    // The system file is shared by the members of the program's group, who read it; a settings file in a folder a
    // group shares is that group's to read and write; any other stays its owner's.
    mode_t mode = 0600;
    gid_t group = gid_t(-1);
    if (QFileInfo(file).absoluteFilePath() == QFileInfo(systemSettingsFilePath()).absoluteFilePath()) {
        if (const struct group* g = ::getgrnam("reportstation")) {
            mode = 0640;
            group = g->gr_gid;
        }
    } else if (const std::optional<gid_t> shared = sharingGroup(QFileInfo(file).absolutePath())) {
        mode = 0660;
        group = *shared;
    }
    QByteArray before;
    {
        QFile current(file);
        if (current.exists() && !current.open(QIODevice::ReadOnly))
            throw cannotWrite();
        if (current.isOpen())
            before = current.readAll();
    }
    const QByteArray after = editedSettings(QString::fromUtf8(before), values).toUtf8();
    // Written beside it and renamed over it, so that the file is whole at every moment; born private, then given
    // its mode. Where the folder admits no new file, the file itself is rewritten.
    static std::atomic<int> writes{0};
    const QString twin = file + QStringLiteral(".new-%1-%2").arg(::getpid()).arg(++writes);
    const QByteArray twinName = QFile::encodeName(twin);
    const mode_t oldMask = ::umask(077);
    int fd = ::open(twinName.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
    const bool inPlace = fd < 0;
    if (inPlace)
        fd = ::open(name.constData(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
    ::umask(oldMask);
    if (fd < 0)
        throw cannotWrite();
    bool ok = ::fchmod(fd, 0600) == 0 && (!inPlace || ::ftruncate(fd, 0) == 0);
    for (qsizetype done = 0; ok && done < after.size();) {
        const ssize_t n = ::write(fd, after.constData() + done, size_t(after.size() - done));
        if (n < 0 && errno == EINTR)
            continue;
        ok = n > 0;
        done += n > 0 ? n : 0;
    }
    if (ok && group != gid_t(-1))
        ok = ::fchown(fd, uid_t(-1), group) == 0;
    ok = ok && ::fchmod(fd, mode) == 0 && ::fsync(fd) == 0;
    ok = ::close(fd) == 0 && ok;
    // Read back as the programs read it: a value that the format would not give back unchanged is never kept.
    if (ok) {
        const QSettings check(inPlace ? file : twin, QSettings::IniFormat);
        for (const auto& [key, value] : values)
            ok = ok && (value.isValid() ? check.value(key).toString() == value.toString() : !check.contains(key));
    }
    if (!inPlace) {
        // Its name made durable too where the folder can be synced; the file is whole under it either way.
        if (ok) {
            const DurableStep failed = publishDurably(twin, file, true).failed;
            ok = failed == DurableStep::None || failed == DurableStep::SyncFolder;
        }
        if (!ok)
            ::unlink(twinName.constData());
    }
    if (!ok)
        throw cannotWrite();
}

bool mayWriteFile(const QString& file) {
    const QFileInfo info(file);
    if (info.exists())
        return ::access(QFile::encodeName(file).constData(), W_OK) == 0;
    QFileInfo folder(info.absolutePath());
    while (!folder.exists() && !folder.isRoot())
        folder = QFileInfo(folder.absolutePath());
    return folder.isDir() && ::access(QFile::encodeName(folder.absoluteFilePath()).constData(), W_OK | X_OK) == 0;
}

} // namespace rs::store
