#pragma once

// The radar link's lines in the file log, their words and their grammar: built here for the
// link and the companion, and read back here (one line at a time; LogReader reads files and
// folders of them) for log2csv, the session report, the simulator's replay and the benchmark
// scripts.

#include "LogStamp.h"

#include <QByteArray>
#include <QDateTime>
#include <QString>

#include <cstddef>
#include <optional>

namespace linklog {

/// The words that open the link's lines about bytes; each is followed by hex text.
constexpr char kReceivedWord[] = "RecvData:";
constexpr char kSentWord[] = "SendData:";
constexpr char kHeldWord[] = "Last part data:";

/// "serial port:PORT,Buadrate：BAUD, result:OK" (or NG), the text the link logs for an open.
QString openedText(const QString& port, int baud, bool ok);
/// "RecvData:" and the hex text of the bytes of one read.
QByteArray receivedText(const QByteArray& bytes);
QByteArray receivedText(const char* data, int size);
/// "SendData:" and the hex text of one frame written.
QByteArray sentText(const QByteArray& frame);
/// "Last part data:" and the hex text of the bytes held for a frame not complete yet.
QByteArray heldText(const char* data, int size);
/// As `receivedText` and `heldText`, written into `line`, whose storage is reused when it is
/// large enough and not shared.
void receivedTextInto(QByteArray& line, const char* data, int size);
void heldTextInto(QByteArray& line, const char* data, int size);
/// "comm disconnected...": the device went away.
QByteArray disconnectedText();
/// "baudrate error!": the bytes received do not make frames.
QByteArray unreadableText();
/// "start parse one frame.": a frame's header was found.
QByteArray frameStartedText();
/// "comm data size() < msgLen, ready to add next frame.": the frame is not complete yet.
QByteArray frameIncompleteText();
/// "function code:" and the code in signed hexadecimal ("-10" for 0xF0 read as signed).
QByteArray functionCodeText(int code);

// The lines of the answers, for the file log (and the debug output, where it says the
// same).

/// "Radar Baudrate SET OK" (or NG).
QByteArray baudrateSetText(bool ok);
/// "Target show type SET OK." (or NG.).
QByteArray showTypeSetText(bool ok);
/// "target show type：N".
QString showTypeText(int type);
/// "Radar area:N SET OK" (or NG), `number` counted from 1.
QString areaSetText(int number, bool ok);
/// "Radar area:N repeal OK" (or NG), `number` counted from 1.
QString areaCancelText(int number, bool ok);
/// "Area:K Type:T", one record of the area answer, `index` counted from 0.
QString areaText(int index, int type);
/// "targetList size:N".
QByteArray targetCountText(int count);
/// "cancel_all Area OK" (or NG).
QByteArray cancelAllText(bool ok);

/// One stamped line of the log, read back.
struct Line
{
    enum class Kind
    {
        /// "serial port:..., result:OK": the link opened the port and dropped what it held.
        PortOpened,
        /// "serial port:..., result:NG".
        PortOpenFailed,
        /// "RecvData:HEX": the bytes of one read, in `bytes`.
        Received,
        /// "SendData:HEX": the bytes of one frame written, in `bytes`.
        Sent,
        /// "comm disconnected...": the device went away.
        Disconnected,
        /// Any other stamped line (the link's notes, events).
        Other,
    };
    Kind kind = Kind::Other;
    /// Local time of the stamp.
    QDateTime time;
    /// The text after the stamp.
    QByteArray body;
    /// Received: the bytes.
    QByteArray bytes;
    /// PortOpened and PortOpenFailed: the port as passed and the rate.
    QString port;
    int baud = 0;
};

/// One line read in place: what the grammar says of it, pointing into the caller's text.
struct LineView
{
    Line::Kind kind = Line::Kind::Other;
    logstamp::Fields stamp;
    /// The text after the stamp.
    const char* body = nullptr;
    std::size_t bodySize = 0;
    /// Received and Sent: the hex text; PortOpened and PortOpenFailed: the port as passed.
    const char* data = nullptr;
    std::size_t dataSize = 0;
    /// PortOpened and PortOpenFailed: the rate.
    int baud = 0;
};

/// Reads the stamp and the kind of one line (LF removed; a trailing CR is dropped here),
/// copying nothing. False when it has no stamp. The hex text of a data line is not read:
/// appendHexBytes does that.
bool parseView(const char* text, std::size_t size, LineView& view);

/// Appends the bytes of a hex text ("FF EE ", pairs of digits between blanks) to `out`. False,
/// with `out` as it was, when the text is anything else or holds no byte.
bool appendHexBytes(const char* text, std::size_t size, QByteArray& out);

/// The Line of a view, its hex text read. False when that does not read.
bool lineFromView(const LineView& view, Line& line);

/// Reads one line (LF removed; a trailing CR is dropped here). Nothing when it has no stamp
/// or is a "RecvData:" or "SendData:" line whose hex text does not read.
std::optional<Line> parseLine(const char* text, std::size_t size);

} // namespace linklog
