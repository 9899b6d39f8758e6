// The frame codec against the protocol's worked examples and its edge cases, byte for byte.
#include "FrameCodec.h"

#include <QTest>

#include <limits>

namespace {

QByteArray hex(const char* text)
{
    return QByteArray::fromHex(QByteArray(text).replace(' ', ""));
}

QString num(double value)
{
    return QString::number(value, 'g', 17);
}

QString rectText(const QRectF& r)
{
    return QStringLiteral("(%1,%2 %3x%4)")
        .arg(num(r.x()), num(r.y()), num(r.width()), num(r.height()));
}

/// The decoded message as text, every field shown exactly, so that one table column can
/// say which alternative a frame decodes to and with what.
QString describe(const codec::Message& message)
{
    return std::visit(
        codec::Overloaded{
            [](const codec::BadChecksum& m) {
                return QStringLiteral("bad checksum %1 carried %2").arg(m.computed).arg(m.carried);
            },
            [](const codec::OtherCode& m) { return QStringLiteral("code %1").arg(m.code); },
            [](const codec::BaudrateAnswer& m) { return QStringLiteral("baud ok=%1").arg(m.ok); },
            [](const codec::ShowTypeSetAnswer& m) {
                return QStringLiteral("show type set ok=%1").arg(m.ok);
            },
            [](const codec::ShowTypeAnswer& m) {
                return QStringLiteral("show type %1").arg(m.type);
            },
            [](const codec::SetAreaAnswer& m) {
                return QStringLiteral("set area %1 type %2 ok=%3")
                    .arg(m.index)
                    .arg(m.type)
                    .arg(m.ok);
            },
            [](const codec::CancelAreaAnswer& m) {
                return QStringLiteral("cancel area %1 ok=%2").arg(m.index).arg(m.ok);
            },
            [](const codec::AreaAnswer& m) {
                QString text = QStringLiteral("areas");
                for (const codec::AreaAnswerRecord& r : m.areas)
                    text += QStringLiteral(" %1%2").arg(r.type).arg(rectText(r.rect));
                return text;
            },
            [](const codec::ShortAreaAnswer& m) {
                return QStringLiteral("short area answer %1").arg(m.size);
            },
            [](const codec::TargetList& m) {
                QString text = QStringLiteral("targets %1:").arg(m.count());
                for (int k = 0; k < m.count(); ++k)
                    text += QStringLiteral(" (%1,%2)").arg(num(m.at(k).x()), num(m.at(k).y()));
                return text;
            },
            [](const codec::AreaOccupancy& m) {
                return QStringLiteral("occupancy %1").arg(int(m.flags));
            },
            [](const codec::CancelAllAnswer& m) {
                return QStringLiteral("cancel all ok=%1").arg(m.ok);
            },
        },
        message);
}

QString describe(const std::optional<codec::Command>& command)
{
    if (!command)
        return QStringLiteral("none");
    return std::visit(
        codec::Overloaded{
            [](const codec::BaudrateCommand& c) { return QStringLiteral("baud %1").arg(c.baud); },
            [](const codec::ShowTypeCommand& c) {
                return QStringLiteral("set show type %1").arg(c.type);
            },
            [](const codec::ShowTypeQuery&) { return QStringLiteral("query show type"); },
            [](const codec::SetAreaCommand& c) {
                return QStringLiteral("set area %1 type %2 %3")
                    .arg(c.index)
                    .arg(c.type)
                    .arg(rectText(c.rect));
            },
            [](const codec::CancelAreaCommand& c) {
                return QStringLiteral("cancel area %1").arg(c.index);
            },
            [](const codec::AreaQuery&) { return QStringLiteral("query areas"); },
            [](const codec::CancelAllCommand&) { return QStringLiteral("cancel all"); },
        },
        *command);
}

} // namespace

