#include "LogFeed.h"

#include "TimeAxis.h"

#include "FrameCodec.h"
#include "LogFolder.h"
#include "SessionAccumulator.h"

#include <QFileInfo>

#include <algorithm>
#include <deque>
#include <thread>
#include <utility>

namespace report {

namespace {

/// Pieces are read on up to this many threads in all.
constexpr int kMostWorkers = 6;
/// What an input told lately is kept for the others to compare with: at most this many.
constexpr std::size_t kSeenCap = 1024;
/// A line is taken no later than the lowest stamp among this many received lines from it
/// on: a stamp far ahead of its neighbours holds its input back no more than they do.
/// Received lines alone, as a log and the recording made beside it hold the same.
constexpr qint64 kLookAhead = 64;

/// FNV-1a over a tag and bytes.
quint64 hashOf(char tag, const char* bytes, int size)
{
    constexpr quint64 kPrime = 0x100000001b3ULL;
    quint64 h = 0xcbf29ce484222325ULL;
    h = (h ^ quint64(static_cast<unsigned char>(tag))) * kPrime;
    for (int i = 0; i < size; ++i)
        h = (h ^ quint64(static_cast<unsigned char>(bytes[i]))) * kPrime;
    return h;
}

linklog::LogReader::Options readerOptions(int workers)
{
    linklog::LogReader::Options options;
    options.workers = workers;
    return options;
}

QString failureText(const linklog::LogReader& reader)
{
    using Failure = linklog::LogReader::Failure;
    const QString named = reader.failedPath();
    switch (reader.failure()) {
    case Failure::None:
        break;
    case Failure::Missing:
        return QStringLiteral("%1: no such file or folder").arg(named);
    case Failure::NoLogFiles:
    case Failure::NoLogLines:
        return QFileInfo(named).isDir()
                   ? QStringLiteral("no log lines in %1 (no %2 with stamped lines below it)")
                         .arg(named, QLatin1String(logfolder::kFileGlob))
                   : QStringLiteral("no log lines in %1").arg(named);
    case Failure::Unreadable:
    case Failure::NotALog:
        return reader.error();
    }
    return QString();
}

} // namespace

struct LogFeed::Input : FrameAssembler::Listener
{
    Input(LogFeed& owner, const QString& path, int workers)
        : feed(owner), reader(QStringList{path}, readerOptions(workers)), assembler(buffer, *this)
    {
    }

    void chunkReceived(const QByteArray&, const char*, int) override {}
    void frameStarted() override {}
    void frameIncomplete() override {}
    void frameComplete(const QByteArray& frame) override { feed.frameComplete(*this, frame); }
    void streamUnreadable() override { feed.streamUnreadable(*this); }

    /// Where the input stands for the merge: the lowest stamp just ahead, then the line's
    /// own stamp.
    std::pair<qint64, qint64> head() const { return {soon[at], batch.records[at].wallMsecs}; }
    /// For each record of the batch, the lowest stamp of the kLookAhead received lines from
    /// it on. Other records go with the received lines after them: a port line stamped out
    /// of step with its neighbours does not move the input back alone.
    void lookAhead()
    {
        const std::vector<linklog::Batch::Record>& r = batch.records;
        soon.resize(r.size());
        struct Received
        {
            qint64 number;
            qint64 wall;
        };
        std::deque<Received> lowest; // rising stamps, the lowest in front
        qint64 number = 0;
        for (std::size_t i = r.size(); i-- > 0;) {
            const qint64 wall = r[i].wallMsecs;
            if (r[i].kind == linklog::Line::Kind::Received) {
                ++number;
                while (!lowest.empty() && lowest.back().wall >= wall)
                    lowest.pop_back();
                lowest.push_back(Received{number, wall});
                if (lowest.front().number > number + kLookAhead - 1)
                    lowest.pop_front();
            }
            soon[i] = lowest.empty() ? wall : lowest.front().wall;
        }
    }

