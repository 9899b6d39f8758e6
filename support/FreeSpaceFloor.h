#pragma once

#include <cstdint>
#include <optional>
#include <string>

/// The free space the log leaves on its filesystem. Lines that would take the filesystem
/// below the floor are not written; the writer counts them as one gap, tells it once as it
/// starts and resumes by itself when space returns.
class FreeSpaceFloor
{
public:
    /// The default floor's upper bound and its share of the filesystem.
    static constexpr std::uint64_t kDefaultMaxBytes = 1024ULL * 1024 * 1024;
    static constexpr std::uint64_t kDefaultPercent = 5;

    /// What may still be written, and in which unit the filesystem allocates it.
    struct Room
    {
        /// Bytes above the floor; the largest value when there is no floor or the filesystem
        /// cannot be examined (the write itself then tells).
        std::uint64_t bytes = 0;
        /// The filesystem's unit of allocation (1 when unknown).
        std::uint64_t blockSize = 1;
        /// `bytes` rounded up to whole blocks: what writing them takes off the room.
        std::uint64_t cost(std::uint64_t bytes) const;
    };

    /// `keepFreeBytes`: the configured floor; empty for the default, 0 for none.
    explicit FreeSpaceFloor(std::optional<std::uint64_t> keepFreeBytes) : m_keep(keepFreeBytes) {}

    /// The default floor of a filesystem of `totalBytes`: the smaller of 1 GiB and 5 %.
    static std::uint64_t defaultFor(std::uint64_t totalBytes);

    /// The room of a filesystem of `totalBytes` with `freeBytes` available to the log, in
    /// blocks of `blockSize` (0 counts as 1), under the floor `keepFreeBytes` (empty: the
    /// default). One block stays aside for the partly filled last block of a file and its
    /// metadata, also with a floor of 0.
    static Room roomFor(std::optional<std::uint64_t> keepFreeBytes, std::uint64_t totalBytes,
                        std::uint64_t freeBytes, std::uint64_t blockSize);

    /// The room on the filesystem of `folder`, or of `fallback` when `folder` is missing.
    /// Remembers the floor it used.
    Room room(const std::string& folder, const std::string& fallback);

    /// The floor in bytes as `room` last computed it (0 before).
    std::uint64_t inUse() const { return m_inUse; }

private:
    const std::optional<std::uint64_t> m_keep;
    std::uint64_t m_inUse = 0;
};