class CodecTest : public QObject
{
    Q_OBJECT

private slots:
    void buildsCommandFrames_data();
    void buildsCommandFrames();
    void sizesFramesAtPosition_data();
    void sizesFramesAtPosition();
    void verifiesFrames_data();
    void verifiesFrames();
    void encodesCoordinatesTowardZero_data();
    void encodesCoordinatesTowardZero();
    void areaPayloadUsesRectangleArithmetic_data();
    void areaPayloadUsesRectangleArithmetic();
    void decodesCoordinates_data();
    void decodesCoordinates();
    void decodesResults_data();
    void decodesResults();
    void decodesShowTypeAndAreaAnswers();
    void decodesAreaReadBack();
    void refusesShortAreaAnswer_data();
    void refusesShortAreaAnswer();
    void decodesTargets_data();
    void decodesTargets();
    void decodesTargetAreaFlags_data();
    void decodesTargetAreaFlags();
    void decodesEachMessage_data();
    void decodesEachMessage();
    void targetListMatchesItsPoints();
    void decodesSentCommands_data();
    void decodesSentCommands();
    void rendersHexText();
    void readsHexTextBack_data();
    void readsHexTextBack();
};

void CodecTest::buildsCommandFrames_data()
{
    QTest::addColumn<QByteArray>("frame");
    QTest::addColumn<QByteArray>("expected");

    QTest::newRow("baud rate 256000")
        << codec::buildFrame(codec::SetBaudrate, codec::baudratePayload(256000))
        << hex("FF EE DD 00 04 01 03 E8 00 EC DD EE FF");
    QTest::newRow("baud rate 921600, 24 bits")
        << codec::buildFrame(codec::SetBaudrate, codec::baudratePayload(921600))
        << hex("FF EE DD 00 04 01 0E 10 00 1F DD EE FF");
    QTest::newRow("show type 3") << codec::buildFrame(codec::SetTargetShowType,
                                                      codec::targetShowTypePayload(3))
                                 << hex("FF EE DD 00 02 02 03 05 DD EE FF");
    QTest::newRow("query show type") << codec::buildFrame(codec::QueryTargetShowType, {})
                                     << hex("FF EE DD 00 01 03 03 DD EE FF");
    // Upper-left corner first, so the height is negative; the sum 627 wraps to 0x73.
    QTest::newRow("set area 0")
        << codec::buildFrame(codec::SetArea,
                             codec::setAreaPayload(0, 0, QRectF(-1.5, 4.0, 3.5, -3.0)))
        << hex("FF EE DD 00 0B 04 01 F1 28 F1 0A 14 0A 14 28 00 73 DD EE FF");
    QTest::newRow("cancel area 2")
        << codec::buildFrame(codec::CancelArea, codec::cancelAreaPayload(2))
        << hex("FF EE DD 00 02 05 03 08 DD EE FF");
    QTest::newRow("query areas") << codec::buildFrame(codec::QueryAreas, {})
                                 << hex("FF EE DD 00 01 06 06 DD EE FF");
    QTest::newRow("cancel all areas")
        << codec::buildFrame(codec::CancelAllAreas, {}) << hex("FF EE DD 00 01 0A 0A DD EE FF");
    QTest::newRow("index and type keep their low byte")
        << codec::buildFrame(codec::SetArea, codec::setAreaPayload(0x101, 0x1FF, QRectF()))
        << hex("FF EE DD 00 0B 04 02 00 00 00 00 00 00 00 00 FF 05 DD EE FF");
    QTest::newRow("payload of 256 bytes: length 01 01")
        << codec::buildFrame(0x07, QByteArray(256, '\x01')).left(6) << hex("FF EE DD 01 01 07");
}

void CodecTest::buildsCommandFrames()
{
    QFETCH(QByteArray, frame);
    QFETCH(QByteArray, expected);
    QCOMPARE(frame.toHex(' '), expected.toHex(' '));
}

void CodecTest::sizesFramesAtPosition_data()
{
    QTest::addColumn<QByteArray>("data");
    QTest::addColumn<int>("pos");
    QTest::addColumn<bool>("header");
    QTest::addColumn<int>("size"); // -1: length bytes missing; only read where a header is

    QTest::newRow("query frame") << hex("FF EE DD 00 01 06 06 DD EE FF") << 0 << true << 10;
    QTest::newRow("after garbage") << hex("01 02 03 FF EE DD 00 01 06") << 3 << true << 10;
    QTest::newRow("not at garbage") << hex("01 02 03 FF EE DD 00 01 06") << 0 << false << -1;
    QTest::newRow("length 00 80 is unsigned") << hex("FF EE DD 00 80") << 0 << true << 137;
    QTest::newRow("length 01 00") << hex("FF EE DD 01 00") << 0 << true << 265;
    QTest::newRow("largest length") << hex("FF EE DD FF FF") << 0 << true << 65544;
    QTest::newRow("length 0") << hex("FF EE DD 00 00") << 0 << true << 9;
    QTest::newRow("header only") << hex("00 FF EE DD") << 1 << true << -1;
    QTest::newRow("one length byte") << hex("FF EE DD 00") << 0 << true << -1;
    QTest::newRow("header cut at the end") << hex("00 FF EE") << 1 << false << -1;
    QTest::newRow("position past the end") << hex("FF EE DD 00 01") << 5 << false << -1;
}

