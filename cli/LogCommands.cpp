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
    return runLogToTable(
        c.args.positionals, format, [](const QByteArray& text) { out(text); },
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
