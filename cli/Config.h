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
    /// The stored port without blanks around it; empty when none is stored.
    QString port;
    /// The stored baud rate as the window applies it (`config::baudRate`).
    int baud = 0;
    /// The stored language index: 1 English, anything else Chinese (0 when none is stored).
    int languageIndex = 0;
};

/// The folder whose configuration counts (`config::companionFolder`).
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
