#pragma once

#include "TargetTable.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <functional>

/// log2csv: the "RecvData:" lines of log inputs (files, day folders, the log folder) as the
/// lines that 'targets' prints, frames split across reads joined as the link joins them.
///
/// Read as a stream. Every input is checked before the first line is written, so a missing
/// file prints no header; the header follows once the first log line is read, so an input
/// without log lines fails with nothing on `out`. Returns an exit status: kOk, or
/// kFileFailed with the reason given to `say` (an input missing, unreadable, a device, or
/// without any log line). Unreadable lines skipped are told on `say` and do not fail.
///
/// `out` is handed the text in pieces, and now and then an empty text while none is due; it
/// returns false once its output takes no more (the reader has gone, or a write failed):
/// reading then stops at once with kOk, and the caller tells how its output ended. `out` is
/// called on a thread of the run's own, one call at a time and never after the run returned;
/// `say` on the calling thread, after the last `out`.
int runLogToTable(const QStringList& inputs, TargetTable::Format format,
                  const std::function<bool(const QByteArray&)>& out,
                  const std::function<void(const QString&)>& say);
