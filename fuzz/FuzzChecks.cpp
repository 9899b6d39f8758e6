#include "FuzzChecks.h"

#include "FrameAssembler.h"
#include "FrameCodec.h"

#include <algorithm>
#include <optional>
#include <sstream>
#include <vector>

namespace fuzzcheck {

namespace {

using Bytes = std::vector<std::uint8_t>;

// --- An independent reading of the frame format ---------------------------------------

bool ownHeaderAt(const Bytes& d, std::size_t i)
{
    return i + 2 < d.size() && d[i] == 0xFF && d[i + 1] == 0xEE && d[i + 2] == 0xDD;
}

/// 256 * len_hi + len_lo + 9, once both length bytes are there.
std::optional<std::size_t> ownSizeAt(const Bytes& d, std::size_t i)
{
    if (i + 4 >= d.size())
        return std::nullopt;
    return 256u * d[i + 3] + d[i + 4] + 9u;
}

std::uint8_t at(const Bytes& f, std::size_t i)
{
    return i < f.size() ? f[i] : 0;
}

unsigned ownLength(const Bytes& f)
{
    return 256u * at(f, 3) + at(f, 4);
}

std::uint8_t ownSum(const Bytes& f)
{
    std::uint8_t s = 0;
    const std::size_t end = std::min<std::size_t>(5 + ownLength(f), f.size());
    for (std::size_t k = 5; k < end; ++k)
        s = std::uint8_t(s + f[k]);
    return s;
}

double ownCoordinate(std::uint8_t b)
{
    return std::int8_t(b) * 0.1;
}

QByteArray toQt(const Bytes& b)
{
    return QByteArray(reinterpret_cast<const char*>(b.data()), int(b.size()));
}

Bytes fromQt(const QByteArray& b)
{
    return Bytes(b.constBegin(), b.constEnd());
}

class Failures
{
public:
    void check(bool ok, const char* what, std::size_t where)
    {
        if (!ok && m_text.empty()) {
            std::ostringstream s;
            s << what << " (at " << where << ")";
            m_text = s.str();
        }
    }
    const std::string& text() const { return m_text; }

private:
    std::string m_text;
};

void checkOneFrame(const Bytes& f, std::size_t where, Failures& fail)
{
    const QByteArray q = toQt(f);
    const unsigned length = ownLength(f);
    const bool complete = f.size() >= 5 && f.size() >= length + 9u;

    fail.check(codec::verifyFrame(q) == (complete && ownSum(f) == at(f, 5 + length)), "verifyFrame",
               where);
    if (complete) {
        fail.check(codec::computeChecksum(q) == ownSum(f), "computeChecksum", where);
        fail.check(codec::carriedChecksum(q) == at(f, 5 + length), "carriedChecksum", where);
    }
    fail.check(codec::functionCode(q) == std::int8_t(at(f, 5)), "functionCode", where);
    fail.check(codec::decodeResult(q) == (at(f, 6) == 1), "decodeResult", where);
    fail.check(codec::decodeTargetShowType(q) == std::int8_t(at(f, 6)), "decodeTargetShowType",
               where);
    const codec::SetAreaAnswer set = codec::decodeSetAreaAnswer(q);
    fail.check(set.index == std::int8_t(at(f, 6)) - 1 && set.type == std::int8_t(at(f, 7)) &&
                   set.ok == (at(f, 8) == 1),
               "decodeSetAreaAnswer", where);
    const codec::CancelAreaAnswer cancel = codec::decodeCancelAreaAnswer(q);
    fail.check(cancel.index == std::int8_t(at(f, 6)) - 1 && cancel.ok == (at(f, 7) == 1),
               "decodeCancelAreaAnswer", where);
    const int flags = (at(f, 6) == 1) | (at(f, 7) == 1) << 1 | (at(f, 8) == 1) << 2;
    fail.check(codec::decodeTargetAreaFlags(q) == char(flags), "decodeTargetAreaFlags", where);

    const auto areas = codec::decodeAreaAnswer(q);
    fail.check(areas.has_value() == (f.size() >= 34), "decodeAreaAnswer size", where);
    if (areas) {
        for (std::size_t k = 0; k < 3; ++k) {
            const std::size_t base = 6 + 10 * k;
            const double x1 = ownCoordinate(f[base + 2]), y1 = ownCoordinate(f[base + 3]);
            const double x3 = ownCoordinate(f[base + 6]), y3 = ownCoordinate(f[base + 7]);
            const codec::AreaAnswerRecord& r = (*areas)[k];
            fail.check(r.type == f[base + 1] && r.rect.x() == x1 && r.rect.y() == y1 &&
                           r.rect.width() == x3 - x1 && r.rect.height() == y3 - y1,
                       "decodeAreaAnswer record", where);
        }
    }

    // Targets: pairs of the payload that the length announces and the frame holds.
    const long announced = long(length) - 1;
    const long present = long(f.size()) - 10;
    const long payload = std::max(0L, std::min(announced, present));
    const QList<QPointF> targets = codec::decodeTargets(q);
    fail.check(targets.size() == payload / 2, "decodeTargets count", where);
    for (int k = 0; k < targets.size() && k < payload / 2; ++k) {
        fail.check(targets[k] == QPointF(ownCoordinate(f[6 + 2 * k]), ownCoordinate(f[7 + 2 * k])),
                   "decodeTargets point", where);
    }

    const QByteArray hex = codec::hexText(q);
    fail.check(hex.size() == 3 * q.size() && QByteArray::fromHex(hex) == q &&
                   (q.isEmpty() || hex.endsWith(' ')) && hex.toUpper() == hex,
               "hexText", where);
}

/// A frame built around `payload` must measure, verify and decode as built.
void checkBuild(const Bytes& payload, Failures& fail)
{
    if (payload.size() > 65534)
        return;
    const std::uint8_t code = at(payload, 0);
    const Bytes built = fromQt(codec::buildFrame(code, toQt(payload)));
    fail.check(built.size() == payload.size() + 10, "buildFrame size", 0);
    fail.check(ownHeaderAt(built, 0) && ownSizeAt(built, 0) == built.size(), "buildFrame length",
               0);
    fail.check(std::equal(payload.begin(), payload.end(), built.begin() + 6) && built[5] == code,
               "buildFrame payload", 0);
    fail.check(ownSum(built) == built[built.size() - 4], "buildFrame checksum", 0);
    fail.check(built[built.size() - 3] == 0xDD && built[built.size() - 2] == 0xEE &&
                   built.back() == 0xFF,
               "buildFrame tail", 0);
    fail.check(codec::verifyFrame(toQt(built)), "buildFrame verifies", 0);
}

// --- A reference model of the receive rules --------------------------------------------

enum class Event
{
    Chunk,
    Start,
    Incomplete,
    Frame,
    Unreadable
};

struct Record
{
    Event event;
    Bytes bytes; ///< Chunk: the held bytes; Frame: the frame
    bool operator==(const Record& o) const { return event == o.event && bytes == o.bytes; }
};

bool endsTheBuffer(const Bytes& frame)
{
    // A valid answer 0x01 with result 1: the window reopens the port at the new rate.
    return frame.size() > 6 && frame[5] == 0x01 && frame[6] == 1 &&
           ownSum(frame) == at(frame, 5 + ownLength(frame));
}

/// The receive rules read directly: copy the data, search it from the start, keep what
/// follows the last frame, or the incomplete frame, or everything.
class Model
{
public:
    std::vector<Record> trace;
    /// Stream offsets of the frames taken, to check that each comes out once and in order.
    std::vector<std::size_t> offsets;
    Bytes buffer;

