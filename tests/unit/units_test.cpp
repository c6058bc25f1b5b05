// Wavelength, photon energy, wavenumber and Raman shift.
#include <gtest/gtest.h>

#include <cmath>
#include <stdexcept>

#include "state/Units.h"

namespace dd::units {
namespace {

TEST(Units, ConvertsBothWaysAcrossTheTable) {
  struct Row {
    double nm, ev, perCm;
  };
  const Row rows[] = {
      {1239.84198, 1.0, 8065.54400},
      {500, 2.479683960, 20000},
      {632.8, 1.959295, 15802.781},
      {200, 6.1992099, 50000},
      {1e7, 1.23984198e-4, 1},
  };
  for (const Row& r : rows) {
    EXPECT_NEAR(nmToEv(r.nm), r.ev, 1e-6 * r.ev) << r.nm;
    EXPECT_NEAR(nmToWavenumber(r.nm), r.perCm, 1e-6 * r.perCm) << r.nm;
    EXPECT_NEAR(evToNm(nmToEv(r.nm)), r.nm, 1e-9 * r.nm);
    EXPECT_NEAR(wavenumberToNm(nmToWavenumber(r.nm)), r.nm, 1e-9 * r.nm);
    EXPECT_NEAR(toNm(fromNm(r.nm, Unit::Ev), Unit::Ev), r.nm, 1e-9 * r.nm);
  }
}

TEST(Units, RamanShiftIsRelativeToTheExcitation) {
  EXPECT_DOUBLE_EQ(ramanShift(532, 532), 0);
  // The 1332 cm-1 diamond line under 532 nm excitation lies near 572.57 nm.
  EXPECT_NEAR(ramanShiftToNm(532, 1332), 572.574, 0.001);
  EXPECT_NEAR(ramanShift(532, ramanShiftToNm(532, 1332)), 1332, 1e-9);
  EXPECT_LT(ramanShift(532, 500), 0);  // anti-Stokes side
  EXPECT_NEAR(toNm(1332, Unit::RamanShift, 532), 572.574, 0.001);
  EXPECT_THROW(ramanShiftToNm(532, 1e7 / 532), std::invalid_argument);  // beyond the line
  EXPECT_THROW(ramanShiftToNm(0, 100), std::invalid_argument);
}

TEST(Units, ZeroAndNegativeValuesAreRefusedWithAClearMessage) {
  for (double v : {0.0, -1.0, -0.0, double(NAN), double(INFINITY)}) {
    EXPECT_THROW(evToNm(v), std::invalid_argument) << v;
    EXPECT_THROW(wavenumberToNm(v), std::invalid_argument) << v;
    EXPECT_THROW(nmToEv(v), std::invalid_argument) << v;
  }
  try {
    evToNm(0);
    FAIL();
  } catch (const std::invalid_argument& e) {
    EXPECT_NE(std::string(e.what()).find("greater than zero"), std::string::npos) << e.what();
    EXPECT_NE(std::string(e.what()).find("eV"), std::string::npos) << e.what();
  }
  EXPECT_DOUBLE_EQ(toNm(-50, Unit::Nm), -50);  // a wavelength itself may be negative (the other order)
}

TEST(Units, ParsesAQuantityWithItsUnit) {
  struct Case {
    const char* text;
    double value;
    Unit unit;
  };
  const Case ok[] = {{"500", 500, Unit::Nm},        {"500nm", 500, Unit::Nm},
                     {"2.5eV", 2.5, Unit::Ev},       {"2.5 ev", 2.5, Unit::Ev},
                     {"15000cm-1", 15000, Unit::Wavenumber}, {"1.5e4cm^-1", 15000, Unit::Wavenumber},
                     {"-20.5", -20.5, Unit::Nm},      {"1e3nm", 1000, Unit::Nm}};
  for (const Case& c : ok) {
    const Quantity q = parseQuantity(c.text);
    EXPECT_DOUBLE_EQ(q.value, c.value) << c.text;
    EXPECT_EQ(q.unit, c.unit) << c.text;
  }
  EXPECT_EQ(parseQuantity("3", Unit::Ev).unit, Unit::Ev);
  for (const char* bad : {"", "eV", "2.5 J", "abc", "nan", "inf", "0x10", "0eV", "-2eV", "0cm-1", "5 5"})
    EXPECT_THROW(parseQuantity(bad), std::invalid_argument) << bad;
}

}  // namespace
}  // namespace dd::units
