#pragma once

#include <QList>
#include <QMap>
#include <QString>
#include <QStringList>

namespace companion {

/// One option a subcommand accepts.
struct Option
{
    QString name;
    QString value; ///< empty for a flag
    QString help;
};

/// What a command line holds: option values, flags and positional arguments.
struct Args
{
    QMap<QString, QString> values;
    QStringList flags;
    QStringList positionals;

    bool has(const QString& name) const { return flags.contains(name) || values.contains(name); }
};

/// Reads `in` against `options` into `args`; false with `error` set on an unknown option,
/// a flag given a value or an option without its value.
bool parseArgs(const QStringList& in, const QList<Option>& options, Args& args, QString& error);

} // namespace companion
