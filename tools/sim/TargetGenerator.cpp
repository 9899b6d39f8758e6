#include "TargetGenerator.h"

#include "FrameCodec.h"

#include <algorithm>
#include <cmath>
#include <random>

namespace {

constexpr double kTwoPi = 6.283185307179586;
constexpr double kMinX = -4.5;
constexpr double kMaxX = 4.5;
constexpr double kMinY = 0.5;
constexpr double kMaxY = 7.5;
/// Slow enough for a person walking: at most about 1.5 m/s along each axis.
constexpr double kMinFrequency = 0.02;
constexpr double kMaxFrequency = 0.06;

/// A double in [low, high) from the generator's next 32 bits (the same on every
/// platform, unlike the standard distributions).
double uniform(std::mt19937& generator, double low, double high)
{
    return low + (high - low) * (static_cast<double>(generator()) / 4294967296.0);
}

} // namespace

TargetGenerator::TargetGenerator(int count, std::uint32_t seed)
{
    std::mt19937 generator(seed);
    const double midX = (kMinX + kMaxX) / 2;
    const double midY = (kMinY + kMaxY) / 2;
    const double halfX = (kMaxX - kMinX) / 2;
    const double halfY = (kMaxY - kMinY) / 2;
    for (int i = 0; i < std::max(0, count); ++i) {
        Path path;
        path.centreX = uniform(generator, midX - halfX / 2, midX + halfX / 2);
        path.reachX = uniform(generator, 0.3, 1.0) * (halfX - std::abs(path.centreX - midX));
        path.frequencyX = uniform(generator, kMinFrequency, kMaxFrequency);
        path.phaseX = uniform(generator, 0.0, kTwoPi);
        path.centreY = uniform(generator, midY - halfY / 2, midY + halfY / 2);
        path.reachY = uniform(generator, 0.3, 1.0) * (halfY - std::abs(path.centreY - midY));
        path.frequencyY = uniform(generator, kMinFrequency, kMaxFrequency);
        path.phaseY = uniform(generator, 0.0, kTwoPi);
        m_paths.push_back(path);
    }
}

QVector<QPoint> TargetGenerator::positionsAt(double seconds) const
{
    QVector<QPoint> targets;
    targets.reserve(static_cast<int>(m_paths.size()));
    for (const Path& path : m_paths) {
        const double x =
            path.centreX + path.reachX * std::sin(kTwoPi * path.frequencyX * seconds + path.phaseX);
        const double y =
            path.centreY + path.reachY * std::sin(kTwoPi * path.frequencyY * seconds + path.phaseY);
        targets.append(QPoint(static_cast<std::int8_t>(codec::encodeCoordinate(x)),
                              static_cast<std::int8_t>(codec::encodeCoordinate(y))));
    }
    return targets;
}