    LogFeed& feed;
    std::size_t index = 0;
    linklog::LogReader reader;
    linklog::Batch batch;
    std::size_t at = 0;
    std::vector<qint64> soon;
    /// The merge key of the line being taken.
    qint64 key = 0;
    bool done = false;
    QByteArray buffer;
    FrameAssembler assembler;
    int openBaud = 0;
    /// Each input's stamps follow their own clock changes.
    LocalClock clock;
    /// The module took a baud command since the last open: a reopen at another rate follows.
    bool baudAnswered = false;
    std::deque<Seen> seen;
    /// Per other input, the last of its things that one of this input's matched: matches
    /// keep the order of both.
    std::vector<qint64> lastMatched;
    qint64 nextOrder = 0;
};

LogFeed::LogFeed(SessionAccumulator& sink) : m_sink(sink) {}

LogFeed::~LogFeed() = default;

bool LogFeed::feed(const QStringList& inputs, QString& error)
{
    const int hardware = std::max(1, int(std::thread::hardware_concurrency()));
    const int workers = std::clamp(
        std::min(hardware, kMostWorkers) / std::max(1, int(inputs.size())), 1, kMostWorkers);
    m_inputs.clear();
    for (const QString& path : inputs) {
        m_inputs.push_back(std::make_unique<Input>(*this, path, workers));
        Input& input = *m_inputs.back();
        input.index = m_inputs.size() - 1;
        input.lastMatched.assign(std::size_t(inputs.size()), -1);
    }
    // Every input is looked at before any line is read.
    for (const auto& input : m_inputs) {
        if (!input->reader.resolve()) {
            error = failureText(input->reader);
            return false;
        }
        for (const QString& path : input->reader.files())
            m_total += QFileInfo(path).size();
    }
    for (const auto& input : m_inputs)
        fetch(*input);

    if (m_inputs.size() == 1) {
        Input& input = *m_inputs.front();
        while (!input.done) {
            for (const linklog::Batch::Record& r : input.batch.records)
                take(input, r); // nothing to compare with: no merge key needed
            fetch(input);
        }
    }
    while (m_inputs.size() > 1) {
        // The input with the earliest next line, and the one after it.
        Input* best = nullptr;
        Input* second = nullptr;
        for (const auto& input : m_inputs) {
            if (input->done)
                continue;
            if (!best || input->head() < best->head()) {
                second = best;
                best = input.get();
            } else if (!second || input->head() < second->head()) {
                second = input.get();
            }
        }
        if (!best)
            break;
        const auto before = [second](const Input& in) {
            return !second || in.head() < second->head() ||
                   (in.head() == second->head() && in.index < second->index);
        };
        do {
            best->key = best->head().first;
            take(*best, best->batch.records[best->at]);
            if (++best->at == best->batch.records.size() && !fetch(*best))
                break;
        } while (before(*best));
    }

    for (const auto& input : m_inputs) {
        if (input->reader.failure() != linklog::LogReader::Failure::None) {
            error = failureText(input->reader);
            return false;
        }
    }
    m_sink.addSharedFrames(m_sharedFrames);
    return true;
}

bool LogFeed::fetch(Input& input)
{
    while (input.reader.nextBatch(input.batch)) {
        counts(input.batch);
        m_done += input.batch.size;
        if (progress)
            progress(m_done, m_total);
        if (!input.batch.records.empty()) {
            input.at = 0;
            if (m_inputs.size() > 1)
                input.lookAhead(); // one input alone is read in its own order
            return true;
        }
    }
    input.done = true;
    return false;
}

void LogFeed::counts(const linklog::Batch& batch)
{
    const linklog::Counts& counts = batch.counts;
    m_logLines += counts.logLines + counts.badData;
    if (counts.unreadable > 0) {
        for (const std::int64_t at : batch.unreadableAt)
            m_sink.addUnreadableLines(1, QStringLiteral("%1 (byte %2)").arg(batch.path).arg(at));
        m_sink.addUnreadableLines(counts.unreadable - qint64(batch.unreadableAt.size()));
    }
}

void LogFeed::take(Input& input, const linklog::Batch::Record& r)
{
    if (r.kind == linklog::Line::Kind::PortOpenFailed || r.kind == linklog::Line::Kind::Other)
        return; // a failed open is no event
    const LocalClock::Reading instant = input.clock.read(r.wallMsecs);
    m_event.msecs = instant.utcMs;
    m_event.offsetSeconds = instant.offsetSeconds;
    m_seenFirst = std::min(m_seenFirst, m_event.msecs);
    m_seenLast = std::max(m_seenLast, m_event.msecs);
    if (!m_window.contains(m_event.msecs)) {
        // Bytes on either side of the window's edge never join into one frame.
        input.assembler.clear();
        ++m_linesOutside;
        return;
    }
    const QByteArray data =
        QByteArray::fromRawData(input.batch.bytes.constData() + r.start, r.size);
    switch (r.kind) {
    case linklog::Line::Kind::Received:
        input.assembler.feed(data);
        break;
    case linklog::Line::Kind::Sent:
        sent(input, data);
        break;
    case linklog::Line::Kind::PortOpened:
        opened(input, QString::fromUtf8(data), r.baud);
        break;
    case linklog::Line::Kind::Disconnected:
        // The link forgets what it held when the device goes.
        input.assembler.clear();
        if (!told(input, 'D', nullptr, 0))
            emitEvent(Event::Kind::PortClosed);
        break;
    case linklog::Line::Kind::PortOpenFailed:
    case linklog::Line::Kind::Other:
        break;
    }
}

bool LogFeed::told(Input& input, char tag, const char* bytes, int size)
{
    if (m_inputs.size() < 2)
        return false;
    const quint64 hash = hashOf(tag, bytes, size);
    const qint64 now = m_event.msecs;
    // Copies are taken close together by their keys, so what lies a window behind this
    // input's key is past matching for it, as is what every other input matched past. An
    // input's own key says nothing of the others: it may have run a few lines ahead of a
    // copy of itself, and what it told there is still to come in the copy.
    const qint64 key = input.key;
    const auto prune = [this, key, &input](Input& owner) {
        std::deque<Seen>& seen = owner.seen;
        const auto matchedPast = [this, &owner](const Seen& s) {
            for (const auto& other : m_inputs)
                if (other.get() != &owner && other->lastMatched[owner.index] < s.order)
                    return false;
            return true;
        };
        const bool byKey = &owner != &input;
        while (!seen.empty() &&
               (seen.size() > kSeenCap || (byKey && seen.front().key < key - kSameFrameMs) ||
                matchedPast(seen.front())))
            seen.pop_front();
    };
    bool found = false;
    bool first = false;
    for (const auto& other : m_inputs) {
        if (other.get() == &input)
            continue;
        prune(*other);
        // Matches keep the order of both inputs, pair by pair: a third copy matches the
        // first or the second as the second matched the first.
        qint64& after = input.lastMatched[other->index];
        for (Seen& s : other->seen) {
            if (s.order <= after || s.hash != hash || std::abs(s.msecs - now) > kSameFrameMs)
                continue;
            after = s.order;
            other->lastMatched[input.index] = input.nextOrder;
            found = true;
            first = !s.copy && !s.counted;
            s.counted = true;
            break;
        }
        if (found)
            break;
    }
    prune(input);
    Seen told{hash, now, key, input.nextOrder++, found, found};
    input.seen.push_back(told);
    if (first && tag == 'R')
        ++m_sharedFrames;
    return found;
}

void LogFeed::sent(Input& input, const QByteArray& frame)
{
    if (frame.size() < codec::kFrameOverhead || !codec::headerAt(frame, 0))
        return;
    const std::optional<int> size = codec::frameSizeAt(frame, 0);
    if (!size || *size > frame.size())
        return;
    const std::optional<codec::Command> command = codec::decodeCommand(frame);
    if (!command)
        return;
    if (const auto* baud = std::get_if<codec::BaudrateCommand>(&*command)) {
        m_commandedBaud = baud->baud;
        return;
    }
    if (const auto* set = std::get_if<codec::SetAreaCommand>(&*command)) {
        m_event.index = set->index;
        m_event.area.status = AreaState::Status::Active;
        m_event.area.rect = set->rect;
        m_event.area.type = set->type;
    } else if (const auto* cancel = std::get_if<codec::CancelAreaCommand>(&*command)) {
        m_event.index = cancel->index;
    } else if (std::holds_alternative<codec::CancelAllCommand>(*command)) {
        m_event.index = -1;
    } else {
        return;
    }
    if (told(input, 'S', frame.constData(), *size))
        return;
    m_event.code = codec::functionCode(frame);
    emitEvent(Event::Kind::AreaCommand);
}

void LogFeed::opened(Input& input, const QString& port, int baud)
{
    input.assembler.clear(); // the link drops what it held when it opens the port
    const int before = input.openBaud;
    input.openBaud = baud;
    const bool unasked = before != 0 && before != baud && !input.baudAnswered;
    input.baudAnswered = false;
    const QByteArray key = port.toUtf8() + ',' + QByteArray::number(baud);
    if (told(input, 'O', key.constData(), key.size()))
        return;
    m_event.port = port;
    m_event.baud = baud;
    emitEvent(Event::Kind::PortOpened);
    if (unasked)
        emitEvent(Event::Kind::ReopenOtherRate);
}

void LogFeed::emitEvent(Event::Kind kind)
{
    m_event.kind = kind;
    m_sink.add(m_event);
}

void LogFeed::frameComplete(Input& input, const QByteArray& frame)
{
    const codec::Message message = codec::decode(frame);
    if (const auto* answer = std::get_if<codec::BaudrateAnswer>(&message))
        input.baudAnswered = answer->ok;
    if (told(input, 'R', frame.constData(), frame.size()))
        return;
    const auto answered = [this, &frame](int index, bool ok) {
        m_event.code = codec::functionCode(frame);
        m_event.index = index;
        m_event.ok = ok;
        emitEvent(Event::Kind::AreaCommandAnswer);
    };
    std::visit(codec::Overloaded{
                   [this](const codec::BadChecksum&) { emitEvent(Event::Kind::ChecksumFailure); },
                   [this](const codec::TargetList& report) {
                       report.pointsInto(m_event.targets);
                       emitEvent(Event::Kind::TargetReport);
                   },
                   [this](const codec::AreaOccupancy& report) {
                       m_event.areaBits = static_cast<unsigned char>(report.flags);
                       emitEvent(Event::Kind::TargetInArea);
                   },
                   [this](const codec::AreaAnswer& answer) {
                       for (std::size_t k = 0; k < answer.areas.size(); ++k) {
                           const codec::AreaAnswerRecord& r = answer.areas[k];
                           AreaState& state = m_event.areas[k];
                           state.status = r.type == facts::kReportedTypeOff
                                              ? AreaState::Status::Inactive
                                              : AreaState::Status::Active;
                           state.type = r.type;
                           state.rect = r.rect;
                       }
                       emitEvent(Event::Kind::AreaAnswer);
                   },
                   [this](const codec::BaudrateAnswer& a) {
                       if (!a.ok)
                           return;
                       m_event.baud = m_commandedBaud;
                       emitEvent(Event::Kind::BaudChange);
                   },
                   [&answered](const codec::SetAreaAnswer& a) { answered(a.index, a.ok); },
                   [&answered](const codec::CancelAreaAnswer& a) { answered(a.index, a.ok); },
                   [&answered](const codec::CancelAllAnswer& a) { answered(-1, a.ok); },
                   [](const auto&) {},
               },
               message);
}

void LogFeed::streamUnreadable(Input& input)
{
    if (!told(input, 'U', nullptr, 0))
        emitEvent(Event::Kind::UnreadableStream);
}

} // namespace report
