#include "CommandLine.h"

namespace cmdline {

namespace {

const QString kEndOfOptions = QStringLiteral("--");

const OptionDef* findOption(const QList<OptionDef>& defs, const QString& name, QChar letter)
{
    for (const OptionDef& def : defs)
        if (letter.isNull() ? def.name == name : def.shortName == letter)
            return &def;
    return nullptr;
}

/// A dash and a letter or a second dash. A negative number ("-8", "-.5") is an argument:
/// no option is named by a digit.
bool isOptionWord(const QString& word)
{
    return word.size() > 1 && word.at(0) == QLatin1Char('-') && !word.at(1).isDigit() &&
           word.at(1) != QLatin1Char('.');
}

} // namespace

bool ParsedLine::has(const QString& name) const
{
    for (const Given& given : options)
        if (given.name == name)
            return true;
    return false;
}

QString ParsedLine::value(const QString& name) const
{
    for (int i = options.size() - 1; i >= 0; --i)
        if (options.at(i).name == name)
            return options.at(i).value;
    return QString();
}

bool parse(const QList<OptionDef>& defs, const QStringList& arguments, Positionals positionals,
           ParsedLine& parsed, QString& error)
{
    const bool refused = positionals == Positionals::Refused;
    bool optionsEnded = false;
    for (int i = 0; i < arguments.size(); ++i) {
        const QString& argument = arguments.at(i);
        if (!optionsEnded && argument == kEndOfOptions) {
            optionsEnded = true;
            continue;
        }
        if (optionsEnded || !isOptionWord(argument)) {
            if (refused) {
                error = QStringLiteral("unknown argument '%1'").arg(argument);
                return false;
            }
            parsed.positionals << argument;
            continue;
        }
        const OptionDef* def = nullptr;
        QString value;
        bool valueInline = false;
        QString shownName = argument;
        if (argument.startsWith(kEndOfOptions)) {
            QString name = argument.mid(2);
            const int equals = name.indexOf(QLatin1Char('='));
            if (equals >= 0) {
                value = name.mid(equals + 1);
                name = name.left(equals);
                valueInline = true;
            }
            def = findOption(defs, name, QChar());
            shownName = kEndOfOptions + name;
        } else {
            def = findOption(defs, QString(), argument.at(1));
            // "-b9600": a letter that takes a value may have it attached, as getopt allows;
            // a flag's letter with more after it stays unknown (letters are not bundled).
            if (def && argument.size() > 2) {
                if (def->valueName.isEmpty()) {
                    def = nullptr;
                } else {
                    value = argument.mid(2);
                    valueInline = true;
                }
            }
        }
        if (!def) {
            // A program that takes positionals names the option alone; one that takes
            // none shows the whole word it cannot place.
            error = refused ? QStringLiteral("unknown argument '%1'").arg(argument)
                            : QStringLiteral("unknown option '%1'").arg(shownName);
            return false;
        }
        const QString shown = kEndOfOptions + def->name;
        if (def->valueName.isEmpty()) {
            if (valueInline) {
                error = QStringLiteral("%1 takes no value").arg(shown);
                return false;
            }
        } else if (!valueInline) {
            if (i + 1 >= arguments.size()) {
                error = QStringLiteral("%1 needs a value (%2)").arg(shown, def->valueName);
                return false;
            }
            value = arguments.at(++i);
        }
        parsed.options.append({def->name, value});
        if (def->endsParse)
            return true;
    }
    return true;
}

QString wrapText(const QString& text, int indent, int width)
{
    QString result;
    int column = indent;
    bool first = true;
    const QStringList words = text.split(QLatin1Char(' '), Qt::SkipEmptyParts);
    for (const QString& word : words) {
        if (!first && column + 1 + word.size() > width) {
            result += QLatin1Char('\n') + QString(indent, QLatin1Char(' '));
            column = indent;
        } else if (!first) {
            result += QLatin1Char(' ');
            ++column;
        }
        result += word;
        column += word.size();
        first = false;
    }
    return result;
}

QString optionLine(const QString& left, const QString& help, int column, int width)
{
    QString start = left.leftJustified(column - 1) + QLatin1Char(' ');
    if (left.size() >= column - 1)
        start = left + QLatin1Char('\n') + QString(column, QLatin1Char(' '));
    return start + wrapText(help, column, width) + QLatin1Char('\n');
}

QString optionLeft(const OptionDef& def)
{
    QString left = QStringLiteral("  ");
    left += def.shortName.isNull() ? QStringLiteral("    ")
                                   : QStringLiteral("-%1, ").arg(def.shortName);
    left += kEndOfOptions + def.name;
    if (!def.valueName.isEmpty())
        left += QLatin1Char(' ') + def.valueName;
    return left;
}

} // namespace cmdline