void CodecTest::sizesFramesAtPosition()
{
    QFETCH(QByteArray, data);
    QFETCH(int, pos);
    QFETCH(bool, header);
    QFETCH(int, size);
    QCOMPARE(codec::headerAt(data, pos), header);
    if (header)
        QCOMPARE(codec::frameSizeAt(data, pos).value_or(-1), size);
}

void CodecTest::verifiesFrames_data()
{
    QTest::addColumn<QByteArray>("frame");
    QTest::addColumn<bool>("valid");
    QTest::addColumn<int>("code");

    QTest::newRow("baud answer") << hex("FF EE DD 00 02 01 01 02 DD EE FF") << true << 1;
    QTest::newRow("wrong tail accepted") << hex("FF EE DD 00 02 01 01 02 DD EE 00") << true << 1;
    QTest::newRow("bad checksum") << hex("FF EE DD 00 02 01 01 03 DD EE FF") << false << 1;
    QTest::newRow("wrapping sum 0x73")
        << hex("FF EE DD 00 0B 04 01 F1 28 F1 0A 14 0A 14 28 00 73 DD EE FF") << true << 4;
    QTest::newRow("length 0, byte 5 zero") << hex("FF EE DD 00 00 00 DD EE FF") << true << 0;
    QTest::newRow("length 0, byte 5 not zero") << hex("FF EE DD 00 00 01 DD EE FF") << false << 1;
    QTest::newRow("code 0xF0 is signed") << hex("FF EE DD 00 01 F0 F0 DD EE FF") << true << -16;
    QTest::newRow("truncated frame") << hex("FF EE DD 00 05 07 05 14") << false << 7;
}

void CodecTest::verifiesFrames()
{
    QFETCH(QByteArray, frame);
    QFETCH(bool, valid);
    QFETCH(int, code);
    QCOMPARE(codec::verifyFrame(frame), valid);
    QCOMPARE(int(codec::functionCode(frame)), code);
    if (valid)
        QCOMPARE(codec::computeChecksum(frame), codec::carriedChecksum(frame));
}

void CodecTest::encodesCoordinatesTowardZero_data()
{
    QTest::addColumn<double>("metres");
    QTest::addColumn<int>("byte");

    QTest::newRow("-1.55 truncates to -15") << -1.55 << 0xF1;
    QTest::newRow("1.99 truncates to 19") << 1.99 << 0x13;
    QTest::newRow("-0.15 truncates to -1") << -0.15 << 0xFF;
    // Floating-point noise next to an integer is not what was typed: it counts as the integer.
    QTest::newRow("1.2") << 1.2 << 0x0C;
    QTest::newRow("-3.1") << -3.1 << 0xE1;
    QTest::newRow("0.1") << 0.1 << 0x01;
    QTest::newRow("1.2 via right-edge arithmetic (11.999999999999993)")
        << -8.0 + (1.2 - -8.0) << 0x0C;
    QTest::newRow("-3.1 via axis arithmetic (-30.999999999999996)")
        << (-3.1 - (-8.0)) + (-8.0) << 0xE1;
    QTest::newRow("0.1 via height arithmetic (0.9999999999999998)")
        << 0.4 - std::abs(0.1 - 0.4) << 0x01;
    QTest::newRow("5e-7 below 1 unit counts as 1") << 0.09999995 << 0x01;
    QTest::newRow("5e-7 above -1 unit counts as -1") << -0.09999995 << 0xFF;
    QTest::newRow("2e-6 below 1 unit truncates to 0") << 0.0999998 << 0x00;
    QTest::newRow("2e-6 above -1 unit truncates to 0") << -0.0999998 << 0x00;
    QTest::newRow("2e-6 above 12 units truncates to 12") << 1.2000002 << 0x0C;
    QTest::newRow("12.7") << 12.7 << 0x7F;
    QTest::newRow("-12.8") << -12.8 << 0x80;
    QTest::newRow("13.0 keeps the low byte") << 13.0 << 0x82;
    QTest::newRow("-25.6 keeps the low byte") << -25.6 << 0x00;
    QTest::newRow("zero") << 0.0 << 0x00;
    QTest::newRow("beyond 32 bits keeps the low byte") << 300000000.5 << 0x05;
    QTest::newRow("beyond 32 bits, negative") << -300000000.5 << 0xFB;
    // No integer to truncate to: a fixed byte rather than an undefined conversion.
    QTest::newRow("NaN") << std::numeric_limits<double>::quiet_NaN() << 0x00;
    QTest::newRow("+inf") << std::numeric_limits<double>::infinity() << 0x00;
    QTest::newRow("-inf") << -std::numeric_limits<double>::infinity() << 0x00;
}

