#include "settings.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSettings>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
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
        return QStringLiteral("运行程序的用户（%1）没有读取它的权限。请让这个用户能读取该文件"
                              "（例如用 chown 把文件交给这个用户，并保持 chmod 600）。")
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

QString StoreSettings::settingsFilePath() {
    const QString fromEnv = qEnvironmentVariable("REPORTSTATION_CONFIG");
    if (!fromEnv.isEmpty())
        return fromEnv;
    return programDirectory() + QStringLiteral("/reportstation.ini");
}

StoreSettings StoreSettings::load() {
    StoreSettings s;
    s.databasePath = programDirectory() + QStringLiteral("/ct.iou");
    s.password = defaultPassword();

    const QString file = settingsFilePath();
    const bool named = !qEnvironmentVariableIsEmpty("REPORTSTATION_CONFIG");
    s.problem = settingsFileProblem(file, named, &s.settingsFileMissing);
    if (s.problem.isEmpty() && QFileInfo::exists(file)) {
        QSettings ini(file, QSettings::IniFormat);
        if (ini.status() != QSettings::NoError)
            s.problem = cannotRead(file, ini.status() == QSettings::FormatError ? QStringLiteral("文件的格式不正确。")
                                                                                : QStringLiteral("读取时出错。"));
        s.databasePath = ini.value(QStringLiteral("database/path"), s.databasePath).toString();
        s.password = ini.value(QStringLiteral("database/password"), s.password).toString();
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
    }
    const QString path = qEnvironmentVariable("REPORTSTATION_DB");
    if (!path.isEmpty()) {
        s.databasePath = QFileInfo(path).absoluteFilePath();
        s.engine = Engine::SqlCipher;
    }
    return s;
}

QString StoreSettings::location() const {
    if (engine == Engine::PostgreSql)
        return QStringLiteral("数据库服务器：") + server.describe();
    return QStringLiteral("数据库文件：") + databasePath;
}

void StoreSettings::writeValues(const QString& file, const QList<QPair<QString, QVariant>>& values) {
    const QByteArray name = QFile::encodeName(file);
    // Every file the writer makes (the settings file or its temporary twin) is born private.
    const mode_t oldMask = ::umask(077);
    const int fd = ::open(name.constData(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
    if (fd >= 0) {
        ::fchmod(fd, 0600);
        ::close(fd);
    }
    QSettings::Status status = QSettings::AccessError;
    if (fd >= 0) {
        QSettings ini(file, QSettings::IniFormat);
        for (const auto& [key, value] : values)
            ini.setValue(key, value);
        ini.sync();
        status = ini.status();
    }
    ::umask(oldMask);
    if (fd < 0 || status != QSettings::NoError || ::chmod(name.constData(), 0600) != 0)
        throw std::runtime_error(QStringLiteral("无法写入设置文件：%1").arg(file).toStdString());
}

} // namespace rs::store
