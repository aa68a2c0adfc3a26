/*
 * Turns byte counts and rates into transfer lines by scaling them with decimal powers, rounding
 * through Fixed, which ignores the locale, and converting the joined text to QString last.
 */
#include "engine/ProgressTexts.h"

#include <charconv>
#include <cmath>
#include <string>

namespace {

// printf's "%.Nf" without the locale: std::to_chars is correctly rounded, as glibc's printf is.
std::string Fixed(double value, int decimals) {
    if (!std::isfinite(value))
        return std::isnan(value) ? "nan" : (value < 0 ? "-inf" : "inf");
    // The largest double has 309 digits before the point, so with at most one decimal asked for
    // here the conversion always fits.
    char buffer[400];
    const auto result =
        std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed, decimals);
    return std::string(buffer, result.ptr);
}

} // namespace

QString SpeedText(double v) {
    std::string text;
    if (v < 1000)
        text = Fixed(v, 0) + " B/s";
    else if (v < 1000000)
        text = Fixed(v * 0.001, 0) + " KB/s";
    else
        text = Fixed(v * 0.000001, 1) + " MB/s";
    return QString::fromStdString(text);
}

QString ManifestProgressText(std::int64_t received, std::int64_t expected) {
    return QString::fromStdString(Fixed(received * 0.000001, 1) + " MB of " + Fixed(expected * 0.000001, 1) +
                                  " MB");
}

QString DownloadProgressText(std::int64_t r, std::int64_t t) {
    std::string text;
    // Each amount picks its own unit, and exactly 1000000000 still reads 1000 MB.
    if (r <= 1000000000)
        text = Fixed(r * 0.000001, 0) + " MB of ";
    else
        text = Fixed(r * 0.000000001, 1) + " GB of ";
    if (t <= 1000000000)
        text += Fixed(t * 0.000001, 0) + " MB";
    else
        text += Fixed(t * 0.000000001, 1) + " GB";
    // Nothing expected (an empty step) reads 0% rather than dividing by zero.
    const std::int64_t percent = t == 0 ? 0 : (100 * r) / t;
    // Integer division truncates: 999 of 1000 gives 99%, so 100% waits until r reaches t.
    text += " (" + std::to_string(static_cast<std::uint32_t>(percent)) + "%)";
    return QString::fromStdString(text);
}
