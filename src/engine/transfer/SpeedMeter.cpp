/*
 * Turns byte counts and counter readings into bytes a second. A restart sets two marks: Sample
 * moves the later one on with each speed it gives, while Average measures from the first, which
 * only a restart moves.
 */
#include "engine/transfer/SpeedMeter.h"

#include "platform/Counter.h"

SpeedMeter::SpeedMeter() : frequency_(platform::CounterFrequency()) {
    Restart();
}

void SpeedMeter::Restart(std::int64_t bytes) {
    RestartAt(platform::CounterNow(), bytes);
}

void SpeedMeter::RestartAt(std::int64_t counterReading, std::int64_t bytes) {
    start_ = sampleStart_ = counterReading;
    bytesAtStart_ = bytesAtSample_ = bytes;
}

std::optional<double> SpeedMeter::Sample(std::int64_t bytes) {
    const std::int64_t now = platform::CounterNow();
    if (bytes < bytesAtSample_) {
        // A transfer started over: its count went back, and the next sample counts from here.
        RestartAt(now, bytes);
        return std::nullopt;
    }
    // frequency_ is ticks a second. Until more than that has passed the mark stays, so the bytes
    // add up for the next sample.
    if (now - sampleStart_ <= frequency_)
        return std::nullopt;
    const double seconds = static_cast<double>(now - sampleStart_) / static_cast<double>(frequency_);
    // 3,000,000 bytes in 1.5 s give 2,000,000.
    const double speed = static_cast<double>(bytes - bytesAtSample_) / seconds;
    sampleStart_ = now;
    bytesAtSample_ = bytes;
    return speed;
}

std::optional<double> SpeedMeter::Average(std::int64_t bytes) const {
    const double seconds =
        static_cast<double>(platform::CounterNow() - start_) / static_cast<double>(frequency_);
    if (!(seconds > 0))
        return std::nullopt;
    return static_cast<double>(bytes - bytesAtStart_) / seconds;
}
