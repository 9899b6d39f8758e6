// The presence model of `rv7350 mqtt`: what each module message makes it publish, the rate
// of `targets` on a clock the test holds, the module's id, and the JSON it sends.

#include "Presence.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QTest>

#include <cstdint>

Q_DECLARE_METATYPE(codec::Message)

using mqtt::Presence;
using mqtt::Publication;

namespace {

const QDateTime kTime = QDateTime::fromString("2027-01-04T10:00:00.250+01:00", Qt::ISODateWithMs);

mqtt::PresenceOptions options(const QString& id = QStringLiteral("a1b2"))
{
    mqtt::PresenceOptions o;
    o.id = id;
    o.version = QStringLiteral("9.8.7");
    return o;
}

/// Types as an area answer carries them: 'd' detection, 'x' exclusion, '-' switched off.
codec::AreaAnswer areas(const char* types)
{
    codec::AreaAnswer answer;
    for (int k = 0; k < facts::kAreaCount; ++k) {
        answer.areas[k].type = types[k] == 'd' ? 0 : types[k] == 'x' ? 1 : 2;
        answer.areas[k].rect = QRectF(QPointF(-1.0 + k, 3.0), QPointF(0.5 + k, 1.2));
    }
    return answer;
}

QList<Publication> occupancy(Presence& p, char flags)
{
    return p.feed(codec::AreaOccupancy{flags}, kTime, 0);
}

/// The state messages among `list`, as "topic=payload" below the module's prefix.
QStringList states(const QList<Publication>& list)
{
    QStringList out;
    for (const Publication& m : list) {
        if (m.topic.endsWith(QLatin1String("occupied"))) {
            out << QStringLiteral("%1=%2").arg(m.topic.mid(int(strlen("rv7350/a1b2/"))),
                                               QString::fromLatin1(m.payload));
            if (!m.retain || m.qos != 1)
                out << QStringLiteral("NOT RETAINED QOS 1: ") + m.topic;
        }
    }
    return out;
}

const Publication* find(const QList<Publication>& list, const QString& topic)
{
    for (const Publication& m : list)
        if (m.topic == topic)
            return &m;
    return nullptr;
}

QJsonObject parsed(const QByteArray& payload)
{
    QJsonParseError error;
    const QJsonDocument doc = QJsonDocument::fromJson(payload, &error);
    if (error.error != QJsonParseError::NoError || !doc.isObject())
        qWarning() << "not a JSON object:" << payload;
    return doc.object();
}

/// One target report's frame with `pairs` (x, y in tenths of a metre).
QByteArray targetFrame(const QList<std::int8_t>& pairs)
{
    QByteArray payload;
    for (const std::int8_t v : pairs)
        payload.append(char(v));
    return codec::buildFrame(codec::TargetReport, payload);
}

QList<Publication> report(Presence& p, const QByteArray& frame, qint64 nowMs)
{
    return p.feed(codec::decode(frame), kTime, nowMs);
}

} // namespace

class TestPresence : public QObject
{
    Q_OBJECT

private slots:
    void occupancyChanges_data();
    void occupancyChanges();
    void areaNoLongerCounting_data();
    void areaNoLongerCounting();
    void availability();
    void discoveryConfigs();
    void noDiscovery();
    void rateCoalescing_data();
    void rateCoalescing();
    void targetsPayload();
    void areasPayload();
    void ids_data();
    void ids();
};

