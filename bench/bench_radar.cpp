// Throughput of frame decoding, of the reassembly (today's and the copying one it replaced,
// side by side) and of the link's whole receive path over a pseudo-terminal.
#include "FileLogger.h"
#include "FrameAssembler.h"
#include "FrameCodec.h"
#include "PtyPair.h"
#include "RaderCommunicate.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>

namespace {

QByteArray targetReport(int targets)
{
    QByteArray payload;
    for (int k = 0; k < targets; ++k) {
        payload.append(char(k));
        payload.append(char(-k));
    }
    return codec::buildFrame(codec::TargetReport, payload);
}

/// Runs the event loop until `done` holds or 10 s have passed.
template <typename Predicate> void waitFor(Predicate done)
{
    QDeadlineTimer deadline(10000);
    while (!done() && !deadline.hasExpired())
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 10);
}

void silence(QtMsgType, const QMessageLogContext&, const QString&) {}

void BM_VerifyAndDecodeTargets(benchmark::State& state)
{
    const QByteArray frame = targetReport(int(state.range(0)));
    for (auto _ : state) {
        benchmark::DoNotOptimize(codec::verifyFrame(frame));
        benchmark::DoNotOptimize(codec::decodeTargets(frame));
    }
    state.SetBytesProcessed(state.iterations() * frame.size());
}
BENCHMARK(BM_VerifyAndDecodeTargets)->Arg(1)->Arg(16)->Arg(128);

void BM_DecodeAreaAnswer(benchmark::State& state)
{
    const QByteArray frame = codec::buildFrame(codec::QueryAreas, QByteArray(30, '\x01'));
    for (auto _ : state)
        benchmark::DoNotOptimize(codec::decodeAreaAnswer(frame));
    state.SetBytesProcessed(state.iterations() * frame.size());
}
BENCHMARK(BM_DecodeAreaAnswer);

void BM_HexText(benchmark::State& state)
{
    const QByteArray bytes(int(state.range(0)), '\x5A');
    for (auto _ : state)
        benchmark::DoNotOptimize(codec::hexText(bytes));
    state.SetBytesProcessed(state.iterations() * bytes.size());
}
BENCHMARK(BM_HexText)->Arg(14)->Arg(4096);

/// What the link does with a frame, without its log and debug lines: decode it and, for a
/// target report, fill the list it keeps.
int decodeFrame(const QByteArray& frame)
{
    static QList<QPointF> targets;
    const codec::Message message = codec::decode(frame);
    const auto* report = std::get_if<codec::TargetList>(&message);
    if (!report)
        return 0;
    report->pointsInto(targets);
    return targets.size();
}

/// The decoding as it was: a new list per report.
int decodeFrameNewList(const QByteArray& frame)
{
    if (!codec::verifyFrame(frame) || codec::functionCode(frame) != codec::TargetReport)
        return 0;
    return codec::decodeTargets(frame).size();
}

/// The link's per-frame work on one target report of `range(0)` targets.
void BM_DecodeMessage(benchmark::State& state)
{
    const QByteArray frame = targetReport(int(state.range(0)));
    for (auto _ : state)
        benchmark::DoNotOptimize(decodeFrame(frame));
    state.SetBytesProcessed(state.iterations() * frame.size());
}
BENCHMARK(BM_DecodeMessage)->Arg(1)->Arg(16)->Arg(128);

class DecodingListener : public FrameAssembler::Listener
{
public:
    long targets = 0;
    void chunkReceived(const QByteArray&, const char*, int) override {}
    void frameStarted() override {}
    void frameIncomplete() override {}
    void frameComplete(const QByteArray& frame) override { targets += decodeFrame(frame); }
    void streamUnreadable() override {}
};

