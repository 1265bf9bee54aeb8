#pragma once

#include <QStringList>
#include <QTextStream>

namespace rs::admin {

// Runs one admin command line (arguments without the program name). Answers the exit status.
// Passwords are read from `input`, never taken from the arguments.
int runAdmin(const QStringList& arguments, QTextStream& input, QTextStream& out, QTextStream& err);

// Whether the command of the line draws a report's page (print, pacs send), which needs fonts and so a
// QGuiApplication; every other command runs in a QCoreApplication, without a display's libraries.
bool commandDrawsPages(const QStringList& arguments);

} // namespace rs::admin
