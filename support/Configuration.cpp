#include "Configuration.h"

#include "ModuleFacts.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QSettings>
#include <QStringList>
#include <QTemporaryDir>

#include <cmath>
#include <limits>

namespace config {

namespace {

constexpr std::uint64_t kMiB = 1024 * 1024;
constexpr int kDefaultLanguageIndex = 0;
constexpr int kLastLanguageIndex = 1;
/// The effective floor when the logger keeps its own.
constexpr char kDefaultFloorText[] = "default";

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

bool operator==(const Key& a, const Key& b)
{
    return a.path() == b.path();
}

/// The index of `key` in `kAxisKeys`, or -1.
int axisIndex(const Key& key)
{
    for (std::size_t i = 0; i < kAxisKeys.size(); ++i)
        if (key == kAxisKeys[i])
            return static_cast<int>(i);
    return -1;
}

/// The stored number of MiB, when it is a whole number that counts in bytes.
std::optional<std::uint64_t> floorMib(const QString& text)
{
    bool ok = false;
    const qulonglong mib = text.trimmed().toULongLong(&ok, 10);
    if (!ok || mib > std::numeric_limits<std::uint64_t>::max() / kMiB)
        return std::nullopt;
    return static_cast<std::uint64_t>(mib);
}

/// "name=value" for `key` as a settings object writes it (its escapes and quotes), so that
/// it reads back as `text`.
std::optional<QByteArray> settingsLine(const Key& key, const QString& text)
{
    const QTemporaryDir dir;
    if (!dir.isValid())
        return std::nullopt;
    const QString path = dir.filePath(QLatin1String(kFileName));
    {
        QSettings settings(path, QSettings::IniFormat);
        store(settings, key, text);
        settings.sync();
        if (settings.status() != QSettings::NoError)
            return std::nullopt;
    }
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    const QByteArray start = QByteArray(key.name) + '=';
    for (const QByteArray& line : file.readAll().split('\n'))
        if (line.startsWith(start))
            return line;
    return std::nullopt;
}

/// Every key that a file of `bytes` holds with its value, read as the window reads its file
/// (from a private copy, which no settings object of this process has seen before).
std::optional<QVariantMap> parsed(const QByteArray& bytes)
{
    const QTemporaryDir dir;
    QFile file(dir.filePath(QLatin1String(kFileName)));
    if (!dir.isValid() || !file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size())
        return std::nullopt;
    file.close();
    const QSettings settings(file.fileName(), QSettings::IniFormat);
    QVariantMap values;
    for (const QString& key : settings.allKeys())
        values.insert(key, settings.value(key));
    return values;
}

/// The name of the key that `line` sets, without blanks; empty for a line that sets none.
QByteArray keyOfLine(const QByteArray& line)
{
    const int equals = line.indexOf('=');
    return equals < 0 ? QByteArray() : line.left(equals).trimmed();
}

/// `bytes` with every line of `key` in its section replaced by `line`, or `line` added after
/// the last line of the section's last block, or the section added at the end.
QByteArray withLine(const QByteArray& bytes, const Key& key, const QByteArray& line)
{
    const QByteArray header = QByteArray("[") + key.group + ']';
    QList<QByteArray> lines = bytes.split('\n');
    // A final newline leaves an empty piece after it; it is no line of its own.
    const bool endsWithNewline = bytes.isEmpty() || bytes.endsWith('\n');
    if (endsWithNewline)
        lines.removeLast();
    bool inSection = false;
    bool replaced = false;
    int lastOfSection = -1;
    for (int i = 0; i < lines.size(); ++i) {
        const QByteArray trimmed = lines.at(i).trimmed();
        if (trimmed.startsWith('[')) {
            inSection = trimmed == header;
            if (inSection)
                lastOfSection = i;
            continue;
        }
        if (!inSection)
            continue;
        if (!trimmed.isEmpty())
            lastOfSection = i;
        if (keyOfLine(trimmed) == key.name) {
            // A line that ended in CR keeps it.
            lines[i] = lines.at(i).endsWith('\r') ? line + '\r' : line;
            replaced = true;
        }
    }
    if (!replaced && lastOfSection >= 0) {
        lines.insert(lastOfSection + 1,
                     lines.at(lastOfSection).endsWith('\r') ? line + '\r' : line);
    } else if (!replaced) {
        if (!lines.isEmpty() && !lines.last().trimmed().isEmpty())
            lines << QByteArray();
        lines << header << line;
    }
    QByteArray result = lines.join('\n');
    if (endsWithNewline || !replaced)
        result += '\n';
    return result;
}

QString rateList()
{
    QStringList rates;
    for (const int rate : facts::kBaudRates)
        rates << QString::number(rate);
    return rates.join(QLatin1Char(' '));
}

} // namespace

QString Key::path() const
{
    return QLatin1String(group) + QLatin1Char('/') + QLatin1String(name);
}

std::optional<Key> keyAt(const QString& path)
{
    for (const Key& key : kAllKeys)
        if (key.path() == path)
            return key;
    return std::nullopt;
}

std::optional<QString> storedText(const QSettings& settings, const Key& key)
{
    if (!settings.contains(key.path()))
        return std::nullopt;
    const QVariant value = stored(settings, key);
    // A text with commas reads back as a list; shown as the file writes one.
    if (value.userType() == QMetaType::QStringList)
        return value.toStringList().join(QStringLiteral(", "));
    return value.toString();
}

QString effectiveText(const QSettings& settings, const Key& key)
{
    if (key == kLanguageIndex)
        return QString::number(languageIndex(settings));
    if (key == kCommPort)
        return port(settings);
    if (key == kCommBaudrate)
        return QString::number(baudRate(settings));
    if (key == kLogKeepFreeMib) {
        const std::optional<std::uint64_t> bytes = keepFreeBytes(settings);
        return bytes ? QString::number(*bytes / kMiB) : QLatin1String(kDefaultFloorText);
    }
    const int axis = axisIndex(key);
    return axis < 0
               ? QString()
               : QString::number(axisTexts(settings)[static_cast<std::size_t>(axis)].toDouble());
}

std::optional<QString> checkedText(const Key& key, const QString& text, QString& why)
{
    const QString value = text.trimmed();
    bool ok = false;
    if (key == kLanguageIndex) {
        const int index = value.toInt(&ok, 10);
        if (ok && index >= kDefaultLanguageIndex && index <= kLastLanguageIndex)
            return QString::number(index);
        why =
            QStringLiteral("%1 must be 0 (Chinese) or 1 (English), not '%2'").arg(key.path(), text);
        return std::nullopt;
    }
    if (key == kCommPort) {
        if (!value.isEmpty())
            return value;
        why = QStringLiteral("%1 must name a port").arg(key.path());
        return std::nullopt;
    }
    if (key == kCommBaudrate) {
        const int rate = value.toInt(&ok, 10);
        if (ok && facts::isBaudRate(rate))
            return QString::number(rate);
        why = QStringLiteral("%1 must be one of the module's rates (%2), not '%3'")
                  .arg(key.path(), rateList(), text);
        return std::nullopt;
    }
    if (key == kLogKeepFreeMib) {
        if (const std::optional<std::uint64_t> mib = floorMib(value))
            return QString::number(*mib);
        why = QStringLiteral("%1 must be a whole number of MiB (0 for no floor), not '%2'")
                  .arg(key.path(), text);
        return std::nullopt;
    }
    const double limit = value.toDouble(&ok);
    if (axisIndex(key) >= 0 && ok && std::isfinite(limit))
        return value;
    why = QStringLiteral("%1 must be a finite number of metres, not '%2'").arg(key.path(), text);
    return std::nullopt;
}

bool storeInFile(const QString& path, const Key& key, const QString& text, QString& error)
{
    const std::optional<QByteArray> line = settingsLine(key, text);
    if (!line) {
        error = QStringLiteral("cannot form the line of %1").arg(key.path());
        return false;
    }
    // The link's target is the file; the link itself stays.
    const QFileInfo info(path);
    const QString target = info.isSymLink() ? info.symLinkTarget() : path;
    QByteArray bytes;
    QFile existing(target);
    if (existing.exists()) {
        if (!existing.open(QIODevice::ReadOnly)) {
            error = QStringLiteral("cannot read %1: %2").arg(path, existing.errorString());
            return false;
        }
        bytes = existing.readAll();
        existing.close();
    } else if (!QDir().mkpath(QFileInfo(target).absolutePath())) {
        error = QStringLiteral("cannot make the folder of %1").arg(path);
        return false;
    }
    const QByteArray edited = withLine(bytes, key, *line);
    // Checked before it is written: an odd file (a key continued over lines) stays as it is.
    std::optional<QVariantMap> expected = parsed(bytes);
    if (expected)
        expected->insert(key.path(), text);
    if (!expected || parsed(edited) != expected) {
        error = QStringLiteral("%1 would not read back as written; it is left as it is").arg(path);
        return false;
    }
    QSaveFile file(target);
    file.setDirectWriteFallback(true);
    if (!file.open(QIODevice::WriteOnly) || file.write(edited) != edited.size() || !file.commit()) {
        error = QStringLiteral("cannot write %1: %2").arg(path, file.errorString());
        return false;
    }
    return true;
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
    const std::optional<std::uint64_t> mib =
        value.isValid() ? floorMib(value.toString()) : std::nullopt;
    if (!mib)
        return std::nullopt;
    return *mib * kMiB;
}

} // namespace config
