#pragma once

#include "LogQueue.h"

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <string>

/// The log's files: each line goes to the first file of its day,
/// "<root>/log/<YYYYMMDD>/logfile_<n>.txt", that is missing or below the size limit when
/// the line starts. Remembers the file it appends to and its size, and re-examines the day
/// folder only when it or the file changed from outside. Not locked: its owner serialises
/// the calls.
class LogFiles
{
public:
    /// `root`: the folder that holds `log/`. `sizeLimit`: a file at or above this size
    /// receives no further lines.
    LogFiles(std::string root, std::uint64_t sizeLimit);

    /// Makes the current file the one the next line of `date` goes to, creating the day
    /// folder when it is missing. `recheck`: look at the day folder even when it is the
    /// remembered day.
    void select(std::int32_t date, bool recheck);
    /// Forgets the current file: the next `select` examines the day folder again.
    void invalidate() { m_current.valid = false; }
    /// Moves on to the first file after the current one that is missing or below the limit.
    void rollOver();

    /// The current file's size as it was left, and whether it reached the limit.
    std::uint64_t size() const { return m_current.size; }
    bool full() const { return m_current.size >= m_sizeLimit; }
    std::uint64_t sizeLimit() const { return m_sizeLimit; }

    /// Appends whole lines to the current file in one open, write and close; returns how
    /// many of them are there (a cut line is taken back). `bytes`/`size`: the lines; `ends`:
    /// their `count` ends in their store, whose bytes start at offset `base`. `checkFile`:
    /// first make sure that the file is still the remembered one (else nothing is written
    /// and `changed` is set).
    std::size_t append(const char* bytes, std::size_t size, const LogLineEnd* ends,
                       std::size_t count, std::size_t base, bool checkFile, bool& changed);

private:
    /// What is known of the file appended to.
    struct Current
    {
        bool valid = false;
        std::int32_t date = 0;
        std::string dayDir;
        std::uint64_t index = 0;
        std::string path;
        /// The file's size as it was left, and whether it exists.
        std::uint64_t size = 0;
        bool exists = false;
        ino_t inode = 0;
        /// The day folder as last seen: another program that adds or removes a file of the
        /// day changes its modification time.
        dev_t dirDevice = 0;
        ino_t dirInode = 0;
        std::int64_t dirMtimeNs = 0;
        /// The modification time was too recent to tell a later change within the same
        /// clock tick: the folder is examined again next time.
        bool dirRacy = true;
    };

    /// From file `first` on, the first of the day's files that is missing or below the limit.
    void chooseFrom(std::uint64_t first);
    /// Whether the day folder is unchanged since it was last seen; remembers it as it is.
    bool statDayDir();

    const std::string m_root;
    const std::uint64_t m_sizeLimit;
    Current m_current;
};