/// The receive loop as it was before FrameAssembler: the held bytes and the chunk joined,
/// each frame copied out and removed from the front of the buffer.
class CopyingReassembly
{
public:
    long targets = 0;
    void feed(const QByteArray& chunk)
    {
        m_buffer.append(chunk);
        if (m_buffer.size() < FrameAssembler::kMinScanBytes)
            return;
        int i = 0;
        while (i < m_buffer.size()) {
            if (!codec::headerAt(m_buffer, i)) {
                ++i;
                continue;
            }
            const std::optional<int> size = codec::frameSizeAt(m_buffer, i);
            if (!size || m_buffer.size() - i < *size) {
                m_buffer.remove(0, i);
                return;
            }
            const QByteArray frame = m_buffer.mid(i, *size);
            m_buffer.remove(0, i + *size);
            targets += decodeFrameNewList(frame);
            i = 0;
        }
        if (m_buffer.size() > FrameAssembler::kMaxLeftoverBytes)
            m_buffer.clear();
    }

private:
    QByteArray m_buffer;
};

/// One-target reports cut into chunks of `range(0)` bytes, the size of one read.
QList<QByteArray> reportChunks(int chunk)
{
    const QByteArray stream = targetReport(1).repeated(4096);
    QList<QByteArray> chunks;
    for (int pos = 0; pos < stream.size(); pos += chunk)
        chunks.append(stream.mid(pos, chunk));
    return chunks;
}

void BM_ReassembleAndDecode(benchmark::State& state)
{
    const QList<QByteArray> chunks = reportChunks(int(state.range(0)));
    QByteArray buffer;
    DecodingListener listener;
    FrameAssembler assembler(buffer, listener);
    qint64 bytes = 0;
    for (auto _ : state) {
        for (const QByteArray& chunk : chunks) {
            assembler.feed(chunk);
            bytes += chunk.size();
        }
    }
    benchmark::DoNotOptimize(listener.targets);
    state.SetBytesProcessed(bytes);
}
BENCHMARK(BM_ReassembleAndDecode)->Arg(14)->Arg(256)->Arg(4096);

void BM_ReassembleAndDecodeCopying(benchmark::State& state)
{
    const QList<QByteArray> chunks = reportChunks(int(state.range(0)));
    CopyingReassembly reassembly;
    qint64 bytes = 0;
    for (auto _ : state) {
        for (const QByteArray& chunk : chunks) {
            reassembly.feed(chunk);
            bytes += chunk.size();
        }
    }
    benchmark::DoNotOptimize(reassembly.targets);
    state.SetBytesProcessed(bytes);
}
BENCHMARK(BM_ReassembleAndDecodeCopying)->Arg(14)->Arg(256)->Arg(4096);

/// Frames written to the master in chunks of `range(0)` bytes, timed until the link has
/// signalled every one of them (logging included).
void BM_LinkReceivePath(benchmark::State& state)
{
    PtyPair pty;
    RaderCommunicate& link = RaderCommunicate::instance();
    if (!pty.isValid() || !link.openPort(pty.slavePath(), 115200)) {
        state.SkipWithError("no pseudo-terminal");
        return;
    }
    constexpr int kFrames = 200;
    const QByteArray frame = targetReport(8);
    const QByteArray stream = frame.repeated(kFrames);
    const int chunk = int(state.range(0));
    int reports = 0;
    const auto counter = QObject::connect(&link, &RaderCommunicate::signal_TargetResp,
                                          [&reports](const QList<QPointF>&) { ++reports; });
    for (auto _ : state) {
        reports = 0;
        for (int pos = 0; pos < stream.size(); pos += chunk) {
            pty.write(stream.mid(pos, chunk));
            // Wait for the frames this chunk completes (possibly none).
            const int due = std::min(kFrames, (pos + chunk) / int(frame.size()));
            waitFor([&] { return reports >= due; });
        }
        waitFor([&] { return reports >= kFrames; });
    }
    QObject::disconnect(counter);
    link.closePort();
    state.SetBytesProcessed(state.iterations() * stream.size());
}
BENCHMARK(BM_LinkReceivePath)->Arg(26)->Arg(260)->Arg(2600)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv)
{
    QTemporaryDir dir;
    QDir::setCurrent(dir.path()); // the link's log tree goes here
    QCoreApplication app(argc, argv);
    qInstallMessageHandler(silence);
    // Every log line is echoed on standard error; keep it out of the results.
    std::freopen("/dev/null", "w", stderr);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    FileLogger::instance().flush();
    return 0;
}
