#pragma once

#include <QStringList>
#include <QTextStream>

namespace rs::admin {

// Runs one admin command line (arguments without the program name). Answers the exit status.
// Passwords are read from `input`, never taken from the arguments.
int runAdmin(const QStringList& arguments, QTextStream& input, QTextStream& out, QTextStream& err);

} // namespace rs::admin
