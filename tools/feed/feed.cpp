// rv7350-feed: one-target reports into a pseudo-terminal at an exact byte rate, for
// measuring a reader of the line. A pseudo-terminal moves bytes at any speed, so the pace
// comes from the clock: after t seconds exactly rate * t bytes (whole frames) are due. What
// the line cannot take when it is due (the reader is behind and the pseudo-terminal's
// buffer is full) is dropped and counted, as a UART overrun would lose it.
//
// Standard output: the device path on the first line; "streaming" when the reader has
// opened the device at the expected rate and the stream starts; at the end one
// "key value" line per figure. Then it keeps the device until the reader closes it.

#include "FrameCodec.h"
#include "OptionTable.h"
#include "PtySpeed.h"
#include "UsageStatus.h"

#include <QStringList>

#include <cerrno>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <poll.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

constexpr int kExitOk = 0;
constexpr int kExitFailed = 1;
/// 8N1: ten bits on the line per byte.
constexpr int kBitsPerByte = 10;
constexpr auto kTick = std::chrono::milliseconds(1);
constexpr auto kOpenPoll = std::chrono::milliseconds(20);
/// The line's rate until the reader sets its own.
constexpr int kIdleBaud = 9600;
constexpr int kIdleBaudAlt = 4800;

struct FeedOptions
{
    int baud = 921600;
    double multiple = 1.0;
    double seconds = 10.0;
    double waitSeconds = 60.0;
    double lingerSeconds = 3600.0;
};

using Entry = OptionEntry<FeedOptions>;

const std::vector<Entry>& optionTable()
{
    static const std::vector<Entry> table = {
        {QStringLiteral("baud"), QChar(), QStringLiteral("RATE"),
         QStringLiteral("The line rate whose byte rate is fed (default 921600, 8N1); the "
                        "stream starts once the reader has set it."),
         cli::intInto(&FeedOptions::baud, 300, 100000000)},
        {QStringLiteral("multiple"), QChar(), QStringLiteral("X"),
         QStringLiteral("Feed X times that byte rate, above 0 and at most 64 (default 1)."),
         cli::numberInto(&FeedOptions::multiple, 0.0, 64.0, false)},
        {QStringLiteral("seconds"), QChar(), QStringLiteral("S"),
         QStringLiteral("How long to stream, above 0 and at most 86400 (default 10)."),
         cli::numberInto(&FeedOptions::seconds, 0.0, 86400.0, false)},
        {QStringLiteral("wait"), QChar(), QStringLiteral("S"),
         QStringLiteral("How long to wait for the reader to open the device (default 60)."),
         cli::numberInto(&FeedOptions::waitSeconds, 0.0, 3600.0, false)},
        {QStringLiteral("linger"), QChar(), QStringLiteral("S"),
         QStringLiteral("After the stream, keep the device until the reader closes it, at "
                        "most S seconds (default 3600)."),
         cli::numberInto(&FeedOptions::lingerSeconds, 0.0, 86400.0, true)},
        {QStringLiteral("help"), QChar('h'), QString(), QStringLiteral("Show this text and exit."),
         nullptr, ParseOutcome::Help},
    };
    return table;
}

volatile std::sig_atomic_t g_stop = 0;

void onSignal(int)
{
    g_stop = 1;
}

bool peerHolds(int master)
{
    pollfd probe{master, POLLIN, 0};
    return !(::poll(&probe, 1, 0) > 0 && (probe.revents & POLLHUP));
}

/// Reads and forgets what the reader sent (its commands), so its side never blocks.
/// False when the reader has closed the device.
bool drain(int master)
{
    char sink[4096];
    for (;;) {
        const ssize_t n = ::read(master, sink, sizeof sink);
        if (n > 0)
            continue;
        if (n < 0 && (errno == EAGAIN || errno == EINTR))
            return true;
        return false;
    }
}

QByteArray targetReport(std::uint64_t sequence)
{
    // One target walking a small square, so consecutive frames differ.
    const int step = static_cast<int>(sequence % 40);
    QByteArray payload;
    payload.append(static_cast<char>(step - 20));
    payload.append(static_cast<char>(10 + step));
    return codec::buildFrame(codec::TargetReport, payload);
}

} // namespace