void CodecTest::encodesCoordinatesTowardZero()
{
    QFETCH(double, metres);
    QFETCH(int, byte);
    QCOMPARE(int(codec::encodeCoordinate(metres)), byte);
}

void CodecTest::areaPayloadUsesRectangleArithmetic_data()
{
    QTest::addColumn<QRectF>("rect");
    QTest::addColumn<QByteArray>("corners"); // payload offsets 1 .. 8

    // Corners built from points the way the window does: QRectF stores x and width, so
    // the right edge comes back as x + width.
    QTest::newRow("lower edge 0.1 under upper 0.4")
        << QRectF(QPointF(0.0, 0.4), QPointF(1.0, 0.1)) << hex("00 04 00 01 0A 01 0A 04");
    QTest::newRow("right edge -3.1 from axis arithmetic")
        << QRectF(QPointF(-8.0, 1.0), QPointF((-3.1 - (-8.0)) + (-8.0), 0.0))
        << hex("B0 0A B0 00 E1 00 E1 0A");
    QTest::newRow("right edge 1.2 from -8")
        << QRectF(QPointF(-8.0, 4.0), QPointF(1.2, 0.1)) << hex("B0 28 B0 01 0C 01 0C 28");
    QTest::newRow("positive height uses its magnitude")
        << QRectF(-1.0, 2.0, 2.0, 1.0) << hex("F6 14 F6 0A 0A 0A 0A 14");
}

void CodecTest::areaPayloadUsesRectangleArithmetic()
{
    QFETCH(QRectF, rect);
    QFETCH(QByteArray, corners);
    const QByteArray payload = codec::setAreaPayload(1, 1, rect);
    QCOMPARE(payload.size(), 10);
    QCOMPARE(int(payload.at(0)), 2);
    QCOMPARE(payload.mid(1, 8).toHex(' '), corners.toHex(' '));
    QCOMPARE(int(payload.at(9)), 1);
}

void CodecTest::decodesCoordinates_data()
{
    QTest::addColumn<int>("byte");
    QTest::addColumn<double>("metres");

    QTest::newRow("0xF4") << 0xF4 << -1.2000000000000002;
    QTest::newRow("0x7F") << 0x7F << 12.700000000000001;
    QTest::newRow("0x80") << 0x80 << -12.8;
    QTest::newRow("3 is multiplied, not divided") << 3 << 0.30000000000000004;
    QTest::newRow("0xFF") << 0xFF << -0.1;
}

void CodecTest::decodesCoordinates()
{
    QFETCH(int, byte);
    QFETCH(double, metres);
    // Exact: the decoded value is the product byte * 0.1, not a value close to it.
    QVERIFY2(codec::decodeCoordinate(std::uint8_t(byte)) == metres,
             qPrintable(QString::number(codec::decodeCoordinate(std::uint8_t(byte)), 'g', 17)));
}

void CodecTest::decodesResults_data()
{
    QTest::addColumn<QByteArray>("frame");
    QTest::addColumn<bool>("ok");

    QTest::newRow("baud answer, result 1") << hex("FF EE DD 00 02 01 01 02 DD EE FF") << true;
    QTest::newRow("result 0") << hex("FF EE DD 00 02 01 00 01 DD EE FF") << false;
    QTest::newRow("result 2") << hex("FF EE DD 00 02 02 02 04 DD EE FF") << false;
    QTest::newRow("cancel all, result 1") << hex("FF EE DD 00 02 0A 01 0B DD EE FF") << true;
    QTest::newRow("result 0xFF") << hex("FF EE DD 00 02 0A FF 09 DD EE FF") << false;
}

