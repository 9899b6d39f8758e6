#pragma once

#include <QByteArray>
#include <QString>

namespace companion {

/// Writes `text` to standard output at once (results: a pipe reader sees each line as it
/// comes). Once the reader has gone (EPIPE), or output was stopped, nothing more is
/// written.
void out(const QByteArray& text);
void out(const QString& text);

/// Writes "rv7350: TEXT" as one line to standard error (messages, never results), unless
/// output was stopped: through the process's standard-error sink, in order with the verbose
/// lines, without ever waiting for a reader that does not read.
void say(const QString& text);

/// Whether a write to standard output found its reader gone, or standard output is a pipe
/// whose reader has gone (which a quiet stream would otherwise learn only at its next
/// line).
bool outputClosed();

/// The errno of a write to standard output that failed for another reason than a reader
/// gone (a full disk), 0 when none did. Nothing more is written after it.
int outputError();

/// Stops all further output (a run that ends on a signal says nothing more).
void stopOutput();

} // namespace companion