void TestPresence::occupancyChanges_data()
{
    QTest::addColumn<QString>("types");
    QTest::addColumn<QByteArray>("flags");
    QTest::addColumn<QStringList>("expected");
    QTest::newRow("one area in and out, repeats silent")
        << "d--" << QByteArray("\x00\x00\x01\x01\x01\x00", 6)
        << QStringList{"area/1/occupied=OFF", "occupied=OFF",        "area/1/occupied=ON",
                       "occupied=ON",         "area/1/occupied=OFF", "occupied=OFF"};
    QTest::newRow("exclusion and inactive areas say nothing")
        << "dx-" << QByteArray("\x06\x07\x06\x04", 4)
        << QStringList{"area/1/occupied=OFF", "occupied=OFF",        "area/1/occupied=ON",
                       "occupied=ON",         "area/1/occupied=OFF", "occupied=OFF"};
    QTest::newRow("room across areas")
        << "ddd" << QByteArray("\x01\x03\x02\x06\x00", 5)
        << QStringList{"area/1/occupied=ON", "area/2/occupied=OFF", "area/3/occupied=OFF",
                       "occupied=ON",        "area/2/occupied=ON",  "area/1/occupied=OFF",
                       "area/3/occupied=ON", "area/2/occupied=OFF", "area/3/occupied=OFF",
                       "occupied=OFF"};
    QTest::newRow("only exclusion areas: the room stays empty")
        << "xx-" << QByteArray("\x03\x00", 2) << QStringList{"occupied=OFF"};
}

void TestPresence::occupancyChanges()
{
    QFETCH(QString, types);
    QFETCH(QByteArray, flags);
    QFETCH(QStringList, expected);
    Presence p(options());
    QStringList got = states(p.feed(areas(types.toLatin1().constData()), kTime, 0));
    for (const char f : flags)
        got += states(occupancy(p, f));
    QCOMPARE(got, expected);
}

void TestPresence::areaNoLongerCounting_data()
{
    QTest::addColumn<codec::Message>("change");
    QTest::addColumn<bool>("areasRepublished");
    QTest::newRow("read back switched off") << codec::Message(areas("-d-")) << true;
    QTest::newRow("read back as exclusion") << codec::Message(areas("xd-")) << true;
    QTest::newRow("cancel answer") << codec::Message(codec::CancelAreaAnswer{0, true}) << true;
    QTest::newRow("cancel-all answer") << codec::Message(codec::CancelAllAnswer{true}) << true;
    QTest::newRow("failed cancel changes nothing")
        << codec::Message(codec::CancelAreaAnswer{0, false}) << false;
}

void TestPresence::areaNoLongerCounting()
{
    QFETCH(codec::Message, change);
    QFETCH(bool, areasRepublished);
    Presence p(options());
    const QList<Publication> first = p.feed(areas("dd-"), kTime, 0);
    const Publication* config = find(first, "homeassistant/binary_sensor/a1b2/area1/config");
    QVERIFY(config);
    QVERIFY(!config->payload.isEmpty());
    // An area not active from the start removes any entity an earlier run left.
    const Publication* third = find(first, "homeassistant/binary_sensor/a1b2/area3/config");
    QVERIFY(third);
    QVERIFY(third->payload.isEmpty());
    QVERIFY(third->retain);
    occupancy(p, 1);

    const QList<Publication> after = p.feed(change, kTime, 0);
    const Publication* removed = find(after, "homeassistant/binary_sensor/a1b2/area1/config");
    const Publication* cleared = find(after, "rv7350/a1b2/area/1/occupied");
    QCOMPARE(find(after, "rv7350/a1b2/areas") != nullptr, areasRepublished);
    if (!areasRepublished) {
        QVERIFY(after.isEmpty());
        return;
    }
    QVERIFY(removed);
    QVERIFY(removed->payload.isEmpty());
    QVERIFY(removed->retain);
    QCOMPARE(removed->qos, 1);
    QVERIFY(cleared);
    QVERIFY(cleared->payload.isEmpty());
    QVERIFY(cleared->retain);
    // Area 1 was the room's only occupied area.
    const Publication* room = find(after, "rv7350/a1b2/occupied");
    QVERIFY(room);
    QCOMPARE(room->payload, QByteArray("OFF"));
    // Nothing said twice: a later occupancy of the gone area is not presence.
    QCOMPARE(states(occupancy(p, 1)), QStringList());
    QVERIFY(!find(p.feed(change, kTime, 0), "homeassistant/binary_sensor/a1b2/area1/config"));
}

