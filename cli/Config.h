#pragma once

#include <QString>
#include <QStringList>

#include <functional>

namespace companion {

/// What the companion takes from the window's configuration: the port and baud rate the
/// window opened last, and its language.
struct Configuration
{
    /// The folder the configuration was read from (it may not exist yet).
    QString folder;
    /// comm/port; empty when none is stored.
    QString port;
    /// comm/baudrate as the window applies it: 9600 when none is stored, the first of the
    /// module's rates when the stored text is none of them (the window's list then keeps
    /// its first item).
    int baud = 0;
    /// language/index: 1 English, anything else Chinese (0 when none is stored).
    int languageIndex = 0;
};

/// The folder whose ZPR_conf.ini counts: the current folder when it holds one (as for a
/// window started there), else the window's working folder as its launcher makes it:
/// $RV7350_HOME, else $XDG_DATA_HOME/rv7350-tool (an absolute XDG_DATA_HOME only), else
/// ~/.local/share/rv7350-tool.
QString workingFolder();

/// The configuration of `folder` (missing keys, or no file, give the defaults).
Configuration readConfiguration(const QString& folder);

/// The window's names of area types 0 and 1 in language `languageIndex`, as its
/// translation file in `folder` holds them; empty texts when the file lacks them.
QStringList areaTypeNames(const QString& folder, int languageIndex);

/// Runs `work` with `folder` as the current folder, then returns to the one before (for the
/// process-wide objects that take their root from the current folder). False, with
/// nothing run, when `folder` cannot be entered.
bool inFolder(const QString& folder, const std::function<void()>& work);

} // namespace companion