    void feed(const Bytes& chunk, std::size_t chunkOffset)
    {
        trace.push_back({Event::Chunk, buffer});
        Bytes data = buffer;
        data.insert(data.end(), chunk.begin(), chunk.end());
        const std::size_t dataOffset = chunkOffset - buffer.size();
        if (data.size() > 10) {
            // Where the bytes kept after the last frame start (the buffer is set there).
            std::optional<std::size_t> afterFrame;
            for (std::size_t i = 0; i < data.size();) {
                if (!ownHeaderAt(data, i)) {
                    ++i;
                    continue;
                }
                trace.push_back({Event::Start, {}});
                const auto size = ownSizeAt(data, i);
                if (!size || data.size() - i < *size) {
                    trace.push_back({Event::Incomplete, {}});
                    buffer.assign(data.begin() + long(i), data.end());
                    return;
                }
                Bytes frame(data.begin() + long(i), data.begin() + long(i + *size));
                offsets.push_back(dataOffset + i);
                i += *size;
                afterFrame = i;
                trace.push_back({Event::Frame, frame});
                if (endsTheBuffer(frame)) {
                    buffer.clear();
                    return;
                }
            }
            if (afterFrame)
                buffer.assign(data.begin() + long(*afterFrame), data.end());
            else
                buffer = data;
        } else {
            buffer = data;
        }
        if (buffer.size() > 128) {
            buffer.clear();
            trace.push_back({Event::Unreadable, {}});
        }
    }
};

class Recorder : public FrameAssembler::Listener
{
public:
    std::vector<Record> trace;
    FrameAssembler* assembler = nullptr;

