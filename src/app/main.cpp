#include "app/application.h"
#include "app/command_line.h"
#include "app/windows.h"
#include "archive_key/archive_key.h"
#include "backup/file_backup.h"
#include "common/admin_log.h"
#include "common/app_state.h"
#include "dicom/dicom_records.h"
#include "dicom/outbox_sender.h"
#include "search/word_merger.h"
#include "setup/first_start.h"
#include "store/database.h"
#include "widgets/message_box.h"
#include "widgets/navigation.h"
#include "workspace/main_window.h"

#include <QApplication>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <sys/resource.h>

namespace {

// Where nobody can see a window (the offscreen and minimal platforms), messages go to standard error only.
bool canShowWindows() {
    const QString platform = QGuiApplication::platformName();
    return platform != QLatin1String("offscreen") && platform != QLatin1String("minimal");
}

void printError(const QString& text) {
    std::fputs(text.toLocal8Bit().constData(), stderr);
    std::fputs("\n", stderr);
    std::fflush(stderr);
}

} // namespace

int main(int argc, char** argv) {
    // A core dump would hold the database key and patient text: none is written. A write beyond a file-size
    // limit fails with an error the program reports ("磁盘已满"), instead of killing it half-way.
    const rlimit noCore{0, 0};
    setrlimit(RLIMIT_CORE, &noCore);
    std::signal(SIGXFSZ, SIG_IGN);

    // --help and --version need no display: they are answered before the application object exists.
    if (const std::optional<rs::app::CommandLineAnswer> answer = rs::app::answerCommandLine(argc, argv)) {
        std::fputs(answer->text.toLocal8Bit().constData(), stdout);
        return answer->status;
    }

    rs::app::Application app(argc, argv);
    rs::adminlog::record(rs::adminlog::Kind::Start, "程序启动");
    rs::app::setUpApplication();
    rs::app::registerWindows();
    const rs::setup::FirstStart firstStart = rs::setup::runFirstStartIfNeeded();
    if (firstStart == rs::setup::FirstStart::Cancelled)
        return 0; // the first-start assistant was cancelled: nothing was written
    if (firstStart == rs::setup::FirstStart::AdministratorFirst)
        return 1; // the installed system's archive is root's to make first
    // An unsafe settings file is said on standard error, and the program goes on; a settings mistake stops the
    // program before it opens or makes anything.
    if (const QString& warning = rs::store::databaseSettings().warning; !warning.isEmpty())
        printError(warning);
    rs::adminlog::recordUnknownSettingKeys(rs::store::databaseSettings().unknownKeys);
    const QString settingsProblem = rs::store::databaseSettings().problem;
    if (!settingsProblem.isEmpty() || !rs::workspace::startProgram()) {
        const QString text = QStringLiteral("程序无法启动。\n%1")
                                 .arg(settingsProblem.isEmpty() ? rs::workspace::startupError() : settingsProblem);
        printError(text);
        if (canShowWindows())
            rs::MessageBox::warning(nullptr, rs::adminlog::Failure::ProgramCannotStart, text);
        else
            rs::adminlog::recordShownFailure(rs::adminlog::Failure::ProgramCannotStart, text);
        return 1;
    }

    if (const rs::store::StoreSettings& opened = rs::store::databaseSettings();
        opened.engine == rs::store::Engine::SqlCipher &&
        rs::store::archiveKey(opened) == rs::store::StoreSettings::defaultPassword())
        printError(QStringLiteral("注意：数据库文件 %1 用程序内置的密码加密。请管理员在程序退出后运行 "
                                  "reportstation-admin rekey，给它一个自己的密钥。")
                       .arg(opened.databasePath));
    if (const rs::store::UpgradeOutcome& upgrade = rs::store::schemaUpgradeAtOpen(); upgrade.upgraded())
        printError(QStringLiteral("数据库已从版本 %1 升级到版本 %2；升级前的数据库文件已备份为：%3")
                       .arg(upgrade.from)
                       .arg(upgrade.to)
                       .arg(upgrade.backup));
    // Today's backup is copied on its own thread with its own connection; the workspace is already usable.
    static rs::store::DailyBackup backup;
    backup.start(rs::store::databaseSettings(), QDate::currentDate(), [](const rs::store::DailyBackupOutcome& o) {
        if (!o.message.isEmpty())
            printError(o.message);
        if (o.result == rs::store::DailyBackupOutcome::Result::Failed)
            rs::adminlog::record(rs::adminlog::Kind::Database, "今天的自动备份失败");
        else if (o.result == rs::store::DailyBackupOutcome::Result::NoRoom)
            rs::adminlog::record(rs::adminlog::Kind::Database, "今天的自动备份没有做：磁盘剩余空间不足");
    });
    // Reports waiting for the PACS are sent in the background; a [dicom] section with a mistake is said (here, and
    // in a message when the main window is first shown) and the DICOM features stay off.
    if (const QString dicomProblem = rs::dicom::currentSettings().problemText(); !dicomProblem.isEmpty())
        printError(dicomProblem);
    // A send's result names the user logged in when it comes back.
    rs::dicom::OutboxSender::startForProgram([] { return rs::loggedInWriteContext(); });
    // A change's words wait beside the word index; they are taken in while the workspace is idle.
    rs::search::WordMerger::startForProgram();
    // The program ends from its windows' exits: stop the backup (an unfinished copy is thrown away), then close.
    rs::nav::setEndProgramHandler([](int status) {
        rs::dicom::OutboxSender::stopForProgram();
        rs::search::WordMerger::stopForProgram();
        backup.stop();
        rs::store::closeDatabase();
        rs::adminlog::record(rs::adminlog::Kind::Stop, "程序退出");
        std::exit(status);
    });
    const int status = app.exec();
    rs::dicom::OutboxSender::stopForProgram();
    rs::search::WordMerger::stopForProgram();
    backup.stop();
    rs::store::closeDatabase();
    rs::adminlog::record(rs::adminlog::Kind::Stop, "程序退出");
    return status;
}
