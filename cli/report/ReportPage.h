#pragma once

#include "ReportPictures.h"
#include "ReportTexts.h"
#include "SessionAccumulator.h"
#include "TimeWindow.h"

#include <QByteArray>
#include <QJsonObject>
#include <QStringList>

namespace report {

/// How a page is written.
struct PageOptions
{
    Language language = Language::Chinese;
    Plane plane;
    bool tracks = false;
    DensityScale scale = DensityScale::Linear;
    /// The inputs as the user named them.
    QStringList inputs;
    /// The window of time the input was cut to, and the lines it left out.
    TimeWindow window;
    qint64 linesOutsideWindow = 0;
};

/// How the page's pictures are drawn, also when each is written as its own file.
pictures::Options pictureOptions(const PageOptions& options);

/// The session's figures as JSON: the same that the page shows. Times are ISO 8601 with their
/// offset, lengths in milliseconds.
QJsonObject summaryJson(const SessionAccumulator& session, const PageOptions& options);

/// One self-contained HTML page: pictures inline, no script to run, no request to make; the
/// summary JSON embedded in a <script type="application/json" id="summary"> block.
QByteArray pageHtml(const SessionAccumulator& session, const PageOptions& options);

/// "yyyy-MM-ddTHH:mm:ss.zzz+hh:mm" for `moment` in its own offset.
QString isoTime(const Moment& moment);

} // namespace report