    void chunkReceived(const QByteArray&, const char* held, int heldSize) override
    {
        const auto* b = reinterpret_cast<const std::uint8_t*>(held);
        trace.push_back({Event::Chunk, Bytes(b, b + heldSize)});
    }
    void frameStarted() override { trace.push_back({Event::Start, {}}); }
    void frameIncomplete() override { trace.push_back({Event::Incomplete, {}}); }
    void frameComplete(const QByteArray& frame) override
    {
        trace.push_back({Event::Frame, fromQt(frame)});
        // What the link does: the answer is decoded with the codec, and the window's slot
        // closes and reopens the port.
        if (codec::verifyFrame(frame) && codec::functionCode(frame) == codec::SetBaudrate &&
            codec::decodeResult(frame))
            assembler->clear();
    }
    void streamUnreadable() override { trace.push_back({Event::Unreadable, {}}); }
};

const char* eventName(Event e)
{
    switch (e) {
    case Event::Chunk:
        return "chunk";
    case Event::Start:
        return "start";
    case Event::Incomplete:
        return "incomplete";
    case Event::Frame:
        return "frame";
    case Event::Unreadable:
        return "unreadable";
    }
    return "?";
}

} // namespace

std::string checkFrameFunctions(const std::uint8_t* data, std::size_t size)
{
    const Bytes d(data, data + size);
    const QByteArray q = toQt(d);
    Failures fail;
    checkOneFrame(d, 0, fail);
    checkBuild(d, fail);
    for (std::size_t i = 0; i < d.size(); ++i) {
        const bool header = ownHeaderAt(d, i);
        fail.check(codec::headerAt(q, int(i)) == header, "headerAt", i);
        if (!header)
            continue;
        const auto own = ownSizeAt(d, i);
        const std::optional<int> measured = codec::frameSizeAt(q, int(i));
        fail.check(measured.has_value() == own.has_value() &&
                       (!own || std::size_t(*measured) == *own),
                   "frameSizeAt", i);
        const std::size_t take = std::min(own.value_or(d.size()), d.size() - i);
        checkOneFrame(Bytes(d.begin() + long(i), d.begin() + long(i + take)), i, fail);
    }
    fail.check(!codec::headerAt(q, -1) && !codec::headerAt(q, int(d.size())), "headerAt outside",
               d.size());
    return fail.text();
}

std::string checkReassembly(const std::uint8_t* data, std::size_t size)
{
    if (size == 0)
        return {};
    const std::size_t cuts = std::min<std::size_t>(data[0] % 16, size - 1);
    const std::uint8_t* cut = data + 1;
    const Bytes stream(data + 1 + cuts, data + size);

    Model model;
    QByteArray buffer;
    Recorder recorder;
    FrameAssembler assembler(buffer, recorder);
    recorder.assembler = &assembler;

    std::size_t pos = 0;
    for (std::size_t k = 0; pos < stream.size(); ++k) {
        const std::size_t n = cuts == 0
                                  ? stream.size()
                                  : std::min<std::size_t>(cut[k % cuts] + 1u, stream.size() - pos);
        const Bytes chunk(stream.begin() + long(pos), stream.begin() + long(pos + n));
        model.feed(chunk, pos);
        assembler.feed(toQt(chunk));
        pos += n;
    }

    std::ostringstream why;
    const std::size_t common = std::min(model.trace.size(), recorder.trace.size());
    for (std::size_t k = 0; k < common; ++k) {
        if (!(model.trace[k] == recorder.trace[k])) {
            why << "event " << k << ": model " << eventName(model.trace[k].event) << " of "
                << model.trace[k].bytes.size() << " bytes, link "
                << eventName(recorder.trace[k].event) << " of " << recorder.trace[k].bytes.size()
                << " bytes";
            return why.str();
        }
    }
    if (model.trace.size() != recorder.trace.size()) {
        why << "model has " << model.trace.size() << " events, link " << recorder.trace.size();
        return why.str();
    }
    if (fromQt(assembler.pending()) != model.buffer)
        return "held bytes differ at the end";

    // The model's own promise: each frame is a piece of the stream, after the one before.
    std::size_t next = 0, f = 0;
    for (const Record& r : model.trace) {
        if (r.event != Event::Frame)
            continue;
        const std::size_t at = model.offsets[f++];
        if (at < next || at + r.bytes.size() > stream.size() ||
            !std::equal(r.bytes.begin(), r.bytes.end(), stream.begin() + long(at)))
            return "a frame is not the next piece of the stream";
        next = at + r.bytes.size();
    }
    return {};
}

} // namespace fuzzcheck
