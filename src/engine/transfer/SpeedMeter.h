#pragma once

#include <cstdint>
#include <optional>

// The run's one speed meter: bytes a second from readings of the performance counter. A transfer's speed
// is sampled at most once a second over the bytes since the last sample, so the figure neither flickers nor
// lags; the manifest's is its average since the request began.
class SpeedMeter {
public:
    SpeedMeter();

    // Counts from now (or from an earlier counter reading), with `bytes` already received.
    void Restart(std::int64_t bytes = 0);
    void RestartAt(std::int64_t counterReading, std::int64_t bytes);
    // With `bytes` received in all: a new speed when more than a second has passed since the last sample.
    std::optional<double> Sample(std::int64_t bytes);
    // With `bytes` received in all: the average since the last restart; nothing when no tick has passed.
    std::optional<double> Average(std::int64_t bytes) const;

private:
    const std::int64_t frequency_;
    std::int64_t start_ = 0;
    std::int64_t sampleStart_ = 0;
    std::int64_t bytesAtStart_ = 0;
    std::int64_t bytesAtSample_ = 0;
};
