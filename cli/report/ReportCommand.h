#pragma once

#include <QMap>
#include <QString>
#include <QStringList>

/// `rv7350 report INPUT... -o FILE.html`: reads the inputs once and writes the session
/// report page (and, with --json FILE, its summary). Options by name as the command line
/// gave them ("output", "json", "lang", "gap"; the flag "tracks"). Returns the exit status.
int runReport(const QStringList& inputs, const QMap<QString, QString>& values,
              const QStringList& flags);
