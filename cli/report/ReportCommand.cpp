#include "ReportCommand.h"

#include "Config.h"
#include "Configuration.h"

#include "ExitStatus.h"
#include "LogFeed.h"
#include "OutputFile.h"
#include "ReportPage.h"
#include "ReportPictures.h"
#include "SessionAccumulator.h"

#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QJsonDocument>
#include <QSettings>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <optional>
#include <unistd.h>

namespace {

using namespace exitstatus;

constexpr int kEnglishIndex = 1;
/// Progress shows once reading has taken this long, and changes at most this often.
constexpr qint64 kProgressAfterMs = 1000;
constexpr qint64 kProgressEveryMs = 250;
constexpr qint64 kMiB = 1 << 20;
constexpr qint64 kLongestGapMs = 24LL * 3600 * 1000;

void say(const QString& text)
{
    std::fprintf(stderr, "rv7350: %s\n", text.toUtf8().constData());
}

report::Language configuredLanguage()
{
    const int index = companion::readConfiguration(companion::workingFolder()).languageIndex;
    return index == kEnglishIndex ? report::Language::English : report::Language::Chinese;
}

/// The stored coordinate range of the window, when all four values read and span a plane.
report::Plane configuredPlane()
{
    report::Plane plane;
    const std::optional<config::AxisTexts> texts = config::storedAxisTexts(
        QSettings(config::fileIn(companion::workingFolder()), QSettings::IniFormat));
    if (!texts)
        return plane;
    double v[4];
    for (std::size_t i = 0; i < texts->size(); ++i) {
        bool ok = false;
        v[i] = (*texts)[i].toDouble(&ok);
        // The density grid reaches as far as a coordinate byte does.
        if (!ok || !std::isfinite(v[i]) || std::fabs(v[i]) > 12.8)
            return plane;
    }
    if (!(v[0] < v[1]) || !(v[2] < v[3]))
        return plane;
    return report::Plane{v[0], v[1], v[2], v[3]};
}

/// A line on standard error that updates in place; only on a terminal, and only once the
/// work has taken a while.
class Progress
{
public:
    Progress() : m_on(isatty(2)) { m_clock.start(); }
    ~Progress()
    {
        if (m_shown)
            std::fprintf(stderr, "\r%60s\r", "");
    }
    Progress(const Progress&) = delete;
    Progress& operator=(const Progress&) = delete;

    void at(qint64 done, qint64 total)
    {
        if (!m_on)
            return;
        total = std::max<qint64>(1, total);
        const qint64 now = m_clock.elapsed();
        if (now < kProgressAfterMs || now - m_last < kProgressEveryMs)
            return;
        m_last = now;
        m_shown = true;
        std::fprintf(stderr, "\rrv7350: report: %3d%% (%lld of %lld MiB)", int(done * 100 / total),
                     static_cast<long long>(done / kMiB), static_cast<long long>(total / kMiB));
        std::fflush(stderr);
    }

private:
    bool m_on;
    bool m_shown = false;
    qint64 m_last = 0;
    QElapsedTimer m_clock;
};

/// The window that --from and --to ask for, relative times taken from the inputs' last
/// stamp. Nothing, with `status` set, when a bound does not read or the window is reversed.
std::optional<report::TimeWindow> windowOf(const QStringList& inputs,
                                           const QMap<QString, QString>& values, int& status)
{
    report::TimeWindow window;
    std::optional<report::TimeBound> bounds[2];
    const QString names[2] = {QStringLiteral("from"), QStringLiteral("to")};
    bool relative = false;
    for (int i = 0; i < 2; ++i) {
        if (!values.contains(names[i]))
            continue;
        QString error;
        bounds[i] = report::TimeBound::parse(values.value(names[i]), error);
        if (!bounds[i]) {
            say(QStringLiteral("--%1: %2").arg(names[i], error));
            status = kUsage;
            return std::nullopt;
        }
        relative = relative || bounds[i]->kind == report::TimeBound::Kind::Relative;
    }
    qint64 last = 0;
    if (relative) {
        QString error;
        const std::optional<qint64> stamp = report::lastStamp(inputs, error);
        if (!stamp) {
            say(error);
            status = kFileFailed;
            return std::nullopt;
        }
        last = *stamp;
    }
    const auto resolved = [last](const report::TimeBound& b) {
        return b.kind == report::TimeBound::Kind::Relative ? last + b.msecs : b.msecs;
    };
    if (bounds[0])
        window.from = resolved(*bounds[0]);
    if (bounds[1])
        window.to = resolved(*bounds[1]);
    if (bounds[0] && bounds[1] && window.from >= window.to) {
        say(QStringLiteral("--from (%1) must be before --to (%2)")
                .arg(values.value(names[0]), values.value(names[1])));
        status = kUsage;
        return std::nullopt;
    }
    return window;
}

QString localIso(qint64 msecs)
{
    return report::isoTime(
        report::Moment{msecs, QDateTime::fromMSecsSinceEpoch(msecs).offsetFromUtc()});
}

bool writeFile(const QString& path, const QByteArray& bytes)
{
    QString error;
    if (companion::writeWholeFile(path, bytes, error))
        return true;
    say(error);
    return false;
}

/// Each picture as DIR/NAME.png and DIR/NAME.svg.
bool writePictures(const QString& folder, const report::SessionAccumulator& session,
                   const report::pictures::Options& options)
{
    if (!QDir().mkpath(folder)) {
        say(QStringLiteral("cannot make the folder %1").arg(folder));
        return false;
    }
    const QDir dir(folder);
    for (const report::pictures::Named& p : report::pictures::all(session, options)) {
        if (!writeFile(dir.filePath(p.name + QStringLiteral(".png")),
                       report::chart::png(p.picture)) ||
            !writeFile(dir.filePath(p.name + QStringLiteral(".svg")),
                       report::chart::svg(p.picture, p.title)))
            return false;
    }
    return true;
}

} // namespace

