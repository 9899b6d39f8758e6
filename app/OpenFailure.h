#pragma once

#include "PortDiagnosis.h"

#include <QString>

/// Why a port did not open and what to do about it, in the window's language.
struct OpenFailure
{
    QString reason;
    QString fix;
};

/// The translated reason and fix for the diagnosis `d` of `port` (an empty port: none is
/// chosen). A verdict without a text of its own, such as one added to the diagnosis
/// later, still gets a translated text: the port refused to open, run the full check.
/// A permission verdict reads the device's owner and mode and the user again.
OpenFailure describeOpenFailure(const QString& port, const diag::Diagnosis& d);

/// The failed-open message for `port` with `failure`'s reason and fix; without a port, a
/// wording that names none.
QString openFailureMessage(const QString& port, const OpenFailure& failure);
