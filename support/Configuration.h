#pragma once

// The tool's configuration file: its name, where it lies, every key with its default and the
// rule that turns its stored text into a value. The window, the companion and its
// subcommands, the logger and the helper programs reach the file only through here, so a new
// key is added here and nowhere else.

#include <QString>

#include <array>
#include <cstdint>
#include <optional>

class QSettings;

namespace config {

/// The file's name. The window and its logger keep it in their current directory.
inline constexpr char kFileName[] = "ZPR_conf.ini";

/// One key of the file: its INI section and its name there.
struct Key
{
    const char* group;
    const char* name;

    /// "group/name", as QSettings addresses the key outside any group.
    QString path() const;
};

/// The language of the window's texts: 0 Chinese, 1 English; any other value loads the
/// Chinese texts. Default 0. Written when the user confirms a change of language.
inline constexpr Key kLanguageIndex{"language", "index"};
/// The port of the last good open, as the window's port box showed it. Default: none.
inline constexpr Key kCommPort{"comm", "port"};
/// The baud rate of that open, as the window's rate box showed it. Default: the module's
/// factory rate. Written together with the port.
inline constexpr Key kCommBaudrate{"comm", "baudrate"};
/// The plot's range as the four corner fields showed it when it was last applied: first and
/// last x, first and last y, in metres. Defaults: the module's default plane.
inline constexpr std::array<Key, 4> kAxisKeys = {{
    {"XYAXIS", "X1"},
    {"XYAXIS", "X2"},
    {"XYAXIS", "Y1"},
    {"XYAXIS", "Y2"},
}};
/// The free space the log leaves on its filesystem, in whole MiB, 0 for no floor. Default:
/// the logger's own floor. Never written by the tool.
inline constexpr Key kLogKeepFreeMib{"log", "keep_free_mib"};

/// Every key, in the order the companion lists them.
inline constexpr std::array<Key, 8> kAllKeys = {{kLanguageIndex, kCommPort, kCommBaudrate,
                                                 kAxisKeys[0], kAxisKeys[1], kAxisKeys[2],
                                                 kAxisKeys[3], kLogKeepFreeMib}};

/// The key whose path ("group/name", as in the file, case as written) is `path`; nothing
/// for any other text.
std::optional<Key> keyAt(const QString& path);

/// The text stored for `key` as it reads back, or nothing when the file holds no such key.
std::optional<QString> storedText(const QSettings& settings, const Key& key);

/// What the window and its logger take from `settings` for `key`, as text: the language
/// index, the port (empty for none), the baud rate as the rate box applies it, an axis
/// limit as the plot reads it (a text that is no number counts as 0), the floor in whole
/// MiB or "default" for the logger's own.
QString effectiveText(const QSettings& settings, const Key& key);

/// `text` checked as a value of `key`, in the form to store it: the language index 0 or 1,
/// a port that is not blank, one of the module's baud rates, a finite axis limit, a whole
/// number of MiB that counts in bytes. Nothing when it breaks its rule, with `why` set to a
/// sentence that names the key.
std::optional<QString> checkedText(const Key& key, const QString& text, QString& why);

/// Stores `text` (as `checkedText` gave it) under `key` in the file at `path`, which need
/// not exist yet (nor its folder): the key's line is replaced, or added at the end of its
/// section, or the section at the end of the file; every other byte of the file stays as it
/// was (a settings object would rewrite it whole, sorted and without its comments). A link
/// is written through. False with `error` set when the file cannot be read or written, or
/// would not read back `text`.
bool storeInFile(const QString& path, const Key& key, const QString& text, QString& error);

/// "./ZPR_conf.ini": the file of the current directory, as the window and its logger open it.
QString localFile();
/// The file inside `folder`.
QString fileIn(const QString& folder);

/// The environment variable that names the window's working folder, and the folder's name
/// below the user's data directory when it names none.
inline constexpr char kHomeVariable[] = "RV7350_HOME";
inline constexpr char kDataFolderName[] = "rv7350-tool";

/// The folder whose file the companion and its subcommands read: the current folder when it
/// holds one (as for a window started there), else the window's working folder as its
/// launcher makes it: $RV7350_HOME, else $XDG_DATA_HOME/rv7350-tool (an absolute
/// XDG_DATA_HOME only), else ~/.local/share/rv7350-tool. The window itself uses its current
/// directory.
QString companionFolder();

/// The stored language index, 0 when none is stored or it is no number.
int languageIndex(const QSettings& settings);
void setLanguageIndex(QSettings& settings, int index);

/// The stored port as it was written; empty when none is stored.
QString port(const QSettings& settings);
/// The stored baud rate as the window's rate box applies it: the factory rate when none is
/// stored; the module's first rate when the stored text is not exactly one of the rates as
/// the box lists them (the box then keeps its first item).
int baudRate(const QSettings& settings);
/// Stores the port and rate of a good open, in this order.
void setComm(QSettings& settings, const QString& port, const QString& baudText);

/// The plot's range as texts, in the order of `kAxisKeys`.
using AxisTexts = std::array<QString, 4>;
/// The four texts, each its default when not stored.
AxisTexts axisTexts(const QSettings& settings);
/// The four texts when all four are stored, else nothing (for a reader that takes the stored
/// range whole or not at all).
std::optional<AxisTexts> storedAxisTexts(const QSettings& settings);
/// Stores the four texts in the order of `kAxisKeys`.
void setAxisTexts(QSettings& settings, const AxisTexts& texts);

/// The log's floor in bytes: the stored whole number of MiB (0 for none). Empty when the key
/// is missing or holds no such number, or one too large to count in bytes.
std::optional<std::uint64_t> keepFreeBytes(const QSettings& settings);

} // namespace config
