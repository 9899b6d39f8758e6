#pragma once

#include <QStringList>

/// Runs rv7350 with the arguments that follow the program name; returns the exit status
/// (see ExitStatus.h). Needs a QCoreApplication.
int runCli(const QStringList& arguments);

/// The program's version line.
QString versionText();
