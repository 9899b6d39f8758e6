#include "LinkLog.h"

#include "LogStamp.h"

#include <algorithm>
#include <cstring>
#include <iterator>

namespace linklog {

namespace {

constexpr char kDisconnected[] = "comm disconnected...";
constexpr char kOpened[] = "serial port:";
// The colon after "Buadrate" is the full-width U+FF1A.
constexpr char kBaudMark[] = ",Buadrate\xEF\xBC\x9A";
constexpr char kResultMark[] = ", result:";
constexpr char kOk[] = "OK";
constexpr char kNg[] = "NG";

/// The length of a word, its NUL left out.
template <std::size_t N> constexpr std::size_t length(const char (&)[N])
{
    return N - 1;
}

template <std::size_t N>
bool startsWith(const char* text, std::size_t size, const char (&prefix)[N])
{
    return size >= length(prefix) && std::memcmp(text, prefix, length(prefix)) == 0;
}

/// `prefix` followed by the hex text of `data`, written straight into `line`: the link
/// writes one of these for every read.
void hexLineInto(QByteArray& line, const char* prefix, std::size_t prefixSize, const char* data,
                 int size)
{
    static const char digits[] = "0123456789ABCDEF";
    line.resize(int(prefixSize) + 3 * size);
    char* out = line.data();
    std::memcpy(out, prefix, prefixSize);
    out += prefixSize;
    for (int k = 0; k < size; ++k) {
        const auto b = static_cast<unsigned char>(data[k]);
        *out++ = digits[b >> 4];
        *out++ = digits[b & 0x0F];
        *out++ = ' ';
    }
}

QByteArray hexLine(const char* prefix, std::size_t prefixSize, const char* data, int size)
{
    QByteArray line;
    hexLineInto(line, prefix, prefixSize, data, size);
    return line;
}

QString okOrNg(const QString& text, bool ok)
{
    return text.arg(QLatin1String(ok ? kOk : kNg));
}

QByteArray okOrNg(const char* before, bool ok, const char* after = "")
{
    return QByteArray(before) + (ok ? kOk : kNg) + after;
}

/// Finds `mark` in [text, text + size) from the right.
template <std::size_t N>
const char* findLast(const char* text, std::size_t size, const char (&mark)[N])
{
    const std::size_t n = length(mark);
    for (std::size_t i = size; i >= n; --i)
        if (std::memcmp(text + i - n, mark, n) == 0)
            return text + i - n;
    return nullptr;
}

struct HexTable
{
    signed char value[256];
    HexTable()
    {
        std::fill(std::begin(value), std::end(value), static_cast<signed char>(-1));
        for (int c = '0'; c <= '9'; ++c)
            value[c] = static_cast<signed char>(c - '0');
        for (int c = 'A'; c <= 'F'; ++c)
            value[c] = value[c + 32] = static_cast<signed char>(c - 'A' + 10);
    }
};
const HexTable kHex;

bool isBlank(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

} // namespace

QString openedText(const QString& port, int baud, bool ok)
{
    // One multi-argument call: a port name holding "%2" stays as it is.
    return QStringLiteral("%1%2%3%4%5%6")
        .arg(QLatin1String(kOpened), port, QString::fromUtf8(kBaudMark), QString::number(baud),
             QLatin1String(kResultMark), QLatin1String(ok ? kOk : kNg));
}

QByteArray receivedText(const QByteArray& bytes)
{
    return receivedText(bytes.constData(), bytes.size());
}

QByteArray receivedText(const char* data, int size)
{
    return hexLine(kReceivedWord, length(kReceivedWord), data, size);
}

void receivedTextInto(QByteArray& line, const char* data, int size)
{
    hexLineInto(line, kReceivedWord, length(kReceivedWord), data, size);
}

void heldTextInto(QByteArray& line, const char* data, int size)
{
    hexLineInto(line, kHeldWord, length(kHeldWord), data, size);
}

QByteArray sentText(const QByteArray& frame)
{
    return hexLine(kSentWord, length(kSentWord), frame.constData(), frame.size());
}

QByteArray heldText(const char* data, int size)
{
    return hexLine(kHeldWord, length(kHeldWord), data, size);
}

QByteArray disconnectedText()
{
    return QByteArray(kDisconnected);
}

QByteArray unreadableText()
{
    return QByteArrayLiteral("baudrate error!");
}

QByteArray frameStartedText()
{
    return QByteArrayLiteral("start parse one frame.");
}

QByteArray frameIncompleteText()
{
    return QByteArrayLiteral("comm data size() < msgLen, ready to add next frame.");
}

QByteArray functionCodeText(int code)
{
    // Signed hexadecimal: Qt 5 would print a negative number in base 16 as its 64-bit
    // two's complement.
    QByteArray line("function code:");
    if (code < 0)
        line += '-';
    line += QByteArray::number(code < 0 ? -code : code, 16);
    return line;
}

QByteArray baudrateSetText(bool ok)
{
    return okOrNg("Radar Baudrate SET ", ok);
}

QByteArray showTypeSetText(bool ok)
{
    return okOrNg("Target show type SET ", ok, ".");
}

QString showTypeText(int type)
{
    return QStringLiteral("target show type：") + QString::number(type);
}

QString areaSetText(int number, bool ok)
{
    return okOrNg(QStringLiteral("Radar area:%1 SET %2").arg(number), ok);
}

QString areaCancelText(int number, bool ok)
{
    return okOrNg(QStringLiteral("Radar area:%1 repeal %2").arg(number), ok);
}

QString areaText(int index, int type)
{
    return QStringLiteral("Area:%1 Type:%2").arg(index).arg(type);
}

QByteArray targetCountText(int count)
{
    return QByteArrayLiteral("targetList size:") + QByteArray::number(count);
}

QByteArray cancelAllText(bool ok)
{
    return okOrNg("cancel_all Area ", ok);
}

bool parseView(const char* text, std::size_t size, LineView& view)
{
    if (size > 0 && text[size - 1] == '\r')
        --size;
    std::size_t bodyOffset = 0;
    if (!logstamp::parseFields(text, size, view.stamp, bodyOffset))
        return false;
    const char* body = text + bodyOffset;
    const std::size_t bodySize = size - bodyOffset;
    view.body = body;
    view.bodySize = bodySize;
    view.kind = Line::Kind::Other;
    view.data = nullptr;
    view.dataSize = 0;
    view.baud = 0;
    // Most lines are the link's notes about each frame: the first byte sorts them out.
    switch (bodySize > 0 ? body[0] : '\0') {
    case 'R':
        if (startsWith(body, bodySize, kReceivedWord)) {
            view.kind = Line::Kind::Received;
            view.data = body + length(kReceivedWord);
            view.dataSize = bodySize - length(kReceivedWord);
        }
        break;
    case 'S':
        if (startsWith(body, bodySize, kSentWord)) {
            view.kind = Line::Kind::Sent;
            view.data = body + length(kSentWord);
            view.dataSize = bodySize - length(kSentWord);
        }
        break;
    case 'c':
        if (startsWith(body, bodySize, kDisconnected))
            view.kind = Line::Kind::Disconnected;
        break;
    case 's': {
        if (!startsWith(body, bodySize, kOpened))
            break;
        // The port name may hold commas: the marks are searched from the right.
        const char* result = findLast(body, bodySize, kResultMark);
        if (!result)
            break;
        const char* baudAt = findLast(body, static_cast<std::size_t>(result - body), kBaudMark);
        if (!baudAt || baudAt < body + length(kOpened))
            break;
        const char* verdict = result + length(kResultMark);
        const std::size_t verdictSize = static_cast<std::size_t>(body + bodySize - verdict);
        const bool ok = verdictSize == 2 && startsWith(verdict, verdictSize, kOk);
        const bool ng = verdictSize == 2 && startsWith(verdict, verdictSize, kNg);
        const char* number = baudAt + length(kBaudMark);
        bool baudOk = false;
        const int baud =
            QByteArray::fromRawData(number, static_cast<int>(result - number)).toInt(&baudOk);
        if (baudOk && (ok || ng)) {
            view.kind = ok ? Line::Kind::PortOpened : Line::Kind::PortOpenFailed;
            view.data = body + length(kOpened);
            view.dataSize = static_cast<std::size_t>(baudAt - view.data);
            view.baud = baud;
        }
        break;
    }
    default:
        break;
    }
    return true;
}

bool appendHexBytes(const char* text, std::size_t size, QByteArray& out)
{
    const int before = out.size();
    out.resize(before + static_cast<int>(size / 2 + 1));
    char* to = out.data() + before;
    int n = 0;
    std::size_t i = 0;
    bool ok = true;
    while (i < size) {
        const int hi = kHex.value[static_cast<unsigned char>(text[i])];
        if (hi < 0) {
            if (!isBlank(text[i])) {
                ok = false;
                break;
            }
            ++i;
            continue;
        }
        // Two digits exactly, then a blank or the end.
        const int lo = i + 1 < size ? kHex.value[static_cast<unsigned char>(text[i + 1])] : -1;
        if (lo < 0 || (i + 2 < size && !isBlank(text[i + 2]))) {
            ok = false;
            break;
        }
        to[n++] = static_cast<char>(hi * 16 + lo);
        i += 3;
    }
    ok = ok && n > 0;
    out.resize(ok ? before + n : before);
    return ok;
}

bool lineFromView(const LineView& view, Line& line)
{
    line.kind = view.kind;
    line.time = QDateTime(
        QDate(view.stamp.year, view.stamp.month, view.stamp.day),
        QTime(view.stamp.hour, view.stamp.minute, view.stamp.second, view.stamp.millisecond),
        Qt::LocalTime);
    line.body = QByteArray(view.body, static_cast<int>(view.bodySize));
    line.bytes.clear();
    line.port.clear();
    line.baud = view.baud;
    switch (view.kind) {
    case Line::Kind::Received:
    case Line::Kind::Sent:
        return appendHexBytes(view.data, view.dataSize, line.bytes);
    case Line::Kind::PortOpened:
    case Line::Kind::PortOpenFailed:
        line.port = QString::fromUtf8(view.data, static_cast<int>(view.dataSize));
        return true;
    case Line::Kind::Disconnected:
    case Line::Kind::Other:
        return true;
    }
    return true;
}

std::optional<Line> parseLine(const char* text, std::size_t size)
{
    LineView view;
    Line line;
    if (!parseView(text, size, view) || !lineFromView(view, line))
        return std::nullopt;
    return line;
}

} // namespace linklog
