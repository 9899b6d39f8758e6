#include "Log2Csv.h"

#include "ExitStatus.h"
#include "FrameCollector.h"
#include "LogReader.h"

namespace {

/// Output is handed on in pieces of about this size, not per row.
constexpr int kOutputChunk = 64 * 1024;
/// Whether the output still takes text is asked at least once per this many lines, so that
/// a reader that has gone (| head) ends the reading of a long log without rows too.
constexpr qint64 kOutputCheckLines = 16384;

} // namespace

int runLogToTable(const QStringList& inputs, TargetTable::Format format,
                  const std::function<bool(const QByteArray&)>& out,
                  const std::function<void(const QString&)>& say)
{
    linklog::LogReader reader(inputs);
    if (!reader.resolve()) {
        say(reader.error());
        return exitstatus::kFileFailed;
    }
    TargetTable table(format);
    FrameCollector collector;
    QByteArray text;
    bool started = false;
    linklog::Line line;
    qint64 uncheckedLines = 0;
    while (reader.next(line)) {
        if (++uncheckedLines >= kOutputCheckLines) {
            uncheckedLines = 0;
            if (!out(text))
                return exitstatus::kOk;
            text.clear();
        }
        if (!started) {
            started = true;
            text += table.header();
        }
        if (line.kind == linklog::Line::Kind::PortOpened) {
            collector.clear(); // the link drops what it held when it opens the port
            continue;
        }
        if (line.kind != linklog::Line::Kind::Received)
            continue;
        const FrameCollector::Result result = collector.feed(line.bytes);
        for (const QByteArray& frame : result.frames)
            table.add(frame, line.time);
        for (const QByteArray& row : table.endRead())
            text += row;
        if (text.size() >= kOutputChunk) {
            uncheckedLines = 0;
            if (!out(text))
                return exitstatus::kOk;
            text.clear();
        }
    }
    if (!text.isEmpty() && !out(text))
        return exitstatus::kOk;
    const linklog::Counts counts = reader.counts();
    if (counts.unreadable > 0) {
        say(QStringLiteral("skipped unreadable lines: %1 (%2 of them longer than %3 bytes)")
                .arg(counts.unreadable)
                .arg(counts.overlong)
                .arg(linklog::kMaxLineBytes));
    }
    if (!reader.error().isEmpty()) {
        say(reader.error());
        return exitstatus::kFileFailed;
    }
    return exitstatus::kOk;
}
