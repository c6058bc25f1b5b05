/*
 * Converts between wavelength in nm, photon energy in eV, wavenumber in cm-1 and Raman shift,
 * using nm as the hub: toNm and fromNm dispatch on the Unit to the pairwise conversions, and
 * parseQuantity reads a number with an optional unit after it. Every conversion that divides
 * checks its divisor first through requirePositive, so zero, negative, NaN or infinite input
 * throws std::invalid_argument with a message naming the quantity and its unit instead of
 * returning an infinity or a negative length.
 */
#include "state/Units.h"

#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <stdexcept>
#include <string>

namespace dd::units {

namespace {

// "%g" keeps messages short, at most six significant digits (1239.84198 prints as 1239.84).
std::string num(double v) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%g", v);
  return buf;
}

// Written as a negated test so that NaN, for which both comparisons are false, is rejected too.
void requirePositive(double v, const char* what, const char* unit) {
  if (!std::isfinite(v) || v <= 0)
    throw std::invalid_argument(std::string(what) + " must be greater than zero (got " + num(v) + " " + unit + ")");
}

std::string lower(std::string_view s) {
  std::string o;
  // The cast to unsigned char keeps bytes above 127, such as those of "cm⁻¹", from reaching
  // std::tolower as negative values, which it does not accept.
  for (char c : s) o += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return o;
}

}  // namespace

double nmToEv(double nm) {
  requirePositive(nm, "a wavelength to convert", "nm");
  return kEvNm / nm;
}
double evToNm(double ev) {
  requirePositive(ev, "a photon energy", "eV");
  return kEvNm / ev;
}
double nmToWavenumber(double nm) {
  requirePositive(nm, "a wavelength to convert", "nm");
  return kCmNm / nm;
}
double wavenumberToNm(double perCm) {
  requirePositive(perCm, "a wavenumber", "cm-1");
  return kCmNm / perCm;
}
double ramanShift(double excitationNm, double nm) {
  requirePositive(excitationNm, "the excitation wavelength", "nm");
  requirePositive(nm, "a wavelength to convert", "nm");
  // Positive on the Stokes side: excitation at 532 nm is 18797.0 cm-1, light at 550 nm is 18181.8
  // cm-1, so the shift is about 615 cm-1.
  return kCmNm / excitationNm - kCmNm / nm;
}
double ramanShiftToNm(double excitationNm, double shiftPerCm) {
  requirePositive(excitationNm, "the excitation wavelength", "nm");
  if (!std::isfinite(shiftPerCm)) throw std::invalid_argument("a Raman shift must be a finite number");
  // Absolute wavenumber of the scattered light; a shift equal to or above the excitation's own
  // wavenumber leaves nothing positive, hence the throw below.
  const double absolute = kCmNm / excitationNm - shiftPerCm;
  if (absolute <= 0)
    throw std::invalid_argument("a Raman shift of " + num(shiftPerCm) + " cm-1 is beyond the excitation line at " +
                                num(excitationNm) + " nm (" + num(kCmNm / excitationNm) + " cm-1)");
  return kCmNm / absolute;
}

double toNm(double value, Unit unit, double excitationNm) {
  switch (unit) {
    case Unit::Nm: return value;
    case Unit::Ev: return evToNm(value);
    case Unit::Wavenumber: return wavenumberToNm(value);
    case Unit::RamanShift: return ramanShiftToNm(excitationNm, value);
  }
  // Reached only for a value outside the four enumerators, since every case returns.
  return value;
}

double fromNm(double nm, Unit unit, double excitationNm) {
  switch (unit) {
    case Unit::Nm: return nm;
    case Unit::Ev: return nmToEv(nm);
    case Unit::Wavenumber: return nmToWavenumber(nm);
    case Unit::RamanShift: return ramanShift(excitationNm, nm);
  }
  return nm;
}

Unit parseUnit(std::string_view name) {
  const std::string n = lower(name);
  if (n == "nm") return Unit::Nm;
  if (n == "ev") return Unit::Ev;
  // The name is already lowercased, so "CM-1" matches as well; the superscript form is compared as
  // its UTF-8 bytes.
  if (n == "cm-1" || n == "cm^-1" || n == "1/cm" || n == "cm⁻¹") return Unit::Wavenumber;
  if (n == "raman") return Unit::RamanShift;
  throw std::invalid_argument("unknown unit '" + std::string(name) + "' (use nm, eV or cm-1)");
}

const char* unitName(Unit unit) {
  switch (unit) {
    case Unit::Nm: return "nm";
    case Unit::Ev: return "eV";
    case Unit::Wavenumber: return "cm-1";
    case Unit::RamanShift: return "cm-1 (Raman shift)";
  }
  return "";
}

Quantity parseQuantity(std::string_view text, Unit defaultUnit, bool difference) {
  const std::string s(text);
  const char* begin = s.c_str();
  while (*begin == ' ') ++begin;
  char* end = nullptr;
  // Cleared first so that an ERANGE seen afterwards can only come from this strtod call.
  errno = 0;
  const double v = std::strtod(begin, &end);
  // strtod would take "inf", "nan" and hex; a wavelength is plain decimal.
  const bool plain = end != begin && std::string_view(begin, static_cast<std::size_t>(end - begin))
                                             .find_first_not_of("0123456789+-.eE") == std::string_view::npos;
  // The character check rejects what strtod would otherwise take, because "inf", "nan" and hex
  // such as "0x10" contain letters other than e or E.
  if (!plain || errno == ERANGE || !std::isfinite(v))
    throw std::invalid_argument("not a number: '" + s + "'");
  // end points into the local copy s, so rest is valid only while s lives.
  std::string_view rest(end);
  while (!rest.empty() && rest.front() == ' ') rest.remove_prefix(1);
  while (!rest.empty() && rest.back() == ' ') rest.remove_suffix(1);
  Quantity q{v, rest.empty() ? defaultUnit : parseUnit(rest)};
  // Called only for its checks and the result is dropped, so "0eV" or "-5cm-1" throws here while a
  // difference such as a scan step of -5 cm-1 passes; nm and Raman values are not checked here.
  if (!difference && (q.unit == Unit::Ev || q.unit == Unit::Wavenumber)) toNm(q.value, q.unit);  // zero, negative: say so now
  return q;
}

}  // namespace dd::units
