#pragma once

// The command lines of every program here: one parser and one word wrapper for their
// help texts.

#include <QChar>
#include <QList>
#include <QString>
#include <QStringList>

namespace cmdline {

/// One option that a program accepts.
struct OptionDef
{
    QString name;      ///< long name without the dashes
    QChar shortName;   ///< single-letter alias, or null
    QString valueName; ///< empty for a flag
    QString help;
    /// The parse ends when this option is met (help, version): what follows is not read.
    bool endsParse = false;
};

/// Whether words that are not options are taken as positional arguments.
enum class Positionals
{
    Allowed,
    Refused, ///< every word must be an option: "unknown argument" otherwise
};

/// What a command line holds, in the order given.
struct ParsedLine
{
    struct Given
    {
        QString name; ///< long name of the option
        QString value;
    };
    QList<Given> options;
    QStringList positionals;

    /// Whether option `name` (long name) was given.
    bool has(const QString& name) const;
    /// The value of the last `name` given, empty when none.
    QString value(const QString& name) const;
};

/// Reads `arguments` against `defs`: "--name VALUE", "--name=VALUE", "-x VALUE", a flag
/// "--name" or "-x"; "--" ends the options and every word after it is positional, as is a
/// lone "-" and a negative number ("-8"). A value is the next word even when it starts with a dash ("--from -1,2").
/// False with `error` set on an unknown option, a flag given a value, a value missing, or
/// (with `Positionals::Refused`) any other word.
bool parse(const QList<OptionDef>& defs, const QStringList& arguments, Positionals positionals,
           ParsedLine& parsed, QString& error);

/// `text` broken at blanks into lines of at most `width` characters; the first line is
/// taken to start at column `indent`, the others start after `indent` blanks.
QString wrapText(const QString& text, int indent, int width);

/// `left` padded to `column`, then `help` wrapped to `width`, ending with a newline. When
/// `left` reaches the column, the help starts on the next line.
QString optionLine(const QString& left, const QString& help, int column, int width);

/// The left part of an option's help line: "  -b, --baud RATE", or with no short name
/// "      --wait MS".
QString optionLeft(const OptionDef& def);

} // namespace cmdline