void CodecTest::decodesResults()
{
    QFETCH(QByteArray, frame);
    QFETCH(bool, ok);
    QVERIFY(codec::verifyFrame(frame));
    QCOMPARE(codec::decodeResult(frame), ok);
}

void CodecTest::decodesShowTypeAndAreaAnswers()
{
    QCOMPARE(codec::decodeTargetShowType(hex("FF EE DD 00 02 03 02 05 DD EE FF")), 2);
    QCOMPARE(codec::decodeTargetShowType(hex("FF EE DD 00 02 03 FE 01 DD EE FF")), -2);

    const codec::SetAreaAnswer set =
        codec::decodeSetAreaAnswer(hex("FF EE DD 00 04 04 03 01 00 08 DD EE FF"));
    QCOMPARE(set.index, 2);
    QCOMPARE(set.type, 1);
    QCOMPARE(set.ok, false);
    const codec::SetAreaAnswer setSigned =
        codec::decodeSetAreaAnswer(hex("FF EE DD 00 04 04 FF FE 01 02 DD EE FF"));
    QCOMPARE(setSigned.index, -2);
    QCOMPARE(setSigned.type, -2);
    QCOMPARE(setSigned.ok, true);

    const codec::CancelAreaAnswer cancel =
        codec::decodeCancelAreaAnswer(hex("FF EE DD 00 03 05 02 01 08 DD EE FF"));
    QCOMPARE(cancel.index, 1);
    QCOMPARE(cancel.ok, true);
    const codec::CancelAreaAnswer cancelNg =
        codec::decodeCancelAreaAnswer(hex("FF EE DD 00 03 05 02 02 09 DD EE FF"));
    QCOMPARE(cancelNg.ok, false);
}

void CodecTest::decodesAreaReadBack()
{
    // Records: area 0 type 1 (-1.5, 4.0)-(2.0, 1.0); area 1 switched off (type 2);
    // area 2 type 200, to show the type byte is unsigned.
    const QByteArray payload = hex("01 01 F1 28 F1 0A 14 0A 14 28"
                                   "02 02 00 00 00 00 00 00 00 00"
                                   "03 C8 80 7F 80 F4 7F F4 7F 7F");
    const QByteArray frame = codec::buildFrame(codec::QueryAreas, payload);
    QCOMPARE(frame.size(), 40);
    const auto records = codec::decodeAreaAnswer(frame);
    QVERIFY(records.has_value());
    QCOMPARE((*records)[0].type, 1);
    QCOMPARE((*records)[0].rect, QRectF(-1.5, 4.0, 2.0 - -1.5, 1.0 - 4.0));
    QVERIFY((*records)[0].rect.height() < 0);
    QCOMPARE((*records)[1].type, 2);
    QCOMPARE((*records)[1].rect, QRectF(0, 0, 0, 0));
    QCOMPARE((*records)[2].type, 200);
    const QRectF r2 = (*records)[2].rect;
    QVERIFY(r2.x() == -12.8);
    QVERIFY(r2.y() == 12.700000000000001);
    QVERIFY(r2.width() == 12.700000000000001 - -12.8);
    QVERIFY(r2.height() == -1.2000000000000002 - 12.700000000000001);
}

void CodecTest::refusesShortAreaAnswer_data()
{
    QTest::addColumn<int>("frameSize");
    QTest::addColumn<bool>("decoded");

    QTest::newRow("empty payload") << 10 << false;
    QTest::newRow("33 bytes") << 33 << false;
    QTest::newRow("34 bytes") << 34 << true;
}

void CodecTest::refusesShortAreaAnswer()
{
    QFETCH(int, frameSize);
    QFETCH(bool, decoded);
    // An exact-size copy: decoding must stay inside it.
    const QByteArray frame =
        codec::buildFrame(codec::QueryAreas, QByteArray(frameSize - 10, '\x05'));
    QCOMPARE(frame.size(), frameSize);
    QCOMPARE(codec::decodeAreaAnswer(QByteArray(frame.constData(), frame.size())).has_value(),
             decoded);
}

