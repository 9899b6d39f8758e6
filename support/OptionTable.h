#pragma once

// The command lines of the helper programs: a table of options that fill a struct, read by
// the shared parser, and the option lines of the usage text made from the same table.

#include "CommandLine.h"

#include <QChar>
#include <QString>
#include <QStringList>
#include <QtGlobal>

#include <cmath>
#include <functional>
#include <vector>

/// What the command line asks for.
enum class ParseOutcome
{
    Run,
    Help,
    Version,
    Error,
};

/// One option of a table that fills an `Options` struct.
template <typename Options> struct OptionEntry
{
    /// Stores `value`; on failure sets `error` to what the value should have been.
    using Apply = std::function<bool(const QString& value, Options& options, QString& error)>;

    QString name;      ///< long name without the dashes
    QChar shortName;   ///< single-letter alias, or null
    QString valueName; ///< empty for a flag
    QString help;
    Apply apply;
    /// Help and Version end the parse at once; their entries have no `apply`.
    ParseOutcome outcome = ParseOutcome::Run;
};

namespace cli {

/// `text` as a whole number within [low, high].
inline bool toInt(const QString& text, qint64 low, qint64 high, qint64& out, QString& error)
{
    bool ok = false;
    const qint64 value = text.toLongLong(&ok, 10);
    if (!ok || value < low || value > high) {
        error = QStringLiteral("expects a whole number from %1 to %2, got '%3'")
                    .arg(low)
                    .arg(high)
                    .arg(text);
        return false;
    }
    out = value;
    return true;
}

/// `text` as a finite number at most `high` and at least (or, with `lowIncluded` false,
/// above) `low`.
inline bool toDouble(const QString& text, double low, double high, bool lowIncluded, double& out,
                     QString& error)
{
    bool ok = false;
    const double value = text.toDouble(&ok);
    const bool aboveLow = lowIncluded ? value >= low : value > low;
    if (!ok || !std::isfinite(value) || !aboveLow || value > high) {
        error = QStringLiteral("expects a number %1 %2 and at most %3, got '%4'")
                    .arg(lowIncluded ? QStringLiteral("of at least") : QStringLiteral("above"))
                    .arg(low)
                    .arg(high)
                    .arg(text);
        return false;
    }
    out = value;
    return true;
}

/// An option that stores a whole number within [low, high] into a member.
template <typename Options, typename Number>
typename OptionEntry<Options>::Apply intInto(Number Options::*member, qint64 low, qint64 high)
{
    return [member, low, high](const QString& value, Options& options, QString& error) {
        qint64 parsed = 0;
        if (!toInt(value, low, high, parsed, error))
            return false;
        options.*member = static_cast<Number>(parsed);
        return true;
    };
}

/// An option that stores a number into a member, bounded as `toDouble` bounds it.
template <typename Options>
typename OptionEntry<Options>::Apply numberInto(double Options::*member, double low, double high,
                                                bool lowIncluded)
{
    return
        [member, low, high, lowIncluded](const QString& value, Options& options, QString& error) {
            return toDouble(value, low, high, lowIncluded, options.*member, error);
        };
}

/// An option that stores a non-empty text into a member; `expected` names what it is.
template <typename Options>
typename OptionEntry<Options>::Apply textInto(QString Options::*member, const QString& expected)
{
    return [member, expected](const QString& value, Options& options, QString& error) {
        if (value.isEmpty()) {
            error = QStringLiteral("expects %1").arg(expected);
            return false;
        }
        options.*member = value;
        return true;
    };
}

/// A flag that switches a member on.
template <typename Options> typename OptionEntry<Options>::Apply flagOn(bool Options::*member)
{
    return [member](const QString&, Options& options, QString&) {
        options.*member = true;
        return true;
    };
}

/// The parser's view of `table`.
template <typename Options>
QList<cmdline::OptionDef> definitionsOf(const std::vector<OptionEntry<Options>>& table)
{
    QList<cmdline::OptionDef> defs;
    for (const OptionEntry<Options>& entry : table)
        defs.append({entry.name, entry.shortName, entry.valueName, entry.help,
                     entry.outcome != ParseOutcome::Run});
    return defs;
}

/// Parses the arguments that follow the program name into `options` (the syntax of
/// `cmdline::parse`, no positional arguments). On `Error`, `message` says which argument
/// is wrong and why. `given`, when set, receives the long names of the options that were
/// applied.
template <typename Options>
ParseOutcome parse(const std::vector<OptionEntry<Options>>& table, const QStringList& arguments,
                   Options& options, QString& message, QStringList* given = nullptr)
{
    cmdline::ParsedLine parsed;
    if (!cmdline::parse(definitionsOf(table), arguments, cmdline::Positionals::Refused, parsed,
                        message))
        return ParseOutcome::Error;
    for (const cmdline::ParsedLine::Given& option : parsed.options) {
        for (const OptionEntry<Options>& entry : table) {
            if (entry.name != option.name)
                continue;
            if (entry.outcome != ParseOutcome::Run)
                return entry.outcome;
            QString error;
            if (!entry.apply(option.value, options, error)) {
                message = QStringLiteral("--%1 %2").arg(entry.name, error);
                return ParseOutcome::Error;
            }
            if (given)
                given->append(entry.name);
        }
    }
    return ParseOutcome::Run;
}

/// One usage line, wrapped, per option of `table`, in table order.
template <typename Options> QString optionLines(const std::vector<OptionEntry<Options>>& table)
{
    constexpr int kHelpColumn = 30;
    constexpr int kLineWidth = 96;
    QString text;
    for (const cmdline::OptionDef& def : definitionsOf(table))
        text += cmdline::optionLine(cmdline::optionLeft(def), def.help, kHelpColumn, kLineWidth);
    return text;
}

} // namespace cli
