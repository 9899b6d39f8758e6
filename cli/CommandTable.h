#pragma once

#include "CommandLine.h"

#include <QList>
#include <QString>

#include <functional>

namespace companion {

struct Context;

/// One subcommand: its name, its help and its command line's shape.
struct Subcommand
{
    QString name;
    QString synopsis;
    QString summary;
    QList<cmdline::OptionSpec> options;
    int minArgs = 0;
    int maxArgs = 0; ///< -1: no limit
    bool usesPort = true;
    std::function<int(Context&)> run;
};

/// --help and --version, which every subcommand takes.
const QList<cmdline::OptionSpec>& standardOptions();

/// Every subcommand, in the order the help lists them.
const QList<Subcommand>& subcommands();

} // namespace companion
