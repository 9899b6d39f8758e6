#include "LogFolder.h"

#include <QDir>

#include <algorithm>
#include <utility>
#include <vector>

namespace logfolder {

namespace {

constexpr char kFilePrefix[] = "logfile_";
constexpr char kFileSuffix[] = ".txt";
constexpr int kDayNameLength = 8;

bool allDigits(const QString& text)
{
    return !text.isEmpty() && std::all_of(text.begin(), text.end(), [](QChar c) {
        return c >= QLatin1Char('0') && c <= QLatin1Char('9');
    });
}

} // namespace

std::string folderPath(const std::string& root)
{
    return root + '/' + kFolderName;
}

std::string dayPath(const std::string& root, std::int32_t date)
{
    return folderPath(root) + '/' + std::to_string(date);
}

std::string filePath(const std::string& dayFolder, std::uint64_t n)
{
    return dayFolder + '/' + kFilePrefix + std::to_string(n) + kFileSuffix;
}

bool isDayName(const QString& name)
{
    return name.size() == kDayNameLength && allDigits(name);
}

std::optional<std::uint64_t> fileNumber(const QString& name)
{
    const QLatin1String prefix(kFilePrefix);
    const QLatin1String suffix(kFileSuffix);
    if (!name.startsWith(prefix) || !name.endsWith(suffix))
        return std::nullopt;
    const QString digits = name.mid(prefix.size(), name.size() - prefix.size() - suffix.size());
    if (!allDigits(digits))
        return std::nullopt;
    // A number too large for 64 bits still names a log file; it sorts first.
    return digits.toULongLong();
}

Listing list(const QString& folder)
{
    const QDir dir(folder);
    Listing listing;
    QStringList days = dir.entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    days.erase(std::remove_if(days.begin(), days.end(),
                              [](const QString& name) { return !isDayName(name); }),
               days.end());
    std::sort(days.begin(), days.end());
    for (const QString& day : days)
        listing.dayFolders << dir.filePath(day);
    std::vector<std::pair<std::uint64_t, QString>> files;
    for (const QString& name : dir.entryList(QDir::Files)) {
        if (const std::optional<std::uint64_t> n = fileNumber(name))
            files.emplace_back(*n, name);
    }
    std::sort(files.begin(), files.end());
    for (const auto& file : files)
        listing.logFiles << dir.filePath(file.second);
    return listing;
}

} // namespace logfolder
