#include "FuzzChecks.h"

#include "FrameAssembler.h"
#include "FrameCodec.h"

#include <algorithm>
#include <optional>
#include <sstream>
#include <variant>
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

/// Area record k of an area answer, read from the frame directly.
bool sameRecord(const Bytes& f, std::size_t k, const codec::AreaAnswerRecord& r)
{
    const std::size_t base = 6 + 10 * k;
    const double x1 = ownCoordinate(f[base + 2]), y1 = ownCoordinate(f[base + 3]);
    const double x3 = ownCoordinate(f[base + 6]), y3 = ownCoordinate(f[base + 7]);
    return r.type == f[base + 1] && r.rect.x() == x1 && r.rect.y() == y1 &&
           r.rect.width() == x3 - x1 && r.rect.height() == y3 - y1;
}

/// Payload bytes that the length announces and the frame holds.
long ownPayload(const Bytes& f)
{
    return std::max(0L, std::min(long(ownLength(f)) - 1, long(f.size()) - 10));
}

bool sameTargets(const Bytes& f, const QList<QPointF>& targets)
{
    if (targets.size() != ownPayload(f) / 2)
        return false;
    for (int k = 0; k < targets.size(); ++k) {
        if (targets[k] != QPointF(ownCoordinate(f[6 + 2 * k]), ownCoordinate(f[7 + 2 * k])))
            return false;
    }
    return true;
}

/// The one decode step against the same reading: which message, and every field of it.
void checkDecode(const Bytes& f, bool valid, std::size_t where, Failures& fail)
{
    const QByteArray q = toQt(f); // a target list refers to it
    const codec::Message m = codec::decode(q);
    if (!valid) {
        const auto* bad = std::get_if<codec::BadChecksum>(&m);
        fail.check(bad && bad->computed == ownSum(f) && bad->carried == at(f, 5 + ownLength(f)),
                   "decode bad checksum", where);
        return;
    }
    const bool result = at(f, 6) == 1;
    bool same = false;
    switch (std::int8_t(at(f, 5))) {
    case 0x01:
        same = std::holds_alternative<codec::BaudrateAnswer>(m) &&
               std::get<codec::BaudrateAnswer>(m).ok == result;
        break;
    case 0x02:
        same = std::holds_alternative<codec::ShowTypeSetAnswer>(m) &&
               std::get<codec::ShowTypeSetAnswer>(m).ok == result;
        break;
    case 0x03:
        same = std::holds_alternative<codec::ShowTypeAnswer>(m) &&
               std::get<codec::ShowTypeAnswer>(m).type == std::int8_t(at(f, 6));
        break;
    case 0x04:
        if (const auto* a = std::get_if<codec::SetAreaAnswer>(&m))
            same = a->index == std::int8_t(at(f, 6)) - 1 && a->type == std::int8_t(at(f, 7)) &&
                   a->ok == (at(f, 8) == 1);
        break;
    case 0x05:
        if (const auto* a = std::get_if<codec::CancelAreaAnswer>(&m))
            same = a->index == std::int8_t(at(f, 6)) - 1 && a->ok == (at(f, 7) == 1);
        break;
    case 0x06:
        if (const auto* a = std::get_if<codec::AreaAnswer>(&m)) {
            same = f.size() >= 34;
            for (std::size_t k = 0; same && k < 3; ++k)
                same = sameRecord(f, k, a->areas[k]);
        } else if (const auto* s = std::get_if<codec::ShortAreaAnswer>(&m)) {
            same = f.size() < 34 && std::size_t(s->size) == f.size();
        }
        break;
    case 0x07:
        if (const auto* r = std::get_if<codec::TargetList>(&m)) {
            const QList<QPointF> points = r->points();
            same = r->count() == points.size() && sameTargets(f, points);
            for (int k = 0; same && k < points.size(); ++k)
                same = r->at(k) == points[k];
        }
        break;
    case 0x08:
        same = std::holds_alternative<codec::AreaOccupancy>(m) &&
               std::get<codec::AreaOccupancy>(m).flags ==
                   char((at(f, 6) == 1) | (at(f, 7) == 1) << 1 | (at(f, 8) == 1) << 2);
        break;
    case 0x0A:
        same = std::holds_alternative<codec::CancelAllAnswer>(m) &&
               std::get<codec::CancelAllAnswer>(m).ok == result;
        break;
    default:
        same = std::holds_alternative<codec::OtherCode>(m) &&
               std::get<codec::OtherCode>(m).code == std::int8_t(at(f, 5));
        break;
    }
    fail.check(same, "decode", where);
}