void TestPresence::availability()
{
    Presence p(options());
    QVERIFY(!find(p.feed(areas("d--"), kTime, 0), p.availabilityTopic()));
    const Publication online{"rv7350/a1b2/availability", "online", 1, true};
    const Publication offline{"rv7350/a1b2/availability", "offline", 1, true};
    QList<Publication> list = occupancy(p, 0);
    QVERIFY(!list.isEmpty());
    QCOMPARE(list.first(), online);
    QVERIFY(!find(report(p, targetFrame({1, 2}), 0), p.availabilityTopic()));
    QCOMPARE(p.offline(), offline);

    QCOMPARE(p.portLost(), QList<Publication>{offline});
    QCOMPARE(p.portLost(), QList<Publication>());
    QVERIFY(p.needsReadBack());
    // The next report after the reopen: online first, then what it says.
    list = report(p, targetFrame({1, 2}), 1000);
    QCOMPARE(list.size(), 2);
    QCOMPARE(list.first(), online);
    QCOMPARE(list.last().topic, QString("rv7350/a1b2/targets"));
    // The retained states stay as they were: after the read-back only changes go out.
    QCOMPARE(states(p.feed(areas("d--"), kTime, 0) + occupancy(p, 0)), QStringList());
    QCOMPARE(states(occupancy(p, 1)), (QStringList{"area/1/occupied=ON", "occupied=ON"}));
}

void TestPresence::discoveryConfigs()
{
    mqtt::PresenceOptions o = options("x_9");
    o.prefix = "home/radar";
    o.discoveryPrefix = "ha";
    Presence p(o);
    const QList<Publication> list = p.feed(areas("d-d"), kTime, 0);
    QStringList configs;
    for (const Publication& m : list) {
        if (!m.topic.endsWith("/config"))
            continue;
        QVERIFY(m.retain);
        QCOMPARE(m.qos, 1);
        if (!m.payload.isEmpty())
            configs << m.topic;
    }
    QCOMPARE(configs, (QStringList{"ha/binary_sensor/x_9/room/config", "ha/sensor/x_9/count/config",
                                   "ha/binary_sensor/x_9/area1/config",
                                   "ha/binary_sensor/x_9/area3/config"}));

    const QJsonObject device{{"identifiers", QJsonArray{"rv7350_x_9"}},
                             {"name", "RV7350 x_9"},
                             {"model", "RV7350"},
                             {"sw_version", "9.8.7"}};
    const QJsonObject area3 = parsed(find(list, "ha/binary_sensor/x_9/area3/config")->payload);
    QCOMPARE(area3, (QJsonObject{{"name", "Area 3"},
                                 {"unique_id", "rv7350_x_9_area3"},
                                 {"state_topic", "home/radar/x_9/area/3/occupied"},
                                 {"device_class", "occupancy"},
                                 {"payload_on", "ON"},
                                 {"payload_off", "OFF"},
                                 {"availability_topic", "home/radar/x_9/availability"},
                                 {"payload_available", "online"},
                                 {"payload_not_available", "offline"},
                                 {"device", device}}));
    const QJsonObject room = parsed(find(list, "ha/binary_sensor/x_9/room/config")->payload);
    QCOMPARE(room.value("state_topic").toString(), QString("home/radar/x_9/occupied"));
    QCOMPARE(room.value("device_class").toString(), QString("occupancy"));
    QCOMPARE(room.value("device").toObject(), device);
    const QJsonObject count = parsed(find(list, "ha/sensor/x_9/count/config")->payload);
    QCOMPARE(count, (QJsonObject{{"name", "Targets"},
                                 {"unique_id", "rv7350_x_9_count"},
                                 {"state_topic", "home/radar/x_9/targets"},
                                 {"state_class", "measurement"},
                                 {"value_template", "{{ value_json.count }}"},
                                 {"availability_topic", "home/radar/x_9/availability"},
                                 {"payload_available", "online"},
                                 {"payload_not_available", "offline"},
                                 {"device", device}}));
    // Once told, a config is not sent again for the same areas.
    for (const Publication& m : p.feed(areas("d-d"), kTime, 0))
        QVERIFY2(!m.topic.endsWith("/config"), qPrintable(m.topic));
}

