// Lines per second through the file logger: queue, writer thread and file, as a saturated
// serial line drives it (one "RecvData:" line of a one-target report per frame), with an
// empty day directory and with 100 full files already in it. The echo goes to /dev/null.
#include "FileLogger.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <memory>
#include <optional>

namespace {

constexpr qint64 kFullFile = 5242880;
const LocalTime kDay{2024, 1, 31, 12, 0, 0, 0};

/// The hex text of a one-target report, as the receive path logs it.
QByteArray recvLine(int i)
{
    QByteArray line("RecvData:FF EE DD 00 0B 07 01 ");
    line += QByteArray::number(i & 0xFF, 16).toUpper().rightJustified(2, '0');
    line += " 2A 00 00 00 00 5B EE CC BB 00 00 00 ";
    return line;
}

void BM_LoggerLines(benchmark::State& state)
{
    const int fullFiles = int(state.range(0));
    const int lines = int(state.range(1));
    QList<QByteArray> texts;
    for (int i = 0; i < 256; ++i)
        texts.append(recvLine(i));
    std::int64_t written = 0;
    for (auto _ : state) {
        state.PauseTiming();
        auto dir = std::make_unique<QTemporaryDir>();
        const QString day = dir->filePath("log/20240131");
        QDir().mkpath(day);
        for (int n = 0; n < fullFiles; ++n) {
            QFile file(QStringLiteral("%1/logfile_%2.txt").arg(day).arg(n));
            if (!file.open(QIODevice::WriteOnly) || !file.resize(kFullFile)) {
                state.SkipWithError("cannot create the full files");
                return;
            }
        }
        FileLoggerOptions options;
        options.rootDir = dir->path().toStdString();
        options.localTime = [] { return kDay; };
        auto logger = std::make_unique<FileLogger>(options);
        state.ResumeTiming();

        for (int i = 0; i < lines; ++i)
            logger->writeLine(texts[i & 0xFF]);
        logger->flush();

        state.PauseTiming();
        logger.reset();
        dir.reset();
        written += lines;
        state.ResumeTiming();
    }
    state.counters["lines/s"] = benchmark::Counter(double(written), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_LoggerLines)
    ->ArgNames({"fullFiles", "lines"})
    ->Args({0, 20000})
    ->Args({100, 20000})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(3);

/// What the thread that logs pays: 20,000 lines handed over in reads of `lines per read`
/// lines, each line alone or each read as one batch; the writer's work is not timed.
void BM_LoggerCallerPerRead(benchmark::State& state)
{
    const int perRead = int(state.range(0));
    const bool batched = state.range(1) != 0;
    constexpr int kLines = 20000;
    QList<QByteArray> texts;
    for (int i = 0; i < 256; ++i)
        texts.append(recvLine(i));
    std::int64_t handed = 0;
    for (auto _ : state) {
        state.PauseTiming();
        auto dir = std::make_unique<QTemporaryDir>();
        FileLoggerOptions options;
        options.rootDir = dir->path().toStdString();
        auto logger = std::make_unique<FileLogger>(options);
        state.ResumeTiming();

        for (int i = 0; i < kLines; i += perRead) {
            std::optional<FileLogger::Batch> batch;
            if (batched)
                batch.emplace(*logger);
            for (int k = 0; k < perRead; ++k)
                logger->writeLine(texts[(i + k) & 0xFF]);
        }

        state.PauseTiming();
        logger->flush();
        logger.reset();
        dir.reset();
        handed += kLines;
        state.ResumeTiming();
    }
    state.counters["lines/s"] = benchmark::Counter(double(handed), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_LoggerCallerPerRead)
    ->ArgNames({"perRead", "batched"})
    ->Args({4, 0})
    ->Args({4, 1})
    ->Args({40, 0})
    ->Args({40, 1})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(5);

} // namespace

int main(int argc, char** argv)
{
    // The echo of every line would flood the terminal and measure it instead.
    const int null = open("/dev/null", O_WRONLY);
    if (null >= 0) {
        dup2(null, STDERR_FILENO);
        close(null);
    }
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
