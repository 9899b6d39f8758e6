#pragma once

// The names of the log tree: "<root>/log/<YYYYMMDD>/logfile_<n>.txt". The logger chooses
// and rolls over its files by these names; the log reader finds and orders them by the same.

#include <QString>
#include <QStringList>

#include <cstdint>
#include <optional>
#include <string>

namespace logfolder {

/// The folder under the root that holds the day folders.
constexpr char kFolderName[] = "log";
/// How a day folder and a log file are named, for messages and help texts.
constexpr char kDayPattern[] = "YYYYMMDD";
constexpr char kFilePattern[] = "logfile_N.txt";
constexpr char kFileGlob[] = "logfile_*.txt";

/// "<root>/log".
std::string folderPath(const std::string& root);
/// "<root>/log/<date>" for a date written (year * 100 + month) * 100 + day.
std::string dayPath(const std::string& root, std::int32_t date);
/// "<dayFolder>/logfile_<n>.txt".
std::string filePath(const std::string& dayFolder, std::uint64_t n);

/// Whether `name` is that of a day folder: eight digits.
bool isDayName(const QString& name);
/// The n of a file named "logfile_<n>.txt"; nothing for any other name.
std::optional<std::uint64_t> fileNumber(const QString& name);

/// What a folder holds of the log tree, each list in writing order.
struct Listing
{
    /// Its day folders, by date.
    QStringList dayFolders;
    /// Its log files, by n.
    QStringList logFiles;
};

/// The day folders and log files directly inside `folder` (paths joined to it); other
/// entries are left out.
Listing list(const QString& folder);

} // namespace logfolder
