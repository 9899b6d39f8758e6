#include "LineSplitter.h"

#include <cstring>

namespace linklog {

namespace {

/// The first `c` in [pos, end), or `end`.
std::size_t find(const char* data, std::size_t pos, std::size_t end, char c)
{
    const void* at = pos < end ? std::memchr(data + pos, c, end - pos) : nullptr;
    return at ? static_cast<std::size_t>(static_cast<const char*>(at) - data) : end;
}

} // namespace

std::size_t skipZeros(const char* data, std::size_t pos, std::size_t end)
{
    constexpr std::size_t kWords = 4;
    constexpr std::size_t kStride = kWords * sizeof(std::uint64_t);
    while (pos + kStride <= end) {
        std::uint64_t words[kWords];
        std::memcpy(words, data + pos, kStride);
        if ((words[0] | words[1] | words[2] | words[3]) != 0)
            break;
        pos += kStride;
    }
    while (pos + sizeof(std::uint64_t) <= end) {
        std::uint64_t word = 0;
        std::memcpy(&word, data + pos, sizeof word);
        if (word != 0)
            break;
        pos += sizeof word;
    }
    while (pos < end && data[pos] == '\0')
        ++pos;
    return pos;
}

void LineSplitter::start(char previous)
{
    m_data = nullptr;
    m_pos = m_end = 0;
    m_offset = 0;
    m_state = previous == '\0'   ? State::InNulRun
              : previous == '\n' ? State::Between
                                 : State::Skipping;
    m_overlong = false;
    m_lineInBlock = false;
    m_carry.clear();
}

void LineSplitter::feed(const char* data, std::size_t size, std::int64_t offset)
{
    m_data = data;
    m_pos = 0;
    m_end = size;
    m_offset = offset;
    // The logger never writes a NUL: most blocks are searched for one once.
    m_nulAt = find(data, 0, size, '\0');
    m_lineInBlock = false;
}

std::size_t LineSplitter::lineEnd(std::size_t pos)
{
    if (m_nulAt < pos)
        m_nulAt = find(m_data, pos, m_end, '\0');
    return find(m_data, pos, m_nulAt, '\n');
}

LineSplitter::Step LineSplitter::next(Out& out)
{
    while (m_pos < m_end) {
        if (m_state == State::Skipping) {
            m_pos = lineEnd(m_pos);
            if (m_pos < m_end)
                m_state = State::Between;
            continue;
        }
        if (m_state == State::InLine) {
            const std::size_t end = lineEnd(m_pos);
            if (end < m_end)
                return endLine(end, out);
            gather(m_end);
            break;
        }
        const char c = m_data[m_pos];
        if (c == '\n') {
            m_state = State::Between;
            ++m_pos;
            continue;
        }
        if (c == '\0') {
            const std::size_t run = m_pos;
            m_pos = skipZeros(m_data, m_pos, m_end);
            if (m_state == State::InNulRun)
                continue;
            m_state = State::InNulRun;
            out = Out();
            out.at = m_offset + std::int64_t(run);
            return Step::NulRun;
        }
        m_state = State::InLine;
        m_overlong = false;
        m_lineInBlock = true;
        m_lineAt = m_offset + std::int64_t(m_pos);
        m_carry.clear();
    }
    return Step::NeedMore;
}

bool LineSplitter::finish(Out& out)
{
    if (m_state != State::InLine)
        return false;
    m_state = State::Between;
    out.overlong = m_overlong;
    out.text = m_overlong ? nullptr : m_carry.data();
    out.size = m_overlong ? 0 : m_carry.size();
    out.at = m_lineAt;
    return true;
}

void LineSplitter::gather(std::size_t end)
{
    m_lineInBlock = false;
    const std::size_t run = end - m_pos;
    if (!m_overlong) {
        if (m_carry.size() + run > kMaxLineBytes) {
            m_overlong = true;
            m_carry.clear();
            m_carry.shrink_to_fit();
        } else {
            m_carry.append(m_data + m_pos, run);
        }
    }
    m_pos = end;
}

LineSplitter::Step LineSplitter::endLine(std::size_t end, Out& out)
{
    if (m_lineInBlock) {
        out.size = end - m_pos;
        out.overlong = out.size > kMaxLineBytes;
        out.text = m_data + m_pos;
    } else {
        gather(end);
        out.overlong = m_overlong;
        out.text = m_carry.data();
        out.size = m_carry.size();
    }
    if (out.overlong) {
        out.text = nullptr;
        out.size = 0;
    }
    out.at = m_lineAt;
    m_state = State::Between;
    m_lineInBlock = false;
    // A NUL that ends the line starts a run: it is told next.
    m_pos = m_data[end] == '\n' ? end + 1 : end;
    return Step::Line;
}

} // namespace linklog
