#pragma once
// The numeric text rules every operation leans on.
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

namespace dd {

// A conversion that cannot be made (not a number, out of range).
struct ConversionError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// Reads as a number as a whole; blanks (space, tab) around it allowed; "" is not numeric.
// Accepted: [+|-] digits [. [digits]] | [+|-] . digits, then optionally (e|E) [+|-] digits.
// Not accepted: thousands separators, hex, inf/nan, blanks inside, values beyond a double.
// Always a "." decimal point, whatever the locale.
bool isNumeric(std::string_view text);
// The number at the start of the text (after leading blanks), in the same form; 0 when
// there is none ("12abc" 12, " 3.5x" 3.5). Throws ConversionError when it is beyond a double.
double leadingNumber(std::string_view text);
// Nearest integer, an exact half to the even one; throws ConversionError out of range.
std::int16_t toInt16(double v);
std::int32_t toInt32(double v);
// A whole text (numeric, or throws ConversionError) to integers / double.
std::int16_t textToInt16(std::string_view text);
std::int32_t textToInt32(std::string_view text);
double textToDouble(std::string_view text);

// The two-decimal formats round exact halves away from zero and drop the sign of a
// value that rounds to zero. A value that is not finite throws ConversionError.
// "00000.00": at least five integer digits, two decimals, sign before the zeros.
std::string formatWave(double v);
// "####": whole number, halves away from zero, empty for zero.
std::string formatHash(double v);
// "#.00": two decimals, no leading zero below 1.
std::string formatDotHash(double v);
// Plain decimal text of a double, shortest form (500, 546.07, 1666.666, -100): at most
// fifteen significant digits, never an exponent, "0" for either zero.
std::string plainDecimal(double v);
// Round to two decimals (as text "0.00" read back); exact halves away from zero,
// and a value that rounds to zero is +0.
double round2(double v);

// The characters of text that occur in allowed, in order (UTF-8 characters compared whole).
std::string strKeepChars(std::string_view text, std::string_view allowed);

}  // namespace dd
