#include "Configuration.h"

#include "ModuleFacts.h"

#include <QDir>
#include <QFileInfo>
#include <QSettings>

#include <limits>

namespace config {

namespace {

constexpr std::uint64_t kMiB = 1024 * 1024;
constexpr int kDefaultLanguageIndex = 0;

const std::array<double, 4> kAxisDefaults = {facts::kDefaultXStart, facts::kDefaultXEnd,
                                             facts::kDefaultYStart, facts::kDefaultYEnd};

QVariant stored(const QSettings& settings, const Key& key, const QVariant& fallback = QVariant())
{
    return settings.value(key.path(), fallback);
}

/// Writes inside the key's section, as the file's sections are meant to be entered.
void store(QSettings& settings, const Key& key, const QVariant& value)
{
    settings.beginGroup(QLatin1String(key.group));
    settings.setValue(QLatin1String(key.name), value);
    settings.endGroup();
}

} // namespace

QString Key::path() const
{
    return QLatin1String(group) + QLatin1Char('/') + QLatin1String(name);
}

QString localFile()
{
    return QStringLiteral("./") + QLatin1String(kFileName);
}

QString fileIn(const QString& folder)
{
    return QDir(folder).filePath(QLatin1String(kFileName));
}

QString companionFolder()
{
    if (QFileInfo::exists(QLatin1String(kFileName)))
        return QDir::currentPath();
    const QString home = qEnvironmentVariable(kHomeVariable);
    if (!home.isEmpty())
        return QDir(home).absolutePath();
    const QString dataHome = qEnvironmentVariable("XDG_DATA_HOME");
    // The launcher ignores a relative or empty XDG_DATA_HOME, as the base directory rules
    // ask.
    if (dataHome.startsWith(QLatin1Char('/')))
        return QDir(dataHome).filePath(QLatin1String(kDataFolderName));
    const QString userHome = qEnvironmentVariable("HOME", QDir::homePath());
    return QDir(userHome).filePath(QStringLiteral(".local/share/") +
                                   QLatin1String(kDataFolderName));
}

int languageIndex(const QSettings& settings)
{
    return stored(settings, kLanguageIndex, kDefaultLanguageIndex).toInt();
}

void setLanguageIndex(QSettings& settings, int index)
{
    store(settings, kLanguageIndex, index);
}

QString port(const QSettings& settings)
{
    return stored(settings, kCommPort).toString();
}

int baudRate(const QSettings& settings)
{
    if (!settings.contains(kCommBaudrate.path()))
        return facts::kDefaultBaud;
    const QString text = stored(settings, kCommBaudrate).toString();
    for (const int rate : facts::kBaudRates) {
        if (text == QString::number(rate))
            return rate;
    }
    return facts::kBaudRates.front();
}

void setComm(QSettings& settings, const QString& port, const QString& baudText)
{
    store(settings, kCommPort, port);
    store(settings, kCommBaudrate, baudText);
}

AxisTexts axisTexts(const QSettings& settings)
{
    AxisTexts texts;
    for (std::size_t i = 0; i < kAxisKeys.size(); ++i)
        texts[i] = stored(settings, kAxisKeys[i], QString::number(kAxisDefaults[i])).toString();
    return texts;
}

std::optional<AxisTexts> storedAxisTexts(const QSettings& settings)
{
    AxisTexts texts;
    for (std::size_t i = 0; i < kAxisKeys.size(); ++i) {
        if (!settings.contains(kAxisKeys[i].path()))
            return std::nullopt;
        texts[i] = stored(settings, kAxisKeys[i]).toString();
    }
    return texts;
}

void setAxisTexts(QSettings& settings, const AxisTexts& texts)
{
    for (std::size_t i = 0; i < kAxisKeys.size(); ++i)
        store(settings, kAxisKeys[i], texts[i]);
}

std::optional<std::uint64_t> keepFreeBytes(const QSettings& settings)
{
    const QVariant value = stored(settings, kLogKeepFreeMib);
    bool ok = false;
    const qulonglong mib = value.toString().trimmed().toULongLong(&ok);
    if (!value.isValid() || !ok || mib > std::numeric_limits<std::uint64_t>::max() / kMiB)
        return std::nullopt;
    return static_cast<std::uint64_t>(mib) * kMiB;
}

} // namespace config
