#pragma once

#include <QByteArray>
#include <QString>

namespace companion {

/// A file the companion writes (a page, a summary, a recording), written so that nothing
/// but the file the user named changes:
/// - a regular file, or a name not yet taken, is a file of its own: see Kind;
/// - a symbolic link is followed to its target, which is written; the link stays;
/// - anything else (a character or block device, a FIFO, a socket) is opened and written in
///   place, never replaced; a FIFO waits for its reader (a quit signal ends the wait);
/// - "-" is standard output, written through out(), whose failure the run's end tells.
/// A failure to open or write gives "cannot write PATH: REASON" (the system's reason) in
/// error(); after it nothing more is written.
class OutputFile
{
public:
    enum class Kind
    {
        /// The content is complete only at commit(): a regular file is written to a
        /// temporary file in its folder that then takes its name, with the old file's mode
        /// (and owner, where allowed), so a reader never sees half of it and a failure
        /// leaves the old file as it was. A file the user may not write is refused, as by a
        /// redirection. Where the folder cannot take a temporary file but the file may be
        /// written, and where the file has other names (hard links), it is written in place.
        Whole,
        /// The content grows as it is written (a recording): a regular file is truncated
        /// and written in place, so that what was written stays however the run ends.
        Stream,
    };

    OutputFile(const QString& path, Kind kind);
    /// Removes a temporary file that was not committed.
    ~OutputFile();
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;

    /// Opens the file (or its temporary file). False, with error(), when it cannot.
    bool open();
    /// Writes all of `bytes`. False, with error(), when that failed (or had failed before).
    bool write(const QByteArray& bytes);
    /// Ends the file: a temporary file is synced and takes the file's name; a file written
    /// in place is closed. False, with error(), when any of that failed.
    bool commit();

    bool isOpen() const { return m_fd >= 0 || m_standardOutput; }
    QString path() const { return m_path; }
    QString error() const { return m_error; }

private:
    bool fail(int error);
    bool openInPlace(const QByteArray& name, int flags);
    bool openTemporary(const QByteArray& target);
    void discard();

    QString m_path;
    Kind m_kind;
    int m_fd = -1;
    bool m_standardOutput = false;
    QByteArray m_temporary; ///< the temporary file while one is open
    QByteArray m_target;    ///< the name that the temporary file takes at commit()
    QString m_error;
};

/// Writes `bytes` as the whole of `path` (Kind::Whole). False, with `error`, on a failure.
bool writeWholeFile(const QString& path, const QByteArray& bytes, QString& error);

} // namespace companion
