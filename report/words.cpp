/*
 * Writes counts, cycles, shapes and dates as text in one form for every output. It also measures
 * and cuts UTF-8 text by characters rather than by bytes.
 */
#include "report/words.h"

#include <cmath>
#include <cstdio>

#include "runlog/log_format.h"

namespace varnholt {

std::string Thousands(int64_t value) {
    // The magnitude in unsigned arithmetic: the most negative value has no
    // positive twin.
    const uint64_t magnitude = value < 0 ? 0 - static_cast<uint64_t>(value) : uint64_t(value);
    std::string digits = std::to_string(magnitude);
    // Commas go in from the right every three digits: "1234567" gets one at index 4, then one at
    // index 1, giving "1,234,567".
    for (int at = static_cast<int>(digits.size()) - 3; at > 0; at -= 3) {
        digits.insert(static_cast<size_t>(at), ",");
    }
    return (value < 0 ? "-" : "") + digits;
}

std::string CyclesText(double value) {
    if (!std::isfinite(value)) return "not finite";
    // llround past the range of a 64-bit integer gives its most negative.
    const double size = std::fabs(value);
    // From 10^15 up, and for magnitudes above 0 and below 0.995, three significant digits are
    // shown. Zero and everything else are rounded to whole cycles, and 10^15 lies far inside
    // llround's range.
    if (size >= 1e15 || (size > 0 && size < 0.995)) {
        char text[32];
        std::snprintf(text, sizeof text, "%.3g", value);
        return text;
    }
    return Thousands(std::llround(value));
}

std::string CyclesWords(double value) {
    const std::string text = CyclesText(value);
    // Only an exact "1" is singular, so 0.5 reads "0.5 cycles".
    return text + (text == "1" ? " cycle" : " cycles");
}

std::string Counted(int64_t count, const char* one, const char* many) {
    // Only a count of exactly 1 is singular; 0 and -1 take the plural.
    return Thousands(count) + " " + (count == 1 ? one : many);
}

std::string ShapeText(double beta) {
    if (!std::isfinite(beta)) return "not finite";
    // Example: 0.004 gives "0.004" rather than "0.00", and 1234.5 gives "1.23e+03". A negative
    // shape takes two decimals.
    char text[48];
    // Shapes past 1000 or below 0.01 are degenerate; their digits still show.
    std::snprintf(text, sizeof text, beta >= 1000 || (beta > 0 && beta < 0.01) ? "%.3g" : "%.2f",
                  beta);
    return text;
}

std::string DateText(int64_t localSeconds) {
    std::string iso = IsoLocalText(localSeconds);  // 2026-12-08T15:07:09
    // Index 10 holds the ISO form's T. Keeping the first 16 characters drops the seconds.
    iso[10] = ' ';
    return iso.substr(0, 16);
}

size_t Utf8Length(const std::string& text) {
    size_t n = 0;
    // UTF-8 continuation bytes have the form 10xxxxxx, and every other byte starts a character, so
    // the two bytes of "é" count once.
    for (const char c : text) n += (static_cast<unsigned char>(c) & 0xC0) != 0x80 ? 1 : 0;
    return n;
}

std::string Utf8Prefix(const std::string& text, size_t characters) {
    size_t seen = 0;
    for (size_t i = 0; i < text.size(); ++i) {
        // seen is compared before it is counted, so the cut falls at the lead byte of character
        // number characters, counted from 0: "héllo" with 2 gives "hé". Shorter text is returned
        // whole.
        if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80 && seen++ == characters) {
            return text.substr(0, i);
        }
    }
    return text;
}

}  // namespace varnholt