void TestPresence::noDiscovery()
{
    mqtt::PresenceOptions o = options();
    o.discovery = false;
    Presence p(o);
    QList<Publication> all = p.feed(areas("dd-"), kTime, 0);
    all += occupancy(p, 1);
    all += p.feed(areas("-d-"), kTime, 0);
    for (const Publication& m : all)
        QVERIFY2(!m.topic.startsWith("homeassistant/"), qPrintable(m.topic));
    QVERIFY(find(all, "rv7350/a1b2/areas"));
}

void TestPresence::rateCoalescing_data()
{
    QTest::addColumn<double>("rate");
    // "rN@T": report with N targets at T ms; "tT": the caller's check at T ms.
    QTest::addColumn<QStringList>("events");
    // The count of each `targets` message sent, with the time it went.
    QTest::addColumn<QStringList>("sent");
    QTest::newRow("the first at once, the newest at the slot")
        << 2.0 << QStringList{"r1@0", "r2@100", "r3@300", "t499", "t500", "t900"}
        << QStringList{"1@0", "3@500"};
    QTest::newRow("a report after the slot goes at once")
        << 2.0 << QStringList{"r1@0", "r2@600", "r3@700", "t1099", "t1100"}
        << QStringList{"1@0", "2@600", "3@1100"};
    QTest::newRow("nothing held, nothing sent")
        << 2.0 << QStringList{"r0@0", "t500", "t5000"} << QStringList{"0@0"};
    QTest::newRow("a tenth of a hertz") << 0.1 << QStringList{"r1@0", "r2@5000", "t9999", "t10000"}
                                        << QStringList{"1@0", "2@10000"};
    QTest::newRow("20 Hz: one slot per 50 ms")
        << 20.0 << QStringList{"r1@0", "r2@10", "r3@20", "t49", "r4@50", "t60"}
        << QStringList{"1@0", "4@50"};
}

void TestPresence::rateCoalescing()
{
    QFETCH(double, rate);
    QFETCH(QStringList, events);
    QFETCH(QStringList, sent);
    mqtt::PresenceOptions o = options();
    o.rateHz = rate;
    Presence p(o);
    QStringList got;
    const auto note = [&got](const QList<Publication>& list, qint64 at) {
        for (const Publication& m : list) {
            if (!m.topic.endsWith("/targets"))
                continue;
            QCOMPARE(m.qos, 0);
            QVERIFY(!m.retain);
            got << QStringLiteral("%1@%2").arg(parsed(m.payload).value("count").toInt()).arg(at);
        }
    };
    for (const QString& e : events) {
        if (e.startsWith('r')) {
            const int count = e.mid(1, e.indexOf('@') - 1).toInt();
            const qint64 at = e.mid(e.indexOf('@') + 1).toLongLong();
            QList<std::int8_t> pairs;
            for (int k = 0; k < count; ++k)
                pairs << std::int8_t(k) << std::int8_t(10);
            note(report(p, targetFrame(pairs), at), at);
        } else {
            const qint64 at = e.mid(1).toLongLong();
            note(p.due(at), at);
        }
    }
    QCOMPARE(got, sent);
    QVERIFY(!p.nextDueMs());
}

void TestPresence::targetsPayload()
{
    Presence p(options());
    const QList<Publication> list = report(p, targetFrame({12, 34, -128, 127, 0, -1}), 0);
    const Publication* m = find(list, "rv7350/a1b2/targets");
    QVERIFY(m);
    // The decimal text as the module meant it, without the noise of the 0.1 factor.
    QVERIFY2(m->payload.contains("\"x_m\":1.2,\"y_m\":3.4"), m->payload.constData());
    const QJsonObject o = parsed(m->payload);
    QCOMPARE(QDateTime::fromString(o.value("time").toString(), Qt::ISODateWithMs), kTime);
    QVERIFY(o.value("time").toString().contains(QRegularExpression("[+-]\\d\\d:\\d\\d$")));
    QCOMPARE(o.value("count").toInt(), 3);
    const QJsonArray targets = o.value("targets").toArray();
    QCOMPARE(targets.size(), 3);
    QCOMPARE(targets.at(1).toObject(), (QJsonObject{{"x_m", -12.8}, {"y_m", 12.7}}));
    QCOMPARE(targets.at(2).toObject(), (QJsonObject{{"x_m", 0.0}, {"y_m", -0.1}}));
}