void CodecTest::decodesTargets_data()
{
    QTest::addColumn<QByteArray>("frame");
    QTest::addColumn<QList<QPointF>>("targets");

    QTest::newRow("worked example") << hex("FF EE DD 00 05 07 05 14 F4 22 36 DD EE FF")
                                    << QList<QPointF>{{5 * 0.1, 20 * 0.1}, {-12 * 0.1, 34 * 0.1}};
    QTest::newRow("odd payload drops the last byte")
        << codec::buildFrame(codec::TargetReport, hex("05 14 F4 22 33"))
        << QList<QPointF>{{5 * 0.1, 20 * 0.1}, {-12 * 0.1, 34 * 0.1}};
    QTest::newRow("empty report") << hex("FF EE DD 00 01 07 07 DD EE FF") << QList<QPointF>{};
    QTest::newRow("one byte only")
        << codec::buildFrame(codec::TargetReport, hex("05")) << QList<QPointF>{};
    QTest::newRow("extremes") << codec::buildFrame(codec::TargetReport, hex("80 7F"))
                              << QList<QPointF>{{-128 * 0.1, 127 * 0.1}};
}

void CodecTest::decodesTargets()
{
    QFETCH(QByteArray, frame);
    QFETCH(QList<QPointF>, targets);
    QVERIFY(codec::verifyFrame(frame));
    const QList<QPointF> decoded = codec::decodeTargets(frame);
    QCOMPARE(decoded.size(), targets.size());
    for (int k = 0; k < targets.size(); ++k) {
        QVERIFY(decoded[k].x() == targets[k].x());
        QVERIFY(decoded[k].y() == targets[k].y());
    }

    // Decoding into a list that held a longer or shorter report, and whose points a copy
    // still shares: the list ends up equal to a fresh decoding, the copy untouched.
    for (const int before : {0, 1, 5}) {
        QList<QPointF> reused;
        for (int k = 0; k < before; ++k)
            reused.append(QPointF(k + 100, k + 200));
        const QList<QPointF> kept = reused;
        codec::decodeTargetsInto(frame, reused);
        QCOMPARE(reused, decoded);
        QCOMPARE(kept.size(), before);
        for (int k = 0; k < before; ++k)
            QCOMPARE(kept[k], QPointF(k + 100, k + 200));
    }
}

void CodecTest::decodesTargetAreaFlags_data()
{
    QTest::addColumn<QByteArray>("areas");
    QTest::addColumn<int>("flags");

    QTest::newRow("01 00 01") << hex("01 00 01") << 5;
    QTest::newRow("01 01 00") << hex("01 01 00") << 3;
    QTest::newRow("all") << hex("01 01 01") << 7;
    QTest::newRow("2 counts as none") << hex("02 02 02") << 0;
    QTest::newRow("0xFF counts as none") << hex("FF 01 FF") << 2;
}

void CodecTest::decodesTargetAreaFlags()
{
    QFETCH(QByteArray, areas);
    QFETCH(int, flags);
    QCOMPARE(int(codec::decodeTargetAreaFlags(codec::buildFrame(codec::TargetAreaReport, areas))),
             flags);
}

