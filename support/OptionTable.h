#pragma once

// The command lines of the tools: a table of long options with optional single-letter
// aliases, read as "--name VALUE", "--name=VALUE" or "-x VALUE", and the option lines of
// the usage text made from the same table. Header-only, as the tools link different
// libraries.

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

/// Parses the arguments that follow the program name into `options`. On `Error`,
/// `message` says which argument is wrong and why. `given`, when set, receives the long
/// names of the options that were applied.
template <typename Options>
ParseOutcome parse(const std::vector<OptionEntry<Options>>& table, const QStringList& arguments,
                   Options& options, QString& message, QStringList* given = nullptr)
{
    const auto find = [&table](const QString& name, QChar letter) {
        for (const OptionEntry<Options>& entry : table) {
            if (letter.isNull() ? entry.name == name : entry.shortName == letter)
                return &entry;
        }
        return static_cast<const OptionEntry<Options>*>(nullptr);
    };
    for (int i = 0; i < arguments.size(); ++i) {
        const QString& argument = arguments.at(i);
        const OptionEntry<Options>* entry = nullptr;
        QString value;
        bool valueInline = false;
        if (argument.startsWith(QLatin1String("--")) && argument.size() > 2) {
            QString name = argument.mid(2);
            const int equals = name.indexOf(QLatin1Char('='));
            if (equals >= 0) {
                value = name.mid(equals + 1);
                name = name.left(equals);
                valueInline = true;
            }
            entry = find(name, QChar());
        } else if (argument.size() == 2 && argument.at(0) == QLatin1Char('-')) {
            entry = find(QString(), argument.at(1));
        }
        if (!entry) {
            message = QStringLiteral("unknown argument '%1'").arg(argument);
            return ParseOutcome::Error;
        }
        if (entry->outcome != ParseOutcome::Run)
            return entry->outcome;

        const QString shown = QStringLiteral("--") + entry->name;
        if (entry->valueName.isEmpty()) {
            if (valueInline) {
                message = QStringLiteral("%1 takes no value").arg(shown);
                return ParseOutcome::Error;
            }
        } else if (!valueInline) {
            if (i + 1 >= arguments.size()) {
                message = QStringLiteral("%1 needs a value (%2)").arg(shown, entry->valueName);
                return ParseOutcome::Error;
            }
            value = arguments.at(++i);
        }
        QString error;
        if (!entry->apply(value, options, error)) {
            message = QStringLiteral("%1 %2").arg(shown, error);
            return ParseOutcome::Error;
        }
        if (given)
            given->append(entry->name);
    }
    return ParseOutcome::Run;
}

/// `left` padded to the help column, then `help` wrapped at word boundaries.
inline QString wrapped(const QString& left, const QString& help)
{
    constexpr int kHelpColumn = 30;
    constexpr int kLineWidth = 96;
    QString out = left.leftJustified(kHelpColumn - 1) + QLatin1Char(' ');
    int column = out.size();
    if (left.size() >= kHelpColumn - 1) {
        out = left + QLatin1Char('\n') + QString(kHelpColumn, QLatin1Char(' '));
        column = kHelpColumn;
    }
    bool first = true;
    for (const QString& word : help.split(QLatin1Char(' '), Qt::SkipEmptyParts)) {
        if (!first && column + 1 + word.size() > kLineWidth) {
            out += QLatin1Char('\n') + QString(kHelpColumn, QLatin1Char(' '));
            column = kHelpColumn;
        } else if (!first) {
            out += QLatin1Char(' ');
            ++column;
        }
        out += word;
        column += word.size();
        first = false;
    }
    return out + QLatin1Char('\n');
}

/// One usage line, wrapped, per option of `table`, in table order.
template <typename Options> QString optionLines(const std::vector<OptionEntry<Options>>& table)
{
    QString text;
    for (const OptionEntry<Options>& entry : table) {
        QString left = QStringLiteral("  ");
        left += entry.shortName.isNull() ? QStringLiteral("    ")
                                         : QStringLiteral("-%1, ").arg(entry.shortName);
        left += QStringLiteral("--") + entry.name;
        if (!entry.valueName.isEmpty())
            left += QLatin1Char(' ') + entry.valueName;
        text += wrapped(left, entry.help);
    }
    return text;
}

} // namespace cli
