#pragma once

#include <QtGlobal>

class QMessageLogContext;
class QString;

/// A Qt message handler that writes what Qt's default handler writes on standard error
/// (the message formatted by the active message pattern, then a newline), but through the
/// buffered `StderrSink`, so debug lines and the log echo keep their relative order.
/// Warnings and worse are flushed at once (waiting a bounded time for a stalled reader), so
/// a fatal message is out before Qt aborts.
void bufferedMessageHandler(QtMsgType type, const QMessageLogContext& context,
                            const QString& message);

/// Installs `bufferedMessageHandler` for the whole process.
void installBufferedMessageHandler();
