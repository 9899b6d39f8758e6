#pragma once

#include "UsageStatus.h"

#include <csignal>

/// Exit statuses of rv7350, each with the one description that the help texts print and
/// the manual page repeats.
namespace exitstatus {

constexpr int kOk = 0;
/// The module answered with a failure result.
constexpr int kRefused = 1;
constexpr int kUsage = cmdline::kUsageStatus;
/// The port cannot be opened, or it was lost.
constexpr int kPortFailed = 3;
/// No answer (or not all that was asked for) within the wait.
constexpr int kSilent = 4;
/// The module took the new baud rate but does not answer at it.
constexpr int kBaudUnconfirmed = 5;
/// A file cannot be read or written, standard output included.
constexpr int kFileFailed = 6;
/// The broker refused the user name or password.
constexpr int kAuthRefused = 7;
/// The broker cannot be reached: unknown host, refused connection or no answer in time.
constexpr int kBrokerUnreachable = 8;
/// The broker's TLS failed: its certificate or host name not trusted, or no common protocol.
constexpr int kTlsFailed = 9;
/// The window of time asked for holds nothing of the input.
constexpr int kEmptyWindow = 10;
/// A run ended by a signal: 128 and the signal's number, as a shell tells a death by it.
constexpr int kHungUp = 128 + SIGHUP;
constexpr int kInterrupted = 128 + SIGINT;
constexpr int kTerminated = 128 + SIGTERM;

struct Description
{
    int status;
    const char* text;
};

/// Every status, in the order the help lists them.
constexpr Description kDescriptions[] = {
    {kOk, "done (doctor: a module answered)"},
    {kRefused, "the module refused (answered with a failure result)"},
    {kUsage, "bad command line"},
    {kPortFailed, "the port cannot be opened, or it was lost"},
    {kSilent, "no answer from the module within the wait"},
    {kBaudUnconfirmed, "the module took the new baud rate but does not answer at it"},
    {kFileFailed, "a file cannot be read or written (standard output too)"},
    {kAuthRefused, "mqtt: the broker refused the user name or password"},
    {kBrokerUnreachable, "mqtt: the broker cannot be reached (unknown host, refused, no answer)"},
    {kTlsFailed, "mqtt: TLS with the broker failed (certificate, host name or protocol)"},
    {kEmptyWindow, "the window of time (--from, --to) holds nothing of the input"},
    {kHungUp, "ended by SIGHUP (the port closed, every line written)"},
    {kInterrupted, "ended by SIGINT (the port closed, every line written)"},
    {kTerminated, "ended by SIGTERM (the port closed, every line written)"},
};

} // namespace exitstatus
