#pragma once

/// Exit statuses of rv7350; the --help texts list them.
namespace exitstatus {

constexpr int kOk = 0;
/// The module answered with a failure result.
constexpr int kRefused = 1;
constexpr int kUsage = 2;
/// The port cannot be opened, or it was lost.
constexpr int kPortFailed = 3;
/// No answer (or not all that was asked for) within the wait.
constexpr int kSilent = 4;
/// The module took the new baud rate but does not answer at it.
constexpr int kBaudUnconfirmed = 5;
/// A file cannot be read or written.
constexpr int kFileFailed = 6;

} // namespace exitstatus
