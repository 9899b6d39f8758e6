// Log files back into target lines: log2csv.

#include "Subcommands.h"

#include "CommandContext.h"
#include "ExitStatus.h"
#include "FrameCollector.h"
#include "Output.h"
#include "TargetTable.h"
#include "ToolLog.h"

#include <QFile>

namespace companion {

using namespace exitstatus;

int runLog2Csv(Context& c)
{
    const TargetTable::Format format =
        c.args.has(QStringLiteral("json")) ? TargetTable::Format::Json : TargetTable::Format::Csv;
    TargetTable table(format);
    FrameCollector collector;
    QByteArray text = table.header();
    for (const QString& path : c.args.positionals) {
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly)) {
            out(text);
            say(QStringLiteral("cannot read %1: %2").arg(path, file.errorString()));
            return kFileFailed;
        }
        const QList<toollog::Entry> entries = toollog::parse(file.readAll());
        for (const toollog::Entry& entry : entries) {
            if (entry.kind == toollog::Entry::Kind::Opened) {
                collector.clear(); // the link drops what it held when it opens the port
                continue;
            }
            const FrameCollector::Result result = collector.feed(entry.bytes);
            for (const QByteArray& frame : result.frames)
                for (const QByteArray& line : table.frame(frame, entry.time))
                    text += line;
        }
    }
    out(text);
    return kOk;
}

} // namespace companion
