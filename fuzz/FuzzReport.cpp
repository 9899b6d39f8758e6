#include "FuzzChecks.h"

#include "LogFeed.h"
#include "ReportPage.h"
#include "SessionAccumulator.h"

#include <QString>

#include <sstream>
#include <sys/mman.h>
#include <unistd.h>

namespace fuzzcheck {

namespace {

/// Above this size an input may hold more things at one instant than the feed compares.
constexpr std::size_t kComparedInputBytes = 16384;

/// The bytes as a file of their own, gone with the object.
class MemoryFile
{
public:
    MemoryFile(const std::uint8_t* data, std::size_t size) : m_fd(memfd_create("log", 0))
    {
        std::size_t done = 0;
        while (m_fd >= 0 && done < size) {
            const ssize_t n = ::write(m_fd, data + done, size - done);
            if (n <= 0)
                break;
            done += std::size_t(n);
        }
        m_ok = m_fd >= 0 && done == size;
    }
    ~MemoryFile()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    MemoryFile(const MemoryFile&) = delete;
    MemoryFile& operator=(const MemoryFile&) = delete;

    bool ok() const { return m_ok; }
    QString path() const { return QStringLiteral("/proc/self/fd/%1").arg(m_fd); }

private:
    int m_fd;
    bool m_ok = false;
};

/// What every session's figures must hold, however odd the input.
std::string checkBounds(const report::SessionAccumulator& s)
{
    using S = report::SessionAccumulator;
    std::ostringstream out;
    const qint64 threshold = s.gapThresholdMs();
    const std::vector<report::Gap> gaps = s.gaps();
    if (gaps.size() > std::size_t(S::kListCap) || qint64(gaps.size()) > s.gapCount())
        out << gaps.size() << " gaps listed of " << s.gapCount() << "; ";
    for (const report::Gap& g : gaps)
        if (g.lengthMs <= threshold)
            out << "a gap of " << g.lengthMs << " ms listed below " << threshold << " ms; ";
    if (s.timeline().used() < 0 || s.timeline().used() > s.timeline().bins())
        out << s.timeline().used() << " time bins in use; ";
    if (s.backwardSteps().size() > std::size_t(S::kStepList) ||
        qint64(s.backwardSteps().size()) > s.backwardStepCount())
        out << "backward steps listed beyond their count; ";
    // Every event that goes to the list is listed or counted in an hour.
    qint64 listedKinds = 0;
    for (int k = 0; k < report::Event::kKindCount; ++k) {
        const auto kind = report::Event::Kind(k);
        if (kind != report::Event::Kind::TargetReport &&
            kind != report::Event::Kind::TargetInArea && kind != report::Event::Kind::AreaAnswer)
            listedKinds += s.count(kind);
    }
    qint64 leftOut = 0;
    for (const report::HourCounts& h : s.noticesLeftOut())
        for (qint64 n : h.counts)
            leftOut += n;
    for (qint64 n : s.noticesLeftOutLater())
        leftOut += n;
    const std::size_t listed = s.notices().size();
    if (listed > std::size_t(report::Event::kKindCount * (S::kKindFirst + S::kKindLatest)) ||
        qint64(listed) + s.noticesDropped() != listedKinds || leftOut != s.noticesDropped())
        out << listed << " events listed, " << s.noticesDropped() << " left out, " << leftOut
            << " counted per hour, of " << listedKinds << "; ";
    return out.str();
}

} // namespace

std::string checkReport(const std::uint8_t* data, std::size_t size)
{
    MemoryFile file(data, size);
    if (!file.ok())
        return std::string(); // no file to read: nothing to check

    report::SessionAccumulator once;
    report::LogFeed feedOnce(once);
    QString error;
    const bool read = feedOnce.feed({file.path()}, error);
    once.finish();
    std::string failure = checkBounds(once);
    report::summaryJson(once, report::PageOptions());

    // The same bytes as two inputs, or three, are one session: each frame found in more
    // than one input, and counted once.
    const auto sameSession = [&](int copies, const char* name, qint64& shared) {
        report::SessionAccumulator session;
        report::LogFeed feed(session);
        QStringList paths;
        for (int k = 0; k < copies; ++k)
            paths << file.path();
        QString errorCopies;
        const bool readCopies = feed.feed(paths, errorCopies);
        session.finish();
        shared = session.sharedFrames();
        std::string found = checkBounds(session);
        if (read != readCopies)
            found += std::string("the input read once and ") + name + " do not both read; ";
        if (!read || size > kComparedInputBytes)
            return found;
        for (int k = 0; k < report::Event::kKindCount; ++k) {
            const auto kind = report::Event::Kind(k);
            if (once.count(kind) != session.count(kind)) {
                std::ostringstream out;
                out << "event kind " << k << ": " << once.count(kind) << " read once, "
                    << session.count(kind) << " from the same input " << name << "; ";
                found += out.str();
            }
        }
        const qint64 frames = once.count(report::Event::Kind::TargetReport) +
                              once.count(report::Event::Kind::TargetInArea) +
                              once.count(report::Event::Kind::AreaAnswer) +
                              once.count(report::Event::Kind::ChecksumFailure) +
                              once.count(report::Event::Kind::AreaCommandAnswer) +
                              once.count(report::Event::Kind::BaudChange);
        // Frames of no kind the report counts are found in both too: at least these.
        if (session.sharedFrames() < frames) {
            std::ostringstream out;
            out << session.sharedFrames() << " frames found in more than one input of " << frames
                << " read once, the input given " << name << "; ";
            found += out.str();
        }
        return found;
    };
    qint64 twice = 0;
    qint64 thrice = 0;
    failure += sameSession(2, "twice", twice);
    failure += sameSession(3, "three times", thrice);
    if (read && size <= kComparedInputBytes && twice != thrice) {
        std::ostringstream out;
        out << twice << " frames found in more than one input given twice, " << thrice
            << " given three times; ";
        failure += out.str();
    }
    return failure;
}

} // namespace fuzzcheck
