// The subcommands that read recorded sessions: log2csv and report.

#include "Subcommands.h"

#include "CommandContext.h"
#include "ExitStatus.h"
#include "Log2Csv.h"
#include "Output.h"
#include "ReportCommand.h"
#include "TargetTable.h"

namespace companion {

using namespace exitstatus;

int runLog2Csv(Context& c)
{
    const TargetTable::Format format =
        c.args.has(QStringLiteral("json")) ? TargetTable::Format::Json : TargetTable::Format::Csv;
    // "-" is standard input, read as any pipe or file is.
    QStringList inputs = c.args.positionals;
    for (QString& input : inputs)
        if (input == QLatin1String("-"))
            input = QStringLiteral("/dev/stdin");
    return runLogToTable(
        inputs, format,
        [](const QByteArray& text) {
            if (!text.isEmpty())
                out(text);
            return !outputClosed() && outputError() == 0;
        },
        [](const QString& text) { say(text); });
}

int runReport(Context& c)
{
    QMap<QString, QString> values;
    QStringList flags;
    for (const cmdline::ParsedLine::Given& given : c.args.options) {
        values.insert(given.name, given.value);
        flags << given.name;
    }
    return ::runReport(c.args.positionals, values, flags);
}

} // namespace companion
