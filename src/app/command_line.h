#pragma once

#include <QString>
#include <optional>

namespace rs::app {

// The program's own options, answered before anything else is made (no application object, no display): --help
// and --version. Everything else on the command line is left to Qt as before.
QString programHelp();
QString programVersion();

// The text to print and the exit status when the command line asks for help or the version; nothing otherwise.
struct CommandLineAnswer {
    QString text;
    int status = 0;
};
std::optional<CommandLineAnswer> answerCommandLine(int argc, const char* const* argv);

} // namespace rs::app