/// A sent frame read back as its command, against the same reading.
void checkDecodeCommand(const Bytes& f, bool valid, std::size_t where, Failures& fail)
{
    const QByteArray q = toQt(f);
    const std::optional<codec::Command> c = codec::decodeCommand(q);
    const long payload = ownPayload(f);
    const auto p = [&f](std::size_t k) { return int(at(f, 6 + k)); };
    bool same = false;
    switch (valid ? at(f, 5) : 0) {
    case 0x01:
        same = payload < 3 ? !c
                           : c && std::holds_alternative<codec::BaudrateCommand>(*c) &&
                                 std::get<codec::BaudrateCommand>(*c).baud ==
                                     (p(0) << 16) + (p(1) << 8) + p(2);
        break;
    case 0x02:
        same = payload < 1 ? !c
                           : c && std::holds_alternative<codec::ShowTypeCommand>(*c) &&
                                 std::get<codec::ShowTypeCommand>(*c).type == p(0);
        break;
    case 0x03:
        same = c && std::holds_alternative<codec::ShowTypeQuery>(*c);
        break;
    case 0x04:
        if (payload < 10) {
            same = !c;
        } else if (const auto* a = c ? std::get_if<codec::SetAreaCommand>(&*c) : nullptr) {
            const QPointF first(ownCoordinate(at(f, 7)), ownCoordinate(at(f, 8)));
            const QPointF third(ownCoordinate(at(f, 11)), ownCoordinate(at(f, 12)));
            same = a->index == p(0) - 1 && a->type == p(9) && a->rect.topLeft() == first &&
                   a->rect.width() == third.x() - first.x() &&
                   a->rect.height() == third.y() - first.y();
        }
        break;
    case 0x05:
        same = payload < 1 ? !c
                           : c && std::holds_alternative<codec::CancelAreaCommand>(*c) &&
                                 std::get<codec::CancelAreaCommand>(*c).index == p(0) - 1;
        break;
    case 0x06:
        same = c && std::holds_alternative<codec::AreaQuery>(*c);
        break;
    case 0x0A:
        same = c && std::holds_alternative<codec::CancelAllCommand>(*c);
        break;
    default:
        same = !c;
        break;
    }
    fail.check(same, "decodeCommand", where);
}

