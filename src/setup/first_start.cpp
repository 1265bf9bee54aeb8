/*
 * Decides at start-up whether the first-start assistant runs, which settings file it writes, and
 * whether this user may run it at all. runFirstStartIfNeeded ties the three together. It reads the
 * database settings and returns early when no first start is needed. On an installed system it
 * turns away a user who may not write the system settings file. Otherwise it shows the assistant
 * modally and, once it is accepted, configures the database from freshly loaded settings.
 */
#include "setup/first_start.h"

#include "setup/first_start_window.h"
#include "store/database.h"
#include "widgets/message_box.h"

#include <QFileInfo>
#include <QGuiApplication>
#include <cstdio>
#include <unistd.h>

namespace rs::setup {

using namespace rs::store;

bool firstStartNeeded(const StoreSettings& settings) {
    // Any settings problem, any named database or any engine other than SqlCipher rules the
    // assistant out, so only an unnamed SqlCipher default can lead to it.
    if (!settings.problem.isEmpty() || settings.databaseNamed || settings.engine != Engine::SqlCipher)
        return false;
    // A link to nothing, or anything else at that name, is not a first start: opening it says what is wrong.
    return !QFileInfo::exists(settings.databasePath) && !QFileInfo(settings.databasePath).isSymLink();
}

QString assistantSettingsFile(const StoreSettings& settings) {
    // When the configuration environment variable is set, its file wins over every other choice.
    if (!qEnvironmentVariableIsEmpty("REPORTSTATION_CONFIG"))
        return StoreSettings::settingsFilePath();
    const QString system = StoreSettings::systemSettingsFilePath();
    // A file read before the system one would hide what is written after it.
    if (!settings.settingsFile.isEmpty() && settings.settingsFile != system)
        return settings.settingsFile;
    // With no other file read, the system file is used if this user may write it; otherwise the
    // per-user file is used.
    return mayWriteFile(system) ? system : StoreSettings::userSettingsFilePath();
}

QString administratorMustStartFirst(const StoreSettings& settings) {
    const QString system = StoreSettings::systemSettingsFilePath();
    // Empty unless the system settings file was the one read and this user cannot write it.
    if (settings.settingsFile != system || mayWriteFile(system))
        return {};
    return QStringLiteral("本机的数据库 %1 还没有建立。它要由管理员建立：请管理员先以 root 运行一次本程序（或者运行 "
                          "sudo reportstation-admin init），数据库的密钥才会写入系统的设置文件 %2，组 reportstation "
                          "的每个成员才都能打开它。然后再启动本程序。")
        .arg(settings.databasePath, system);
}

FirstStart runFirstStartIfNeeded() {
    const StoreSettings& settings = databaseSettings();
    if (!firstStartNeeded(settings))
        return FirstStart::NotNeeded;
    if (const QString refusal = administratorMustStartFirst(settings); !refusal.isEmpty()) {
        std::fprintf(stderr, "%s\n", refusal.toLocal8Bit().constData());
        std::fflush(stderr);
        // On the offscreen and minimal platforms no window can be seen, so the box is skipped and
        // the line on standard error is all that is said.
        const QString platform = QGuiApplication::platformName();
        if (platform != QLatin1String("offscreen") && platform != QLatin1String("minimal"))
            MessageBox::warning(nullptr, refusal);
        return FirstStart::AdministratorFirst;
    }
    // Said on standard error too, for a start where nobody sees the window.
    std::fprintf(stderr, "%s\n",
                 QStringLiteral("本机还没有设置数据库（%1 处没有数据库文件），已打开“首次使用设置”窗口。")
                     .arg(settings.databasePath)
                     .toLocal8Bit()
                     .constData());
    std::fflush(stderr);
    FirstStartWindow window(settings, assistantSettingsFile(settings));
    if (window.exec() != QDialog::Accepted)
        return FirstStart::Cancelled;
    // Settings are loaded again rather than reusing settings, so the values the window just wrote
    // take effect.
    configureDatabase(StoreSettings::load());
    return FirstStart::Done;
}

} // namespace rs::setup
