#include "DebugOutput.h"

#include "StderrSink.h"

#include <QByteArray>
#include <QString>

#include <chrono>

namespace {
/// How long a warning or worse waits for standard error: long enough for a reader that
/// takes its bytes, short enough that a stalled one cannot hold the caller.
constexpr std::chrono::milliseconds kUrgentFlushBound{1000};
} // namespace

void bufferedMessageHandler(QtMsgType type, const QMessageLogContext& context,
                            const QString& message)
{
    const QString formatted = qFormatLogMessage(type, context, message);
    // As the default handler: a pattern that yields nothing prints nothing, while an empty
    // message still prints its empty line.
    if (formatted.isNull())
        return;
    QByteArray line = formatted.toLocal8Bit();
    line.append('\n');
    StderrSink& sink = StderrSink::instance();
    sink.write(line.constData(), static_cast<std::size_t>(line.size()));
    if (type != QtDebugMsg && type != QtInfoMsg)
        sink.flush(kUrgentFlushBound);
}

void installBufferedMessageHandler()
{
    qInstallMessageHandler(&bufferedMessageHandler);
}
