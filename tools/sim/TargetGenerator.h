#pragma once

#include <QPoint>
#include <QVector>

#include <cstdint>
#include <vector>

/// Deterministic, smooth target paths inside the tool's default plot range (x -5..5 m,
/// y 0..8 m), kept half a metre off its edges.
///
/// Each target follows its own slow Lissajous curve whose centre, reach, periods and
/// phases come from the seed alone, so a seed always yields the same reports.
class TargetGenerator
{
public:
    TargetGenerator(int count, std::uint32_t seed);

    /// The targets at `seconds` after the first report, in 0.1 m wire units.
    QVector<QPoint> positionsAt(double seconds) const;

private:
    struct Path
    {
        double centreX = 0.0;
        double reachX = 0.0;
        double frequencyX = 0.0; ///< Hz
        double phaseX = 0.0;
        double centreY = 0.0;
        double reachY = 0.0;
        double frequencyY = 0.0;
        double phaseY = 0.0;
    };

    std::vector<Path> m_paths;
};
