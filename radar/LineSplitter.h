#pragma once

// Cuts the bytes of a log file into lines, block by block, for the log reader: the same
// cut whether a file is read as a stream or in pieces on several threads.

#include <cstddef>
#include <cstdint>
#include <string>

namespace linklog {

/// The longest line the reader takes; a longer one is counted as unreadable and skipped,
/// so that memory is bounded by this and not by the file. A read's hex text is three bytes
/// per byte received: far below this.
constexpr std::size_t kMaxLineBytes = 1 << 20;

/// Lines end at LF and at NUL bytes. A run of NUL bytes is one event of its own: the logger
/// never writes one, and a file whose tail was zero-filled by a crash or preallocation still
/// yields the lines after the zeros. A line that lies in one block is handed on where it
/// lies; one that runs across blocks is gathered, up to kMaxLineBytes (past that only its
/// end is looked for, and it is handed on as overlong, without its text).
class LineSplitter
{
public:
    enum class Step
    {
        Line,     ///< a line, without its LF
        NulRun,   ///< a run of NUL bytes starts at `Out::at`
        NeedMore, ///< the block is done with: feed the next, or finish
    };
    struct Out
    {
        /// The line's bytes, valid until the next feed(); empty when overlong.
        const char* text = nullptr;
        std::size_t size = 0;
        bool overlong = false;
        /// Where the line or the run starts, in bytes from the start of the file.
        std::int64_t at = 0;
    };

    /// Starts anew after the byte `previous`: LF for the start of a file. A line or a run of
    /// NUL bytes that runs on from before is not cut again: its rest is skipped.
    void start(char previous = '\n');
    /// The next block of the file, which starts `offset` bytes into it. The bytes of the
    /// block before must have been taken (next() said NeedMore).
    void feed(const char* data, std::size_t size, std::int64_t offset);
    /// What comes next in the block.
    Step next(Out& out);
    /// At the end of the file: the last line when it has no LF. False when there is none.
    bool finish(Out& out);

    /// A line has started and not ended yet.
    bool inLine() const { return m_state == State::InLine; }
    /// ... and is known to be overlong.
    bool overlong() const { return m_line.overlong; }
    /// Bytes from the start of the file up to the first byte not yet taken.
    std::int64_t position() const { return m_block.offset + std::int64_t(m_block.pos); }

private:
    /// The first LF or NUL from `pos` on, or the block's end.
    std::size_t lineEnd(std::size_t pos);
    /// Takes the open line's bytes up to `end` of the block into the gathered text.
    void gather(std::size_t end);
    /// Hands on the open line, which ends at `end` of the block (an LF or a NUL there).
    Step endLine(std::size_t end, Out& out);

    /// Where the bytes at m_pos stand.
    enum class State
    {
        Between,  ///< between lines
        InNulRun, ///< inside a run of NUL bytes already told
        InLine,   ///< inside a line
        Skipping, ///< inside the rest of a line that started before start()
    };

    /// The block being cut, and the first NUL in it at or after where lines were last
    /// looked for (or its end).
    struct Block
    {
        const char* data = nullptr;
        std::size_t pos = 0;
        std::size_t end = 0;
        std::int64_t offset = 0;
        std::size_t nulAt = 0;
    };
    /// The open line: where it starts in the file, whether it started in this block (then
    /// at `Block::pos`, nothing of it gathered yet), whether it is overlong, what is gathered.
    struct OpenLine
    {
        std::int64_t at = 0;
        bool inBlock = false;
        bool overlong = false;
        std::string carry;
    };

    State m_state = State::Between;
    Block m_block;
    OpenLine m_line;
};

/// The first position from `pos` on that does not hold a NUL byte (or `end`), 32 bytes at
/// a time: a zero-filled stretch of a file is skipped at memory speed.
std::size_t skipZeros(const char* data, std::size_t pos, std::size_t end);

} // namespace linklog
