#pragma once

// rv7350 doctor: the checks of each port, then the search for the module's baud rate.

#include "FrameCodec.h"
#include "ModuleSession.h"
#include "PortDiagnosis.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <functional>

/// What the doctor says about one port from its diagnosis alone, before any probe.
struct DoctorFindings
{
    /// The lines printed for the port (its path first).
    QString text;
    /// The port is worth probing: nothing found keeps it from opening.
    bool probe = false;
    /// The exit status when it is not probed (see ExitStatus.h).
    int status = 0;
    /// The "next:" advice when it is not probed; also the notes' advice after a silent probe.
    QString nextStep;
};

/// The doctor's findings for `d`: working ports are probed (others that have them open
/// without exclusion are notes); every other verdict ends with its reason and fix and a
/// status (2 for an empty path, 3 otherwise).
DoctorFindings doctorFindings(const diag::Diagnosis& d);

/// One doctor run.
struct DoctorRequest
{
    /// The ports to check; empty means every listed port.
    QStringList ports;
    /// The baud rates to try, in order (the given or configured one first).
    QList<int> rates;
    /// The wait at each rate before the time the answer takes on the line.
    int waitMs = 0;
    /// The longest wait for the show-type answer.
    int answerWaitMs = 0;
    ModuleSession::LogOptions log;
    /// The line for area `k` (from 0) of an area answer.
    std::function<QString(int, const codec::AreaAnswerRecord&)> areaText;
    /// The line for a target show type.
    std::function<QString(int)> showTypeText;
    /// Writes to standard output.
    std::function<void(const QString&)> print;
};

/// Checks and probes every port of `request`; returns the exit status: 0 when a module
/// answered, 4 when a port was probed and none answered, else the first port's status.
int runDoctor(const DoctorRequest& request);
