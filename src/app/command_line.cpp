/*
 * Builds the help and version texts and scans the raw argument list for the options that ask for
 * them, so they can be answered before any application object exists.
 */
#include "app/command_line.h"

#include <cstring>

namespace rs::app {

QString programVersion() {
    // RS_VERSION comes from the build; the trailing newline is there because the text is printed
    // exactly as returned.
    return QStringLiteral("reportstation %1\n").arg(QStringLiteral(RS_VERSION));
}

QString programHelp() {
    return QStringLiteral(
        "用法：reportstation [--help] [--version]\n"
        "影像报告工作站：书写、打印和存档影像检查的报告。\n"
        "\n"
        "选项：\n"
        "  -h, --help     显示这段帮助\n"
        "  --version      显示程序的名称和版本\n"
        "\n"
        "设置文件（用第一个存在的）：\n"
        "  1. 环境变量 REPORTSTATION_CONFIG 所指的文件\n"
        "  2. 程序旁边的 reportstation.ini\n"
        "  3. 用户的 ~/.config/reportstation/reportstation.ini\n"
        "  4. 系统的 /etc/reportstation/reportstation.ini\n"
        "\n"
        "环境变量：\n"
        "  REPORTSTATION_CONFIG  设置文件的路径（文件必须存在）\n"
        "  REPORTSTATION_DB      加密数据库文件的路径，优先于设置文件中的 path\n"
        "  PGHOST, PGPORT, PGUSER, PGPASSWORD, PGPASSFILE, PGSSLMODE, PGSSLROOTCERT\n"
        "                        设置文件没有写明时，连接数据库服务器（engine=postgresql）所用的值\n"
        "  CUPS_SERVER           打印服务器（默认为本机的打印服务）\n"
        "  XDG_STATE_HOME        没有系统日志时，管理员日志写在 $XDG_STATE_HOME/reportstation/reportstation.log\n"
        "                        （默认 ~/.local/state/reportstation/reportstation.log）\n"
        "  QT_QPA_PLATFORM       窗口平台（offscreen 时不显示窗口）\n"
        "\n"
        "管理数据库用 reportstation-admin（reportstation-admin --help 列出全部命令）。\n");
}

std::optional<CommandLineAnswer> answerCommandLine(int argc, const char* const* argv) {
    // Index 0 is the program's own name and is skipped. The first matching option decides the
    // answer, and both answers exit with status 0.
    for (int i = 1; i < argc; ++i) {
        const char* a = argv[i];
        // After "--", nothing is read as the program's own option; a later "--help" goes on to Qt
        // and the program.
        if (std::strcmp(a, "--") == 0)
            break;
        if (std::strcmp(a, "--help") == 0 || std::strcmp(a, "-h") == 0 || std::strcmp(a, "-help") == 0)
            return CommandLineAnswer{programHelp(), 0};
        if (std::strcmp(a, "--version") == 0 || std::strcmp(a, "-version") == 0)
            return CommandLineAnswer{programVersion(), 0};
    }
    // No help or version was asked for: the caller goes on to start the program.
    return std::nullopt;
}

} // namespace rs::app
