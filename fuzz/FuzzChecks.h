#pragma once

// The checks behind the fuzz targets, also replayed by the ordinary test suite on every
// committed corpus and regression input. Each returns an empty text when every check
// holds, otherwise what failed; memory faults are left to the sanitizers.

#include <cstddef>
#include <cstdint>
#include <string>

namespace fuzzcheck {

/// Runs the frame functions (find, measure, verify, every decoder, hex text, build) on the
/// input and on every frame found in it, each compared with a decoding of its own.
std::string checkFrameFunctions(const std::uint8_t* data, std::size_t size);

/// Cuts the input's stream into chunks and feeds them to the link's reassembly; a reference
/// model of the receive rules, with a frame scanner of its own, must see the same events:
/// the same frames, once each, in stream order, and nothing else; and the same held bytes
/// told with each chunk (a pending frame's only once they have grown enough).
///
/// Input: byte 0 holds the number c (mod 16) of cut bytes that follow; each of them gives
/// a chunk size (value + 1), used in turn; the rest is the stream. c = 0 feeds the stream
/// whole. A valid baud-rate answer with result 1 empties the buffer, as the window's
/// reopen at the new rate does; a valid answer 0x02 reads the next chunk from inside its
/// handling (up to 4 deep), as a read during a slot's modal loop does.
std::string checkReassembly(const std::uint8_t* data, std::size_t size);

/// Reads the input as a log file into the report's figures, once and as two inputs of the
/// same bytes: the figures stay within their bounds (gaps above the stated threshold, lists
/// within their caps, every event listed or counted per hour), and the two readings make
/// the same session, each frame found in both inputs, wherever the stamps never step back.
std::string checkReport(const std::uint8_t* data, std::size_t size);

} // namespace fuzzcheck