void checkOneFrame(const Bytes& f, std::size_t where, Failures& fail)
{
    const QByteArray q = toQt(f);
    const unsigned length = ownLength(f);
    const bool complete = f.size() >= 5 && f.size() >= length + 9u;
    const bool valid = complete && ownSum(f) == at(f, 5 + length);

    fail.check(codec::verifyFrame(q) == valid, "verifyFrame", where);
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
    for (std::size_t k = 0; areas && k < 3; ++k)
        fail.check(sameRecord(f, k, (*areas)[k]), "decodeAreaAnswer record", where);

    // Targets: pairs of the payload that the length announces and the frame holds.
    fail.check(sameTargets(f, codec::decodeTargets(q)), "decodeTargets", where);

    checkDecode(f, valid, where, fail);
    checkDecodeCommand(f, valid, where, fail);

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

bool validWithCode(const Bytes& frame, std::uint8_t code)
{
    return frame.size() > 6 && frame[5] == code && ownSum(frame) == at(frame, 5 + ownLength(frame));
}

bool endsTheBuffer(const Bytes& frame)
{
    // A valid answer 0x01 with result 1: the window reopens the port at the new rate.
    return validWithCode(frame, 0x01) && frame[6] == 1;
}

/// A valid answer 0x02 stands for a slot with a modal loop: while it runs, the next chunk
/// arrives and is read by a nested call.
bool readsWhileHandled(const Bytes& frame)
{
    return validWithCode(frame, 0x02);
}

/// Nested reads at most this deep.
constexpr int kMaxNesting = 4;

/// The stream cut into chunks, handed out in turn to whoever reads next.
class Chunks
{
public:
    Chunks(const Bytes& stream, const std::uint8_t* cuts, std::size_t cutCount)
        : m_stream(stream), m_cuts(cuts), m_cutCount(cutCount)
    {
    }
    bool atEnd() const { return m_pos >= m_stream.size(); }
    /// Stream offset just past the last chunk handed out.
    std::size_t consumed() const { return m_pos; }
    Bytes next()
    {
        const std::size_t left = m_stream.size() - m_pos;
        const std::size_t n =
            m_cutCount == 0 ? left : std::min<std::size_t>(m_cuts[m_k++ % m_cutCount] + 1u, left);
        Bytes chunk(m_stream.begin() + long(m_pos), m_stream.begin() + long(m_pos + n));
        m_pos += n;
        return chunk;
    }

private:
    const Bytes& m_stream;
    const std::uint8_t* m_cuts;
    std::size_t m_cutCount;
    std::size_t m_pos = 0;
    std::size_t m_k = 0;
};

/// The receive rules read directly: join the held bytes and the chunk, search them from the
/// start, keep what follows the last frame, or the incomplete frame, or everything. After
/// each frame the search goes on in the buffer as the frame's handling left it.
class Model
{
public:
    explicit Model(Chunks& chunks) : m_chunks(chunks) {}

    std::vector<Record> trace;
    /// Stream offsets of the frames taken, to check that each comes out once and in order.
    std::vector<std::size_t> offsets;
    Bytes buffer;

    void readNext(int depth = 0)
    {
        trace.push_back({Event::Chunk, heldToTell()});
        const Bytes chunk = m_chunks.next();
        Bytes data = buffer;
        data.insert(data.end(), chunk.begin(), chunk.end());
        buffer = data;
        if (data.size() > 10 && !search(depth))
            return;
        if (buffer.size() > 128) {
            clear();
            trace.push_back({Event::Unreadable, {}});
        }
    }

private:
    void clear()
    {
        buffer.clear();
        ++m_clears;
        m_pending = false;
    }

    /// The held bytes as the log tells them: on every read, except those of a pending
    /// frame, which are told once and then again only after growing by at least 16 bytes
    /// and by at least a quarter of what was told last.
    Bytes heldToTell()
    {
        if (buffer.empty())
            return {};
        if (m_pending) {
            if (m_told && buffer.size() < *m_told + std::max<std::size_t>(16, *m_told / 4))
                return {};
            m_told = buffer.size();
        }
        return buffer;
    }

    /// False when the search ended the call: an incomplete frame, or the buffer emptied
    /// while a frame was handled.
    bool search(int depth)
    {
        Bytes data = buffer;
        std::size_t dataOffset = m_chunks.consumed() - data.size();
        std::size_t keepFrom = 0;
        for (std::size_t i = 0; i < data.size();) {
            if (!ownHeaderAt(data, i)) {
                ++i;
                continue;
            }
            trace.push_back({Event::Start, {}});
            const auto size = ownSizeAt(data, i);
            if (!size || data.size() - i < *size) {
                if (!m_pending) {
                    m_pending = true;
                    m_told.reset();
                }
                trace.push_back({Event::Incomplete, {}});
                buffer.assign(data.begin() + long(i), data.end());
                return false;
            }
            Bytes frame(data.begin() + long(i), data.begin() + long(i + *size));
            offsets.push_back(dataOffset + i);
            i += *size;
            keepFrom = i;
            m_pending = false;
            trace.push_back({Event::Frame, frame});
            if (endsTheBuffer(frame)) {
                clear();
                return false;
            }
            if (readsWhileHandled(frame) && depth < kMaxNesting && !m_chunks.atEnd()) {
                buffer.assign(data.begin() + long(i), data.end());
                const std::uint64_t clears = m_clears;
                readNext(depth + 1);
                if (clears != m_clears)
                    return false;
                // Whatever the nested read left is searched afresh.
                data = buffer;
                dataOffset = m_chunks.consumed() - data.size();
                keepFrom = 0;
                i = 0;
            }
        }
        buffer.assign(data.begin() + long(keepFrom), data.end());
        return true;
    }

    Chunks& m_chunks;
    std::uint64_t m_clears = 0;
    /// The buffer holds an incomplete frame from its header on.
    bool m_pending = false;
    /// Held bytes of that frame when they were told last.
    std::optional<std::size_t> m_told;
};

class Recorder : public FrameAssembler::Listener
{
public:
    explicit Recorder(Chunks& chunks) : m_chunks(chunks) {}

    std::vector<Record> trace;
    FrameAssembler* assembler = nullptr;

    void readNext() { assembler->feed(toQt(m_chunks.next())); }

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
        // What the link and the window do, decoded with the codec: a reopen at a new rate
        // empties the buffer; a slot with a modal loop lets the next read run inside it.
        const codec::Message message = codec::decode(frame);
        const auto* baud = std::get_if<codec::BaudrateAnswer>(&message);
        if (baud && baud->ok) {
            assembler->clear();
        } else if (std::holds_alternative<codec::ShowTypeSetAnswer>(message) &&
                   m_depth < kMaxNesting && !m_chunks.atEnd()) {
            ++m_depth;
            readNext();
            --m_depth;
        }
    }
    void streamUnreadable() override { trace.push_back({Event::Unreadable, {}}); }

private:
    Chunks& m_chunks;
    int m_depth = 0;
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

    Chunks modelChunks(stream, cut, cuts);
    Model model(modelChunks);
    while (!modelChunks.atEnd())
        model.readNext();

    Chunks linkChunks(stream, cut, cuts);
    QByteArray buffer;
    Recorder recorder(linkChunks);
    FrameAssembler assembler(buffer, recorder);
    recorder.assembler = &assembler;
    while (!linkChunks.atEnd())
        recorder.readNext();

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
