#pragma once

#include "ModuleFacts.h"
#include "OptionTable.h"

#include <QString>
#include <QStringList>

#include <cstdint>

/// Everything the simulator can be told on its command line.
struct SimOptions
{
    /// Symlink made to the slave device; empty for none.
    QString linkPath;
    /// The module's baud rate at start.
    int baud = facts::kDefaultBaud;
    /// The module's target show type at start.
    int showType = facts::ShowTargetsAndAreas;
    /// Target reports per second; 0 sends none.
    double reportRate = 10.0;
    /// Targets in each report.
    int targets = 3;
    /// Seed of the target paths and of the garbage bytes.
    std::uint32_t seed = 1;
    /// Answer every command with result 0 and change nothing.
    bool refuse = false;
    /// Junk bytes sent before every frame.
    int garbageBytes = 0;
    /// Every n-th frame sent carries a wrong checksum; 0 for none.
    int badChecksumEvery = 0;
    /// Largest piece a burst is written in; 0 writes each burst whole.
    int chunkSize = 0;
    /// Pause between the pieces of a chunked burst.
    int chunkGapMs = 5;
    /// Close the device this long after the tool first opened it; -1 never.
    int hangupAfterMs = -1;
    /// Log file whose received bytes are sent again instead of live reports.
    QString replayFile;
    /// Replay pace: 2 plays twice as fast as recorded.
    double replaySpeed = 1.0;
    /// Report traffic and events on standard error.
    bool verbose = false;
};

/// Parses the arguments that follow the program name. On `Error`, `message` says which
/// argument is wrong and why.
ParseOutcome parseOptions(const QStringList& arguments, SimOptions& options, QString& message);

/// The usage text printed by --help; it names every option that `parseOptions` accepts.
QString usageText();

/// The long names ("--baud", ...) of every option, in the order of the usage text.
QStringList optionNames();

/// The baud rates the module accepts, at start and through the 0x01 command.
const QList<int>& supportedBaudRates();