void CodecTest::decodesEachMessage_data()
{
    QTest::addColumn<QByteArray>("frame");
    QTest::addColumn<QString>("message");

    QTest::newRow("baud answer, result 1")
        << hex("FF EE DD 00 02 01 01 02 DD EE FF") << "baud ok=1";
    QTest::newRow("baud answer, result 2 fails")
        << hex("FF EE DD 00 02 01 02 03 DD EE FF") << "baud ok=0";
    QTest::newRow("wrong tail still decodes")
        << hex("FF EE DD 00 02 01 01 02 00 00 00") << "baud ok=1";
    QTest::newRow("show type set, result 1")
        << hex("FF EE DD 00 02 02 01 03 DD EE FF") << "show type set ok=1";
    QTest::newRow("show type 0xFE is signed")
        << hex("FF EE DD 00 02 03 FE 01 DD EE FF") << "show type -2";
    QTest::newRow("set area 3, type 1, result 0")
        << hex("FF EE DD 00 04 04 03 01 00 08 DD EE FF") << "set area 2 type 1 ok=0";
    // Shorter than its layout: the type and result positions fall on checksum and tail.
    QTest::newRow("set area answer with its number only")
        << hex("FF EE DD 00 02 04 03 07 DD EE FF") << "set area 2 type 7 ok=0";
    QTest::newRow("cancel area 2, result 1")
        << hex("FF EE DD 00 03 05 02 01 08 DD EE FF") << "cancel area 1 ok=1";
    QTest::newRow("area answer, 40 bytes")
        << codec::buildFrame(codec::QueryAreas, hex("01 01 F1 28 F1 0A 14 0A 14 28"
                                                    "02 02 00 00 00 00 00 00 00 00"
                                                    "03 C8 80 7F 80 F4 7F F4 7F 7F"))
        << "areas 1(-1.5,4 3.5x-3) 2(0,0 0x0) 200(-12.800000000000001,12.700000000000001 "
           "25.5x-13.900000000000002)";
    // The last record's corner 3 lies on the last two tail bytes, EE FF.
    QTest::newRow("area answer of 34 bytes reads up to its last byte")
        << codec::buildFrame(codec::QueryAreas, QByteArray(24, '\x01'))
        << "areas 1(0.10000000000000001,0.10000000000000001 0x0) "
           "1(0.10000000000000001,0.10000000000000001 0x0) "
           "1(0.10000000000000001,0.10000000000000001 -1.9000000000000001x-0.20000000000000001)";
    QTest::newRow("area answer of 33 bytes is short")
        << codec::buildFrame(codec::QueryAreas, QByteArray(23, '\x01')) << "short area answer 33";
    QTest::newRow("area answer without payload is short")
        << hex("FF EE DD 00 01 06 06 DD EE FF") << "short area answer 10";
    QTest::newRow("target report, worked example")
        << hex("FF EE DD 00 05 07 05 14 F4 22 36 DD EE FF")
        << "targets 2: (0.5,2) (-1.2000000000000002,3.4000000000000004)";
    QTest::newRow("target report, odd last byte ignored")
        << codec::buildFrame(codec::TargetReport, hex("80 7F 33"))
        << "targets 1: (-12.800000000000001,12.700000000000001)";
    QTest::newRow("empty target report") << hex("FF EE DD 00 01 07 07 DD EE FF") << "targets 0:";
    QTest::newRow("bytes after the frame's end are not targets")
        << hex("FF EE DD 00 03 07 05 14 20 DD EE FF 01 02 03 04") << "targets 1: (0.5,2)";
    QTest::newRow("occupancy 01 00 01")
        << hex("FF EE DD 00 04 08 01 00 01 0A DD EE FF") << "occupancy 5";
    QTest::newRow("occupancy, 2 counts as none")
        << hex("FF EE DD 00 04 08 02 01 02 0D DD EE FF") << "occupancy 2";
    QTest::newRow("cancel all, result 0")
        << hex("FF EE DD 00 02 0A 00 0A DD EE FF") << "cancel all ok=0";
    QTest::newRow("code 9 has no answer") << hex("FF EE DD 00 01 09 09 DD EE FF") << "code 9";
    QTest::newRow("code 0xF0 is signed") << hex("FF EE DD 00 01 F0 F0 DD EE FF") << "code -16";
    QTest::newRow("length 0, byte 5 zero") << hex("FF EE DD 00 00 00 DD EE FF") << "code 0";
    QTest::newRow("bad checksum") << hex("FF EE DD 00 02 01 01 03 DD EE FF")
                                  << "bad checksum 2 carried 3";
    QTest::newRow("length 0, byte 5 not zero")
        << hex("FF EE DD 00 00 01 DD EE FF") << "bad checksum 0 carried 1";
    QTest::newRow("shorter than its length field")
        << hex("FF EE DD 00 05 07 05 14") << "bad checksum 32 carried 0";
}

void CodecTest::decodesEachMessage()
{
    QFETCH(QByteArray, frame);
    QFETCH(QString, message);
    // An exact-size copy: decoding must stay inside it.
    QCOMPARE(describe(codec::decode(QByteArray(frame.constData(), frame.size()))), message);
}

void CodecTest::targetListMatchesItsPoints()
{
    const QByteArray frame = codec::buildFrame(codec::TargetReport, hex("05 14 F4 22 80 7F"));
    const codec::Message message = codec::decode(frame);
    const auto* report = std::get_if<codec::TargetList>(&message);
    QVERIFY(report);
    const QList<QPointF> points = report->points();
    QCOMPARE(points, codec::decodeTargets(frame));
    QCOMPARE(points.size(), report->count());
    for (int k = 0; k < points.size(); ++k)
        QCOMPARE(report->at(k), points.at(k));
    // Into a list that held more points, one of which a copy still shares.
    QList<QPointF> reused{{1, 1}, {2, 2}, {3, 3}, {4, 4}};
    const QList<QPointF> kept = reused;
    report->pointsInto(reused);
    QCOMPARE(reused, points);
    QCOMPARE(kept.size(), 4);
    QCOMPARE(kept.at(3), QPointF(4, 4));
}

