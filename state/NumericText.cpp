#include "state/NumericText.h"

#include <array>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <system_error>

namespace dd {

namespace {

bool isBlank(char c) { return c == ' ' || c == '\t'; }
bool isDigit(char c) { return c >= '0' && c <= '9'; }

std::string_view trimBlanks(std::string_view t) {
  while (!t.empty() && isBlank(t.front())) t.remove_prefix(1);
  while (!t.empty() && isBlank(t.back())) t.remove_suffix(1);
  return t;
}

// Length of the longest prefix of t that is a number:
//   [+|-] (digits [. [digits]] | . digits) [(e|E) [+|-] digits]
// An exponent marker without digits after it is not part of the number.
// 0 when t does not start with a number.
std::size_t numberPrefix(std::string_view t) {
  std::size_t i = 0;
  const std::size_t n = t.size();
  if (i < n && (t[i] == '+' || t[i] == '-')) ++i;
  std::size_t digits = 0;
  while (i < n && isDigit(t[i])) ++i, ++digits;
  if (i < n && t[i] == '.') {
    ++i;
    while (i < n && isDigit(t[i])) ++i, ++digits;
  }
  if (digits == 0) return 0;
  if (i < n && (t[i] == 'e' || t[i] == 'E')) {
    std::size_t j = i + 1;
    if (j < n && (t[j] == '+' || t[j] == '-')) ++j;
    std::size_t expDigits = 0;
    while (j < n && isDigit(t[j])) ++j, ++expDigits;
    if (expDigits > 0) i = j;
  }
  return i;
}

// True when a number that from_chars found out of range is too small rather than too large.
bool isUnderflow(std::string_view num) {
  long order = 0;  // decimal position of the first significant digit, roughly
  bool seenPoint = false, seenSignificant = false;
  std::size_t i = 0;
  for (; i < num.size() && num[i] != 'e' && num[i] != 'E'; ++i) {
    const char c = num[i];
    if (c == '.') {
      seenPoint = true;
    } else if (isDigit(c)) {
      if (!seenSignificant && c != '0') seenSignificant = true;
      if (seenSignificant && !seenPoint) ++order;
      if (!seenSignificant && seenPoint) --order;
    }
  }
  if (!seenSignificant) return true;
  long exp = 0;
  if (i < num.size()) {
    std::string_view e = num.substr(i + 1);
    const bool neg = !e.empty() && e.front() == '-';
    if (!e.empty() && (e.front() == '+' || e.front() == '-')) e.remove_prefix(1);
    for (char c : e) {
      exp = exp * 10 + (c - '0');
      if (exp > 100000) break;
    }
    if (neg) exp = -exp;
  }
  return order + exp < 0;
}

// num is a whole number as numberPrefix accepts it. Locale-independent.
double parseNumber(std::string_view num) {
  std::string_view body = num;
  if (!body.empty() && body.front() == '+') body.remove_prefix(1);
  double v = 0;
  const auto res = std::from_chars(body.data(), body.data() + body.size(), v);
  if (res.ec == std::errc::result_out_of_range) {
    if (isUnderflow(body)) return body.front() == '-' ? -0.0 : 0.0;
    throw ConversionError("number out of range: " + std::string(num));
  }
  if (res.ec != std::errc() || res.ptr != body.data() + body.size())
    throw ConversionError("not a number: " + std::string(num));
  return v;
}

// Nearest integer, exact halves to the even one; independent of the FPU rounding mode.
double roundHalfEven(double v) {
  const double f = std::floor(v);
  const double diff = v - f;  // exact for finite v
  if (diff < 0.5) return f;
  if (diff > 0.5) return f + 1;
  return std::fmod(f, 2.0) == 0 ? f : f + 1;
}

template <typename Int>
Int toIntChecked(double v) {
  if (std::isnan(v)) throw ConversionError("not a number");
  const double r = roundHalfEven(v);
  if (!(r >= static_cast<double>(std::numeric_limits<Int>::min()) &&
        r <= static_cast<double>(std::numeric_limits<Int>::max())))
    throw ConversionError("integer out of range");
  return static_cast<Int>(r);
}

// Two decimals, exact halves away from zero, no sign when it rounds to zero.
// Writes into buf and returns the text; allocates nothing.
std::string_view fixed2(double v, std::array<char, 400>& buf) {
  if (!std::isfinite(v)) throw ConversionError("not a finite number");
  // A double that lies exactly on a half hundredth is m/8 with m odd.
  const double eighths = v * 8;
  if (std::fabs(v) < 1e14 && eighths == std::floor(eighths) && std::fmod(eighths, 2.0) != 0) {
    // Step a hair away from zero so the fixed conversion below rounds outwards.
    v = std::nextafter(v, v > 0 ? std::numeric_limits<double>::infinity()
                                : -std::numeric_limits<double>::infinity());
  }
  auto res = std::to_chars(buf.data(), buf.data() + buf.size(), v, std::chars_format::fixed, 2);
  std::string_view out(buf.data(), static_cast<std::size_t>(res.ptr - buf.data()));
  if (out == "-0.00") out.remove_prefix(1);
  return out;
}

}  // namespace

bool isNumeric(std::string_view text) {
  const std::string_view t = trimBlanks(text);
  if (t.empty() || numberPrefix(t) != t.size()) return false;
  try {
    return std::isfinite(parseNumber(t));
  } catch (const ConversionError&) {
    return false;
  }
}

double leadingNumber(std::string_view text) {
  std::string_view t = text;
  while (!t.empty() && isBlank(t.front())) t.remove_prefix(1);
  const std::size_t len = numberPrefix(t);
  if (len == 0) return 0;
  return parseNumber(t.substr(0, len));
}

std::int16_t toInt16(double v) { return toIntChecked<std::int16_t>(v); }
std::int32_t toInt32(double v) { return toIntChecked<std::int32_t>(v); }

double textToDouble(std::string_view text) {
  if (!isNumeric(text)) throw ConversionError("not numeric: \"" + std::string(text) + "\"");
  return parseNumber(trimBlanks(text));
}

std::int16_t textToInt16(std::string_view text) { return toInt16(textToDouble(text)); }
std::int32_t textToInt32(std::string_view text) { return toInt32(textToDouble(text)); }

double round2(double v) {
  std::array<char, 400> buf;
  const std::string_view s = fixed2(v, buf);
  double r = 0;
  std::from_chars(s.data(), s.data() + s.size(), r);
  return r;
}

std::string formatWave(double v) {
  std::array<char, 400> buf;
  std::string_view s = fixed2(v, buf);
  std::string out;
  if (s.front() == '-') {
    out += '-';
    s.remove_prefix(1);
  }
  const std::size_t intDigits = s.find('.');
  if (intDigits < 5) out.append(5 - intDigits, '0');
  out += s;
  return out;
}

std::string formatHash(double v) {
  if (!std::isfinite(v)) throw ConversionError("not a finite number");
  const double r = std::round(v);  // halves away from zero
  if (r == 0) return {};
  std::array<char, 400> buf;
  auto res = std::to_chars(buf.data(), buf.data() + buf.size(), r, std::chars_format::fixed, 0);
  return std::string(buf.data(), res.ptr);
}

std::string formatDotHash(double v) {
  std::array<char, 400> buf;
  const std::string_view s = fixed2(v, buf);
  std::string out(s);
  const std::size_t at = out.front() == '-' ? 1 : 0;
  if (out.compare(at, 2, "0.") == 0) out.erase(at, 1);
  return out;
}

std::string plainDecimal(double v) {
  if (std::isnan(v)) return "NaN";
  if (std::isinf(v)) return v > 0 ? "Infinity" : "-Infinity";
  if (v == 0) return "0";
  // Fifteen significant digits, written out without an exponent.
  std::array<char, 64> buf;
  auto res = std::to_chars(buf.data(), buf.data() + buf.size(), v, std::chars_format::scientific, 14);
  std::string_view s(buf.data(), static_cast<std::size_t>(res.ptr - buf.data()));
  const bool neg = s.front() == '-';
  if (neg) s.remove_prefix(1);
  const std::size_t e = s.find('e');
  std::string digits;
  digits += s[0];
  digits.append(s.substr(2, e - 2));
  int exp = 0;
  std::from_chars(s.data() + e + 1 + (s[e + 1] == '+' ? 1 : 0), s.data() + s.size(), exp);
  while (digits.size() > 1 && digits.back() == '0') digits.pop_back();

  std::string out;
  if (neg) out += '-';
  const int pointAt = exp + 1;  // digits before the decimal point
  const int nd = static_cast<int>(digits.size());
  if (pointAt <= 0) {
    out += "0.";
    out.append(static_cast<std::size_t>(-pointAt), '0');
    out += digits;
  } else if (pointAt >= nd) {
    out += digits;
    out.append(static_cast<std::size_t>(pointAt - nd), '0');
  } else {
    out.append(digits, 0, static_cast<std::size_t>(pointAt));
    out += '.';
    out.append(digits, static_cast<std::size_t>(pointAt));
  }
  return out;
}

std::string strKeepChars(std::string_view text, std::string_view allowed) {
  // Whole characters, not bytes, so a multi-byte character is kept or dropped as one.
  auto charLen = [](std::string_view t, std::size_t i) -> std::size_t {
    const auto lead = static_cast<unsigned char>(t[i]);
    std::size_t len = lead < 0x80 ? 1 : lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
    std::size_t k = 1;
    while (k < len && i + k < t.size() && (static_cast<unsigned char>(t[i + k]) & 0xC0) == 0x80) ++k;
    return k;
  };
  auto contains = [&](std::string_view ch) {
    for (std::size_t j = 0; j < allowed.size();) {
      const std::size_t len = charLen(allowed, j);
      if (allowed.substr(j, len) == ch) return true;
      j += len;
    }
    return false;
  };
  std::string out;
  for (std::size_t i = 0; i < text.size();) {
    const std::size_t len = charLen(text, i);
    const std::string_view ch = text.substr(i, len);
    if (contains(ch)) out += ch;
    i += len;
  }
  return out;
}

}  // namespace dd
