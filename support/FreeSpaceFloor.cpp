#include "FreeSpaceFloor.h"

#include <sys/statvfs.h>

#include <algorithm>
#include <limits>

namespace {

constexpr std::uint64_t kUnlimited = std::numeric_limits<std::uint64_t>::max();

} // namespace

std::uint64_t FreeSpaceFloor::Room::cost(std::uint64_t size) const
{
    return (size + blockSize - 1) / blockSize * blockSize;
}

std::uint64_t FreeSpaceFloor::defaultFor(std::uint64_t totalBytes)
{
    // Split so that the product cannot overflow for any size.
    return std::min(kDefaultMaxBytes,
                    totalBytes / 100 * kDefaultPercent + totalBytes % 100 * kDefaultPercent / 100);
}

FreeSpaceFloor::Room FreeSpaceFloor::roomFor(std::optional<std::uint64_t> keepFreeBytes,
                                             std::uint64_t totalBytes, std::uint64_t freeBytes,
                                             std::uint64_t blockSize)
{
    Room room;
    room.blockSize = std::max<std::uint64_t>(blockSize, 1);
    const std::uint64_t floor = keepFreeBytes ? *keepFreeBytes : defaultFor(totalBytes);
    // Saturating: a configured floor near the largest value leaves no room, not all of it.
    const std::uint64_t reserve =
        floor > kUnlimited - room.blockSize ? kUnlimited : floor + room.blockSize;
    room.bytes = freeBytes > reserve ? freeBytes - reserve : 0;
    return room;
}

FreeSpaceFloor::Room FreeSpaceFloor::room(const std::string& folder, const std::string& fallback)
{
    Room room;
    room.bytes = kUnlimited;
    if (m_keep && *m_keep == 0)
        return room;
    struct statvfs fs = {};
    if ((::statvfs(folder.c_str(), &fs) != 0 && ::statvfs(fallback.c_str(), &fs) != 0) ||
        fs.f_blocks == 0)
        return room;
    const std::uint64_t unit = std::max<std::uint64_t>(fs.f_frsize ? fs.f_frsize : fs.f_bsize, 1);
    const std::uint64_t total = static_cast<std::uint64_t>(fs.f_blocks) * unit;
    const std::uint64_t free = static_cast<std::uint64_t>(fs.f_bavail) * unit;
    m_inUse = m_keep ? *m_keep : defaultFor(total);
    return roomFor(m_keep, total, free, unit);
}
