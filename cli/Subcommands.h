#pragma once

namespace companion {

struct Context;

/// The subcommands; each returns its exit status (see ExitStatus.h).
int runPorts(Context& c);
int runDoctor(Context& c);
int runAreas(Context& c);
int runSetArea(Context& c);
int runCancelArea(Context& c);
int runCancelAll(Context& c);
int runShowType(Context& c);
int runBaud(Context& c);
int runTargets(Context& c);
int runLog2Csv(Context& c);
int runReport(Context& c);
int runConfig(Context& c);
int runMqtt(Context& c);

} // namespace companion
