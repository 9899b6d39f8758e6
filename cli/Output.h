#pragma once

#include <QByteArray>
#include <QString>

namespace companion {

/// Writes `text` to standard output at once (results: a pipe reader sees each line as it
/// comes).
void out(const QByteArray& text);
void out(const QString& text);

/// Writes "rv7350: TEXT" as one line to standard error (messages, never results).
void say(const QString& text);

} // namespace companion