void CodecTest::decodesSentCommands_data()
{
    QTest::addColumn<QByteArray>("frame");
    QTest::addColumn<QString>("command");

    QTest::newRow("baud 921600") << codec::buildFrame(codec::SetBaudrate,
                                                      codec::baudratePayload(921600))
                                 << "baud 921600";
    QTest::newRow("show type 3") << codec::buildFrame(codec::SetTargetShowType,
                                                      codec::targetShowTypePayload(3))
                                 << "set show type 3";
    QTest::newRow("show type query") << hex("FF EE DD 00 01 03 03 DD EE FF") << "query show type";
    QTest::newRow("set area, worked example")
        << hex("FF EE DD 00 0B 04 01 F1 28 F1 0A 14 0A 14 28 00 73 DD EE FF")
        << "set area 0 type 0 (-1.5,4 3.5x-3)";
    QTest::newRow("set area number and type are unsigned")
        << codec::buildFrame(codec::SetArea, hex("FF 00 00 00 00 00 00 00 00 C8"))
        << "set area 254 type 200 (0,0 0x0)";
    QTest::newRow("set area with nine payload bytes")
        << codec::buildFrame(codec::SetArea, hex("01 F1 28 F1 0A 14 0A 14 28")) << "none";
    QTest::newRow("cancel area 3")
        << codec::buildFrame(codec::CancelArea, codec::cancelAreaPayload(2)) << "cancel area 2";
    QTest::newRow("cancel area without its number")
        << hex("FF EE DD 00 01 05 05 DD EE FF") << "none";
    QTest::newRow("baud with two bytes")
        << codec::buildFrame(codec::SetBaudrate, hex("03 E8")) << "none";
    QTest::newRow("area query") << hex("FF EE DD 00 01 06 06 DD EE FF") << "query areas";
    QTest::newRow("cancel all") << hex("FF EE DD 00 01 0A 0A DD EE FF") << "cancel all";
    QTest::newRow("a report is no command") << hex("FF EE DD 00 01 07 07 DD EE FF") << "none";
    QTest::newRow("bad checksum") << hex("FF EE DD 00 01 0A 0B DD EE FF") << "none";
}

void CodecTest::decodesSentCommands()
{
    QFETCH(QByteArray, frame);
    QFETCH(QString, command);
    QCOMPARE(describe(codec::decodeCommand(QByteArray(frame.constData(), frame.size()))), command);
}

void CodecTest::rendersHexText()
{
    QCOMPARE(codec::hexText(hex("FF EE DD 00 01 06 06 DD EE FF")),
             QByteArray("FF EE DD 00 01 06 06 DD EE FF "));
    QCOMPARE(codec::hexText(hex("0A")), QByteArray("0A "));
    QCOMPARE(codec::hexText(QByteArray()), QByteArray());
}

void CodecTest::readsHexTextBack_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<bool>("valid");
    QTest::addColumn<QByteArray>("bytes");
    QTest::newRow("as logged") << QByteArray("FF EE DD 00 01 06 06 DD EE FF ") << true
                               << hex("FF EE DD 00 01 06 06 DD EE FF");
    QTest::newRow("lower case, extra blanks") << QByteArray("  ff  0a\t") << true << hex("FF 0A");
    QTest::newRow("empty") << QByteArray() << true << QByteArray();
    QTest::newRow("one digit") << QByteArray("FF E DD") << false << QByteArray();
    QTest::newRow("three digits") << QByteArray("FFE") << false << QByteArray();
    QTest::newRow("not hex") << QByteArray("FF ZZ") << false << QByteArray();
    QTest::newRow("a sign") << QByteArray("+F") << false << QByteArray();
}

void CodecTest::readsHexTextBack()
{
    QFETCH(QByteArray, text);
    QFETCH(bool, valid);
    QFETCH(QByteArray, bytes);
    const std::optional<QByteArray> read = codec::fromHexText(text);
    QCOMPARE(read.has_value(), valid);
    if (valid)
        QCOMPARE(*read, bytes);
}

QTEST_APPLESS_MAIN(CodecTest)
#include "tst_codec.moc"
