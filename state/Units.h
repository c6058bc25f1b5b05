#pragma once
// Wavelength in nm, photon energy in eV and wavenumber in cm⁻¹, and a Raman
// shift in cm⁻¹ relative to an excitation wavelength. One place for every host
// (command line, Python, device server). Conversions that have no answer (zero
// or negative energy, wavenumber or wavelength) throw std::invalid_argument
// with a message that says so.
#include <string>
#include <string_view>

namespace dd::units {

inline constexpr double kEvNm = 1239.84198;  // E[eV] * λ[nm]
inline constexpr double kCmNm = 1e7;         // ν̃[cm⁻¹] * λ[nm]

enum class Unit { Nm, Ev, Wavenumber, RamanShift };

double nmToEv(double nm);
double evToNm(double ev);
double nmToWavenumber(double nm);
double wavenumberToNm(double perCm);
// Shift of light at nm from the excitation line, in cm⁻¹ (Stokes side positive).
double ramanShift(double excitationNm, double nm);
double ramanShiftToNm(double excitationNm, double shiftPerCm);

// value in unit -> nm, and back. excitationNm is used by RamanShift only.
double toNm(double value, Unit unit, double excitationNm = 0);
double fromNm(double nm, Unit unit, double excitationNm = 0);

// "nm", "eV", "cm-1" (also "ev", "cm^-1", "1/cm", "raman" for the shift).
Unit parseUnit(std::string_view name);
const char* unitName(Unit unit);

struct Quantity {
  double value = 0;
  Unit unit = Unit::Nm;
};
// "500", "500nm", "2.5eV", "15000cm-1", also with a space before the unit; the unit
// defaults to defaultUnit. Throws std::invalid_argument on anything else, and on zero or
// negative eV or cm-1 unless the quantity is a difference (a scan step).
Quantity parseQuantity(std::string_view text, Unit defaultUnit = Unit::Nm, bool difference = false);

}  // namespace dd::units