void TestPresence::areasPayload()
{
    Presence p(options());
    const QList<Publication> list = p.feed(areas("dx-"), kTime, 0);
    const Publication* m = find(list, "rv7350/a1b2/areas");
    QVERIFY(m);
    QVERIFY(m->retain);
    QCOMPARE(m->qos, 1);
    const QJsonArray a = parsed(m->payload).value("areas").toArray();
    QCOMPARE(a.size(), 3);
    QCOMPARE(a.at(0).toObject(), (QJsonObject{{"area", 1},
                                              {"status", "active"},
                                              {"type", "detection"},
                                              {"from", QJsonObject{{"x_m", -1.0}, {"y_m", 3.0}}},
                                              {"to", QJsonObject{{"x_m", 0.5}, {"y_m", 1.2}}}}));
    QCOMPARE(a.at(1).toObject().value("type").toString(), QString("exclusion"));
    QCOMPARE(a.at(2).toObject().value("status").toString(), QString("inactive"));
    QVERIFY(a.at(2).toObject().value("type").isNull());
    // The same areas again: retained already, not sent again.
    QVERIFY(!find(p.feed(areas("dx-"), kTime, 0), "rv7350/a1b2/areas"));
    // A set answer changes the type at once and asks for the corners.
    QVERIFY(!p.needsReadBack());
    const QList<Publication> set = p.feed(codec::SetAreaAnswer{2, 0, true}, kTime, 0);
    QVERIFY(p.needsReadBack());
    const Publication* changed = find(set, "rv7350/a1b2/areas");
    QVERIFY(changed);
    QCOMPARE(parsed(changed->payload).value("areas").toArray().at(2).toObject().value("type"),
             QJsonValue("detection"));
    QVERIFY(find(set, "homeassistant/binary_sensor/a1b2/area3/config"));
}

void TestPresence::ids_data()
{
    QTest::addColumn<QString>("serial");
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QString>("override");
    QTest::addColumn<QString>("id");
    QTest::newRow("serial number") << "A10K3X9Z"
                                   << "/dev/ttyUSB0"
                                   << ""
                                   << "a10k3x9z";
    QTest::newRow("serial with odd characters") << "FT 23:R/ü.1"
                                                << "/dev/ttyUSB0"
                                                << ""
                                                << "ft_23_r___1";
    QTest::newRow("no serial: the path below /dev") << ""
                                                    << "/dev/ttyACM1"
                                                    << ""
                                                    << "ttyacm1";
    QTest::newRow("no serial: a pseudo-terminal") << ""
                                                  << "/dev/pts/7"
                                                  << ""
                                                  << "pts_7";
    QTest::newRow("no serial: a link elsewhere") << ""
                                                 << "/tmp/My Radar"
                                                 << ""
                                                 << "_tmp_my_radar";
    QTest::newRow("--id wins") << "A10K3X9Z"
                               << "/dev/ttyUSB0"
                               << "Kitchen.Left"
                               << "kitchen_left";
    QTest::newRow("--id kept as it is allowed") << ""
                                                << "/dev/pts/1"
                                                << "room-2_B"
                                                << "room-2_b";
}

void TestPresence::ids()
{
    QFETCH(QString, serial);
    QFETCH(QString, typed);
    QFETCH(QString, override);
    QFETCH(QString, id);
    diag::PortEntry entry;
    entry.info.serialNumber = serial;
    entry.info.path = typed;
    QCOMPARE(mqtt::moduleId(entry, typed, override), id);
}

QTEST_GUILESS_MAIN(TestPresence)
#include "tst_mqtt_presence.moc"
