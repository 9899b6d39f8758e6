// The subcommands that read and change the module's settings: areas, set-area,
// cancel-area, cancel-all, show-type and baud.

#include "Subcommands.h"

#include "CommandContext.h"
#include "Config.h"
#include "ExitStatus.h"
#include "Output.h"

namespace companion {

using namespace exitstatus;

namespace {

constexpr double kMinX = facts::kAreaXMin;
constexpr double kMaxX = facts::kAreaXMax;
constexpr double kMinY = facts::kAreaYMin;
constexpr double kMaxY = facts::kAreaYMax;

bool areaNumber(const Context& c, int at, int& index)
{
    qint64 n = 0;
    if (!toInt(c.args.positionals.value(at), 1, 3, n)) {
        say(QStringLiteral("the area number must be 1, 2 or 3, not '%1'")
                .arg(c.args.positionals.value(at)));
        return false;
    }
    index = static_cast<int>(n) - 1;
    return true;
}

/// The area type that `text` names: 0 or 1, "detection" or "exclusion" in any case, or the
/// window's own name of one in its configured language. Says why not when it names none.
bool areaType(const Context& c, const QString& text, int& type)
{
    const QString word = text.trimmed();
    const QStringList windowNames = areaTypeNames(c.config.folder, c.config.languageIndex);
    const QStringList englishNames = {QStringLiteral("detection"), QStringLiteral("exclusion")};
    for (int t : {facts::AreaDetection, facts::AreaExclusion}) {
        const QString windowName = windowNames.value(t);
        if (word == QString::number(t) ||
            word.compare(englishNames.at(t), Qt::CaseInsensitive) == 0 ||
            (!windowName.isEmpty() && word.compare(windowName, Qt::CaseInsensitive) == 0)) {
            type = t;
            return true;
        }
    }
    QString also;
    if (!windowNames.value(0).isEmpty() && !windowNames.value(1).isEmpty())
        also = QStringLiteral(", or the window's '%1' or '%2'")
                   .arg(windowNames.at(0), windowNames.at(1));
    say(QStringLiteral("--type must be 0 or 1, detection or exclusion%1, not '%2'")
            .arg(also, text));
    return false;
}

/// Whether the module answers the area query on the open session within the wait.
bool answersAreaQuery(ModuleSession& session, int waitMs)
{
    session.send(codec::QueryAreas, QByteArray());
    return session.waitFor<codec::AreaAnswer>(waitMs).has_value();
}

} // namespace

int runAreas(Context& c)
{
    ModuleSession session(c.log);
    if (!openOrExplain(session, c.args.positionals.at(0), c.baud))
        return kPortFailed;
    session.send(codec::QueryAreas, QByteArray());
    const std::optional<codec::AreaAnswer> answer = session.waitFor<codec::AreaAnswer>(c.waitMs);
    if (!answer)
        return silence(c, session, QStringLiteral("the area query"));
    QString text;
    for (int k = 0; k < int(answer->areas.size()); ++k)
        text += areaText(k, answer->areas[std::size_t(k)]) + QLatin1Char('\n');
    out(text);
    return kOk;
}

int runSetArea(Context& c)
{
    int index = 0;
    if (!areaNumber(c, 1, index))
        return kUsage;
    int type = facts::AreaDetection;
    if (c.args.has(QStringLiteral("type")) &&
        !areaType(c, c.args.value(QStringLiteral("type")), type))
        return kUsage;
    double x1 = 0, y1 = 0, x2 = 0, y2 = 0;
    if (!c.args.has(QStringLiteral("from")) || !c.args.has(QStringLiteral("to"))) {
        say(QStringLiteral("set-area needs --from X,Y and --to X,Y"));
        return kUsage;
    }
    if (!toPoint(c.args.value(QStringLiteral("from")), x1, y1) ||
        !toPoint(c.args.value(QStringLiteral("to")), x2, y2)) {
        say(QStringLiteral("a corner is written X,Y in metres, e.g. --from -1.5,4 --to 2,1"));
        return kUsage;
    }
    for (double x : {x1, x2})
        if (!(x >= kMinX && x <= kMaxX)) {
            say(QStringLiteral("x must lie within %1 to %2 m").arg(kMinX).arg(kMaxX));
            return kUsage;
        }
    for (double y : {y1, y2})
        if (!(y >= kMinY && y <= kMaxY)) {
            say(QStringLiteral("y must lie within %1 to %2 m").arg(kMinY).arg(kMaxY));
            return kUsage;
        }
    // Either pair of opposite corners gives the same area: upper-left, then lower-right.
    const QRectF rect(QPointF(std::min(x1, x2), std::max(y1, y2)),
                      QPointF(std::max(x1, x2), std::min(y1, y2)));
    ModuleSession session(c.log);
    if (!openOrExplain(session, c.args.positionals.at(0), c.baud))
        return kPortFailed;
    session.send(codec::SetArea, codec::setAreaPayload(index, type, rect));
    const std::optional<codec::SetAreaAnswer> answer = session.waitFor<codec::SetAreaAnswer>(
        c.waitMs, [index](const codec::SetAreaAnswer& a) { return a.index == index; });
    if (!answer)
        return silence(c, session, QStringLiteral("the set-area command"));
    if (!answer->ok) {
        say(QStringLiteral("the module refused to set area %1").arg(index + 1));
        return kRefused;
    }
    out(QStringLiteral("area %1 set: type %2, from %3,%4 to %5,%6\n")
            .arg(index + 1)
            .arg(type)
            .arg(rect.x(), 0, 'f', 1)
            .arg(rect.y(), 0, 'f', 1)
            .arg(rect.x() + rect.width(), 0, 'f', 1)
            .arg(rect.y() + rect.height(), 0, 'f', 1));
    return kOk;
}

int runCancelArea(Context& c)
{
    int index = 0;
    if (!areaNumber(c, 1, index))
        return kUsage;
    ModuleSession session(c.log);
    if (!openOrExplain(session, c.args.positionals.at(0), c.baud))
        return kPortFailed;
    session.send(codec::CancelArea, codec::cancelAreaPayload(index));
    const std::optional<codec::CancelAreaAnswer> answer = session.waitFor<codec::CancelAreaAnswer>(
        c.waitMs, [index](const codec::CancelAreaAnswer& a) { return a.index == index; });
    if (!answer)
        return silence(c, session, QStringLiteral("the cancel-area command"));
    if (!answer->ok) {
        say(QStringLiteral("the module refused to cancel area %1").arg(index + 1));
        return kRefused;
    }
    out(QStringLiteral("area %1 cancelled\n").arg(index + 1));
    return kOk;
}

int runCancelAll(Context& c)
{
    ModuleSession session(c.log);
    if (!openOrExplain(session, c.args.positionals.at(0), c.baud))
        return kPortFailed;
    session.send(codec::CancelAllAreas, QByteArray());
    const auto answer = session.waitFor<codec::CancelAllAnswer>(c.waitMs);
    if (!answer)
        return silence(c, session, QStringLiteral("the cancel-all command"));
    if (!answer->ok) {
        say(QStringLiteral("the module refused to cancel its areas"));
        return kRefused;
    }
    out(QStringLiteral("all areas cancelled\n"));
    return kOk;
}

int runShowType(Context& c)
{
    qint64 type = 0;
    const bool setting = c.args.positionals.size() > 1;
    if (setting && !toInt(c.args.positionals.at(1), 1, 3, type)) {
        say(QStringLiteral("the show type must be 1, 2 or 3, not '%1'")
                .arg(c.args.positionals.at(1)));
        return kUsage;
    }
    ModuleSession session(c.log);
    if (!openOrExplain(session, c.args.positionals.at(0), c.baud))
        return kPortFailed;
    if (!setting) {
        session.send(codec::QueryTargetShowType, QByteArray());
        const auto answer = session.waitFor<codec::ShowTypeAnswer>(c.waitMs);
        if (!answer)
            return silence(c, session, QStringLiteral("the show-type query"));
        out(showTypeText(answer->type) + QLatin1Char('\n'));
        return kOk;
    }
    session.send(codec::SetTargetShowType, codec::targetShowTypePayload(static_cast<int>(type)));
    const auto answer = session.waitFor<codec::ShowTypeSetAnswer>(c.waitMs);
    if (!answer)
        return silence(c, session, QStringLiteral("the set-show-type command"));
    if (!answer->ok) {
        say(QStringLiteral("the module refused show type %1").arg(type));
        return kRefused;
    }
    out(type == facts::ShowUnnamed
            ? QStringLiteral("show type set to 3 (neither of the window's two modes)\n")
            : QStringLiteral("show type set to %1\n").arg(type));
    return kOk;
}

int runBaud(Context& c)
{
    qint64 rate = 0;
    if (!toInt(c.args.positionals.value(1), 1, 0xFFFFFF, rate) ||
        !baudRates().contains(static_cast<int>(rate))) {
        say(QStringLiteral("the new rate must be one of %1").arg(rateList()));
        return kUsage;
    }
    const QString port = c.args.positionals.at(0);
    const int oldRate = c.baud;
    const int newRate = static_cast<int>(rate);
    ModuleSession session(c.log);
    if (!openOrExplain(session, port, oldRate))
        return kPortFailed;
    session.send(codec::SetBaudrate, codec::baudratePayload(newRate));
    const auto answer = session.waitFor<codec::BaudrateAnswer>(c.waitMs);
    if (!answer)
        return silence(c, session, QStringLiteral("the baud-rate command"));
    if (!answer->ok) {
        say(QStringLiteral("the module refused %1 Bd; it stays at %2 Bd")
                .arg(newRate)
                .arg(oldRate));
        return kRefused;
    }
    // The module switches once its answer is out; the port follows, as the window does.
    session.close();
    if (!openOrExplain(session, port, newRate))
        return kPortFailed;
    if (answersAreaQuery(session, c.waitMs)) {
        out(QStringLiteral("module now at %1 Bd (was %2 Bd)\n").arg(newRate).arg(oldRate));
        return kOk;
    }
    session.close();
    if (openOrExplain(session, port, oldRate) && answersAreaQuery(session, c.waitMs)) {
        say(QStringLiteral("the module accepted %1 Bd but answers only at %2 Bd: it is at %2 Bd "
                           "now")
                .arg(newRate)
                .arg(oldRate));
        return kBaudUnconfirmed;
    }
    say(QStringLiteral("the module accepted %1 Bd but answers neither at %1 nor at %2 Bd; find "
                       "it with 'rv7350 doctor %3'")
            .arg(newRate)
            .arg(oldRate)
            .arg(port));
    return kBaudUnconfirmed;
}

} // namespace companion
