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
    QList<cmdline::OptionDef> options;
    int minArgs = 0;
    int maxArgs = 0; ///< -1: no limit
    bool usesPort = true;
    std::function<int(Context&)> run;
    /// The exit statuses it can end with, in the order of ExitStatus.h.
    QList<int> statuses;
};

/// An option that a subcommand refuses on purpose, with the reason it tells.
struct RefusedOption
{
    QString subcommand;
    QString name; ///< long name without the dashes
    QString reason;
};

/// The options refused with their reason before a line is read (status 2).
const QList<RefusedOption>& refusedOptions();

/// --help and --version, which every subcommand takes.
const QList<cmdline::OptionDef>& standardOptions();

/// The port options of the subcommands that talk to the module (--baud, --wait, --log,
/// --verbose).
const QList<cmdline::OptionDef>& modulePortOptions();

/// Every subcommand, in the order the help lists them.
const QList<Subcommand>& subcommands();

} // namespace companion
