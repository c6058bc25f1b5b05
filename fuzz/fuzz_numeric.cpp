// The numeric text rules: whatever the text, conversions either give a value
// that agrees with the other rules or throw ConversionError.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "FuzzSupport.h"
#include "state/NumericText.h"

using namespace dd;

namespace {
// Well-formed UTF-8 (overlong forms and surrogates are not checked: they still
// split into whole characters the same way every time).
bool wellFormed(const std::string& t) {
  for (std::size_t i = 0; i < t.size();) {
    const auto c = static_cast<unsigned char>(t[i]);
    const std::size_t len = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
    if (len == 0 || i + len > t.size()) return false;
    for (std::size_t k = 1; k < len; ++k)
      if ((static_cast<unsigned char>(t[i + k]) & 0xC0) != 0x80) return false;
    i += len;
  }
  return true;
}

template <class F>
void noneButConversionErrors(F&& f) {
  try {
    f();
  } catch (const ConversionError&) {
  }
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > 1024) return 0;
  const std::string text(reinterpret_cast<const char*>(data), size);

  const bool numeric = isNumeric(text);
  noneButConversionErrors([&] {
    const double v = textToDouble(text);
    DD_FUZZ_CHECK(numeric);
    DD_FUZZ_CHECK(std::isfinite(v));
    // The whole number is also the leading one.
    DD_FUZZ_CHECK(leadingNumber(text) == v);
    // Its shortest text reads as a number again, close to it.
    const std::string plain = plainDecimal(v);
    DD_FUZZ_CHECK(isNumeric(plain));
    DD_FUZZ_CHECK(plain.find_first_of("eE") == std::string::npos);
    const double back = textToDouble(plain);
    DD_FUZZ_CHECK(std::fabs(back - v) <= std::fabs(v) * 1e-14 + 1e-300 || (v != 0 && std::fabs(v) < 1e-15));
    noneButConversionErrors([&] { DD_FUZZ_CHECK(isNumeric(formatWave(v))); });
    noneButConversionErrors([&] { formatHash(v); });
    noneButConversionErrors([&] { formatDotHash(v); });
    const double r = round2(v);
    DD_FUZZ_CHECK(std::isfinite(r) || !std::isfinite(v * 100));
    noneButConversionErrors([&] {
      const std::int32_t i = textToInt32(text);
      DD_FUZZ_CHECK(std::fabs(static_cast<double>(i) - v) <= 0.5);
    });
    noneButConversionErrors([&] {
      const std::int16_t i = textToInt16(text);
      DD_FUZZ_CHECK(std::fabs(static_cast<double>(i) - v) <= 0.5);
    });
  });
  if (numeric) noneButConversionErrors([&] { textToDouble(text); });
  noneButConversionErrors([&] {
    const double v = leadingNumber(text);
    DD_FUZZ_CHECK(std::isfinite(v));
  });

  // Split at the first 0x01 into text and allowed set.
  const auto sep = text.find('\x01');
  const std::string a = text.substr(0, sep);
  const std::string allowed = sep == std::string::npos ? "0123456789" : text.substr(sep + 1);
  const std::string kept = strKeepChars(a, allowed);
  DD_FUZZ_CHECK(kept.size() <= a.size());
  // Keeping twice keeps the same (in malformed text the kept bytes may join
  // into characters that were not there before).
  if (wellFormed(a) && wellFormed(allowed)) DD_FUZZ_CHECK(strKeepChars(kept, allowed) == kept);
  return 0;
}
