#pragma once

#include "LogReader.h"

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QString>

#include <cstdint>
#include <optional>

/// The bytes a tool received in a recorded session, taken from its log.
///
/// A log line "[yyyy-MM-dd HH:mm:ss.zzz] RecvData:FF EE DD ..." holds the bytes of one
/// read; every other line ("SendData:", "Last part data:", ...) is skipped, and so is a
/// "RecvData:" line whose stamp or hex text does not read. The file is read as a stream
/// (see linklog::LogReader); a log folder or a day folder plays its files in order.
class ReplayLog
{
public:
    struct Read
    {
        /// Milliseconds after the first read of the log (never decreasing).
        std::int64_t offsetMs = 0;
        QByteArray bytes;
    };

    /// Reads `path`. False with `error` set when it cannot be read or holds no read.
    bool load(const QString& path, QString& error);
    /// The same from the text of a log, its lines cut as the reader cuts a file.
    void parse(const QByteArray& text);

    const QList<Read>& reads() const { return m_reads; }

private:
    void clear();
    void add(const linklog::Line& line);

    QList<Read> m_reads;
    std::optional<QDateTime> m_first;
    std::int64_t m_last = 0;
};
