#include "settings.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QSettings>

namespace rs::store {

namespace {
QString programDirectory() {
    if (QCoreApplication::instance())
        return QCoreApplication::applicationDirPath();
    return QDir::currentPath();
}
} // namespace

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
    }
    const QString path = qEnvironmentVariable("REPORTSTATION_DB");
    if (!path.isEmpty())
        s.databasePath = QFileInfo(path).absoluteFilePath();
    return s;
}

} // namespace rs::store
