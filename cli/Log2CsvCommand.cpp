// Log files back into target lines: log2csv.

#include "Subcommands.h"

#include "CommandContext.h"
#include "ExitStatus.h"
#include "Log2Csv.h"
#include "Output.h"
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

} // namespace companion
