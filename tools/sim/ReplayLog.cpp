#include "ReplayLog.h"

#include <algorithm>

bool ReplayLog::load(const QString& path, QString& error)
{
    clear();
    linklog::LogReader::Options options;
    options.requireLogLines = false; // the missing reads are what this reader names
    linklog::LogReader reader({path}, options);
    linklog::Line line;
    while (reader.next(line))
        add(line);
    if (!reader.error().isEmpty()) {
        error = reader.error();
        return false;
    }
    if (m_reads.isEmpty()) {
        error = QStringLiteral("%1 holds no \"%2\" line")
                    .arg(path, QLatin1String(linklog::kReceivedWord));
        return false;
    }
    return true;
}

void ReplayLog::parse(const QByteArray& text)
{
    clear();
    // Cut as the reader cuts a file: at LF, and at NUL bytes.
    linklog::LineSplitter splitter;
    splitter.start();
    splitter.feed(text.constData(), static_cast<std::size_t>(text.size()), 0);
    linklog::LineSplitter::Out row;
    const auto take = [&] {
        if (const std::optional<linklog::Line> line = linklog::parseLine(row.text, row.size))
            add(*line);
    };
    for (;;) {
        const linklog::LineSplitter::Step step = splitter.next(row);
        if (step == linklog::LineSplitter::Step::NeedMore)
            break;
        if (step == linklog::LineSplitter::Step::Line && !row.overlong)
            take();
    }
    if (splitter.finish(row) && !row.overlong)
        take();
}

void ReplayLog::clear()
{
    m_reads.clear();
    m_first.reset();
    m_last = 0;
}

void ReplayLog::add(const linklog::Line& line)
{
    if (line.kind != linklog::Line::Kind::Received)
        return;
    // The wall-clock figures taken as UTC: no daylight-saving jumps inside a recording.
    const QDateTime stamp(line.time.date(), line.time.time(), Qt::UTC);
    if (!m_first)
        m_first = stamp;
    // A clock set back during the session must not make the replay wait or jump.
    m_last = std::max<std::int64_t>(m_last, m_first->msecsTo(stamp));
    m_reads.append(Read{m_last, line.bytes});
}
