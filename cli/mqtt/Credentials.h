#pragma once

#include <QByteArray>
#include <QString>

namespace mqtt {

/// Reads a password from a file of one line (its trailing CR/LF removed). The file must be a
/// regular file that belongs to the running user or root and that neither its group nor
/// others may read or write; this is checked on the open descriptor, so the file checked is
/// the file read. An empty file (or one empty line) gives an empty password: none is sent.
/// On refusal `why` says what is wrong and how to mend it, and never holds
/// any of the file's content.
bool readPasswordFile(const QString& path, QByteArray* password, QString* why);

} // namespace mqtt
