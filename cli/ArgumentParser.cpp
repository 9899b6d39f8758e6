#include "ArgumentParser.h"

namespace companion {

bool parseArgs(const QStringList& in, const QList<Option>& options, Args& args, QString& error)
{
    for (int i = 0; i < in.size(); ++i) {
        const QString& argument = in.at(i);
        if (!argument.startsWith(QLatin1String("--")) || argument.size() == 2) {
            if (argument.startsWith(QLatin1Char('-')) && argument.size() > 1 &&
                argument != QLatin1String("--")) {
                error = QStringLiteral("unknown option '%1'").arg(argument);
                return false;
            }
            args.positionals << argument;
            continue;
        }
        QString name = argument.mid(2);
        QString value;
        bool inlineValue = false;
        const int equals = name.indexOf(QLatin1Char('='));
        if (equals >= 0) {
            value = name.mid(equals + 1);
            name = name.left(equals);
            inlineValue = true;
        }
        const Option* option = nullptr;
        for (const Option& candidate : options)
            if (candidate.name == name)
                option = &candidate;
        if (!option) {
            error = QStringLiteral("unknown option '--%1'").arg(name);
            return false;
        }
        if (option->value.isEmpty()) {
            if (inlineValue) {
                error = QStringLiteral("--%1 takes no value").arg(name);
                return false;
            }
            args.flags << name;
            continue;
        }
        if (!inlineValue) {
            if (i + 1 >= in.size()) {
                error = QStringLiteral("--%1 needs a value (%2)").arg(name, option->value);
                return false;
            }
            value = in.at(++i);
        }
        args.values.insert(name, value);
    }
    return true;
}

} // namespace companion