int main(int argc, char** argv)
{
    QStringList arguments;
    for (int i = 1; i < argc; ++i)
        arguments << QString::fromLocal8Bit(argv[i]);
    FeedOptions options;
    QString message;
    switch (cli::parse(optionTable(), arguments, options, message)) {
    case ParseOutcome::Help:
        std::printf("Usage: rv7350-feed [OPTION]...\n"
                    "Feeds one-target reports into a new pseudo-terminal at an exact byte "
                    "rate.\n\nOptions:\n%s",
                    cli::optionLines(optionTable()).toLocal8Bit().constData());
        return kExitOk;
    case ParseOutcome::Error:
        std::fprintf(stderr, "rv7350-feed: %s\n", message.toLocal8Bit().constData());
        return cmdline::kUsageStatus;
    default:
        break;
    }
    std::signal(SIGTERM, onSignal);
    std::signal(SIGINT, onSignal);

    const int master = ::posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    char name[128] = {};
    if (master < 0 || ::grantpt(master) != 0 || ::unlockpt(master) != 0 ||
        ::ptsname_r(master, name, sizeof name) != 0 ||
        !setRawLine(master, options.baud == kIdleBaud ? kIdleBaudAlt : kIdleBaud)) {
        std::fprintf(stderr, "rv7350-feed: cannot set up a pseudo-terminal\n");
        return kExitFailed;
    }
    std::printf("%s\n", name);
    std::fflush(stdout);

    using Clock = std::chrono::steady_clock;
    const auto waitEnd = Clock::now() + std::chrono::duration_cast<Clock::duration>(
                                            std::chrono::duration<double>(options.waitSeconds));
    // Streaming starts when the reader has held the device with its rate set for two looks
    // in a row. The line starts at another rate, which a port closed again restores: a
    // short probe of the device (open, close) is not taken for the reader.
    int heldLooks = 0;
    while (heldLooks < 2) {
        heldLooks = peerHolds(master) && lineSpeed(master) == options.baud ? heldLooks + 1 : 0;
        drain(master);
        if (g_stop || Clock::now() > waitEnd) {
            std::fprintf(stderr, "rv7350-feed: nobody opened %s at %d baud\n", name, options.baud);
            return kExitFailed;
        }
        std::this_thread::sleep_for(kOpenPoll);
    }
    drain(master);

    const int frameSize = targetReport(0).size();
    const double bytesPerSecond = options.baud / double(kBitsPerByte) * options.multiple;
    const double framesPerSecond = bytesPerSecond / frameSize;
    const auto start = Clock::now();
    const auto end = start + std::chrono::duration_cast<Clock::duration>(
                                 std::chrono::duration<double>(options.seconds));
    std::printf("streaming\n");
    std::fflush(stdout);

    std::uint64_t offered = 0;
    std::uint64_t written = 0;
    std::uint64_t dropped = 0;
    std::uint64_t bytesWritten = 0;
    bool readerLeft = false;
    QByteArray pending; // the rest of a frame the line took only partly
    QByteArray chunk;
    auto next = start;
    for (;;) {
        const auto now = Clock::now();
        const bool last = now >= end || g_stop;
        const auto until = std::min(now, end);
        const double elapsed = std::chrono::duration<double>(until - start).count();
        const auto due = static_cast<std::uint64_t>(std::floor(elapsed * framesPerSecond));
        if (!drain(master)) {
            readerLeft = true;
            break;
        }
        chunk = pending;
        const int pendingSize = pending.size();
        const std::uint64_t fresh = due > offered ? due - offered : 0;
        for (std::uint64_t k = 0; k < fresh; ++k)
            chunk.append(targetReport(offered + k));
        offered += fresh;
        ssize_t n = chunk.isEmpty() ? 0 : ::write(master, chunk.constData(), chunk.size());
        if (n < 0) {
            if (errno != EAGAIN && errno != EINTR) {
                readerLeft = true;
                break;
            }
            n = 0;
        }
        bytesWritten += static_cast<std::uint64_t>(n);
        // A frame is either whole on the line or not there at all.
        if (n < pendingSize) {
            pending = pending.mid(int(n));
            dropped += fresh;
        } else {
            const std::uint64_t freshBytes = std::uint64_t(n) - pendingSize;
            const std::uint64_t complete = freshBytes / frameSize;
            const int partial = int(freshBytes % frameSize);
            written += complete + (pendingSize > 0 ? 1 : 0);
            if (partial > 0) {
                pending = chunk.mid(int(n), frameSize - partial);
                dropped += fresh - complete - 1;
            } else {
                pending.clear();
                dropped += fresh - complete;
            }
        }
        if (last && pending.isEmpty())
            break;
        if (last && Clock::now() > end + std::chrono::seconds(5))
            break;
        next += kTick;
        std::this_thread::sleep_until(next);
    }
    if (!pending.isEmpty())
        ++dropped;
    const double streamed = std::chrono::duration<double>(Clock::now() - start).count();
    std::printf("frame_bytes %d\nframes_offered %llu\nframes_written %llu\nframes_dropped %llu\n"
                "bytes_written %llu\nseconds %.3f\nreader_left %d\n",
                frameSize, static_cast<unsigned long long>(offered),
                static_cast<unsigned long long>(written), static_cast<unsigned long long>(dropped),
                static_cast<unsigned long long>(bytesWritten), streamed, readerLeft ? 1 : 0);
    std::fflush(stdout);
    // Closing the master would discard what the reader has not read yet: the device stays
    // until the reader closes it (or a signal, or the linger time ends).
    const auto lingerEnd = Clock::now() + std::chrono::duration_cast<Clock::duration>(
                                              std::chrono::duration<double>(options.lingerSeconds));
    while (!readerLeft && !g_stop && Clock::now() < lingerEnd && drain(master))
        std::this_thread::sleep_for(kOpenPoll);
    ::close(master);
    return readerLeft ? kExitFailed : kExitOk;
}
