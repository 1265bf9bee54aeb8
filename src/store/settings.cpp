#include "settings.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSettings>
#include <fcntl.h>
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
    if (QFileInfo::exists(file)) {
        QSettings ini(file, QSettings::IniFormat);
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
        else if (!engine.isEmpty() && engine != QLatin1String("sqlcipher"))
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
