#pragma once

#include "CommandLine.h"
#include "Config.h"
#include "FrameCodec.h"
#include "ModuleFacts.h"
#include "ModuleSession.h"

#include <QList>
#include <QString>

namespace companion {

constexpr int kDefaultBaud = facts::kDefaultBaud;
constexpr int kDefaultAnswerWaitMs = 2000;

/// The baud rates the module offers, slowest first.
const QList<int>& baudRates();

/// What every subcommand is run with: its command line and the settings read from it.
struct Context
{
    cmdline::ParsedLine args;
    int baud = kDefaultBaud;
    int waitMs = kDefaultAnswerWaitMs;
    ModuleSession::LogOptions log;
    /// The window's configuration that the defaults came from.
    Configuration config;
};

/// `text` as a whole number within [low, high].
bool toInt(const QString& text, qint64 low, qint64 high, qint64& value);

/// "X,Y" in metres, both finite.
bool toPoint(const QString& text, double& x, double& y);

/// The baud rates, separated by blanks.
QString rateList();

/// One line for area `k` (from 0) as the module reported it.
QString areaText(int k, const codec::AreaAnswerRecord& record);

/// The line for a show type.
QString showTypeText(int type);

/// Opens the port or explains on standard error why it does not open.
bool openOrExplain(ModuleSession& session, const QString& port, int baud);

/// Tells that `what` got no answer within the wait, or that the port failed meanwhile;
/// returns the status for it.
int silence(const Context& c, const ModuleSession& session, const QString& what);

} // namespace companion