int runReport(const QStringList& inputs, const QMap<QString, QString>& values,
              const QStringList& flags)
{
    const QString output = values.value(QStringLiteral("output"));
    if (output.isEmpty()) {
        say(QStringLiteral("report needs -o FILE.html"));
        return kUsage;
    }
    report::PageOptions options;
    options.inputs = inputs;
    options.tracks = flags.contains(QStringLiteral("tracks"));
    options.plane = configuredPlane();
    options.language = configuredLanguage();
    if (values.contains(QStringLiteral("lang"))) {
        const QString lang = values.value(QStringLiteral("lang"));
        if (lang == QLatin1String("cn")) {
            options.language = report::Language::Chinese;
        } else if (lang == QLatin1String("en")) {
            options.language = report::Language::English;
        } else {
            say(QStringLiteral("--lang must be cn or en, not '%1'").arg(lang));
            return kUsage;
        }
    }
    if (values.contains(QStringLiteral("scale"))) {
        const QString scale = values.value(QStringLiteral("scale"));
        if (scale == QLatin1String("log")) {
            options.scale = report::DensityScale::Log;
        } else if (scale == QLatin1String("linear")) {
            options.scale = report::DensityScale::Linear;
        } else {
            say(QStringLiteral("--scale must be log or linear, not '%1'").arg(scale));
            return kUsage;
        }
    }
    const QString images = values.value(QStringLiteral("images"));
    if (values.contains(QStringLiteral("images")) && images.isEmpty()) {
        say(QStringLiteral("--images needs a folder"));
        return kUsage;
    }
    qint64 gapMs = 0;
    if (values.contains(QStringLiteral("gap"))) {
        bool ok = false;
        gapMs = values.value(QStringLiteral("gap")).toLongLong(&ok, 10);
        if (!ok || gapMs < 1 || gapMs > kLongestGapMs) {
            say(QStringLiteral("--gap must be 1 to %1 ms").arg(kLongestGapMs));
            return kUsage;
        }
    }

    int status = kOk;
    const std::optional<report::TimeWindow> window = windowOf(inputs, values, status);
    if (!window)
        return status;
    options.window = *window;

    report::SessionAccumulator session(gapMs);
    report::LogFeed feed(session);
    feed.setWindow(*window);
    Progress progress;
    feed.progress = [&](qint64 done, qint64 total) { progress.at(done, total); };
    QString error;
    if (!feed.feed(inputs, error)) {
        say(error);
        return kFileFailed;
    }
    options.linesOutsideWindow = feed.linesOutside();
    if (!window->open() && session.empty()) {
        const QString from = values.value(QStringLiteral("from"), QStringLiteral("the start"));
        const QString to = values.value(QStringLiteral("to"), QStringLiteral("the end"));
        say(feed.sawStamps()
                ? QStringLiteral("nothing logged from %1 to %2: the input runs from %3 to %4")
                      .arg(from, to, localIso(feed.seenFirst()), localIso(feed.seenLast()))
                : QStringLiteral("nothing logged from %1 to %2").arg(from, to));
        return kEmptyWindow;
    }
    session.addLogLines(feed.logLines());
    if (feed.sharedFrames() > 0)
        say(QStringLiteral("%1 frames found in more than one input").arg(feed.sharedFrames()));
    session.finish();

    if (!writeFile(output, report::pageHtml(session, options)))
        return kFileFailed;
    if (values.contains(QStringLiteral("json"))) {
        const QByteArray json =
            QJsonDocument(report::summaryJson(session, options)).toJson(QJsonDocument::Indented);
        if (!writeFile(values.value(QStringLiteral("json")), json))
            return kFileFailed;
    }
    if (!images.isEmpty() && !writePictures(images, session, report::pictureOptions(options)))
        return kFileFailed;
    return kOk;
}
