// Wavelength, photon energy, wavenumber and Raman shift.
#include <gtest/gtest.h>

#include <cmath>
#include <stdexcept>

#include "state/Units.h"

#ifdef DD_CLI_PATH
#include <memory>
#include <sstream>

#include "PtyServer.h"
#include "duradud/Cli.h"
#include "support/TempDir.h"
#endif

namespace dd::units {
namespace {

TEST(Units, ConvertsBothWaysAcrossTheTable) {
  struct Row {
    double nm, ev, perCm;
  };
  // Each row is one value in nm, eV and cm-1. For example, 500 nm is 1e7/500 = 20000 cm-1, and
  // 1239.84198/500 = 2.47968 eV. Table values must match to 1e-6 relative.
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
    // Round trips must come back to within 1e-9 relative, far tighter than the table.
    EXPECT_NEAR(evToNm(nmToEv(r.nm)), r.nm, 1e-9 * r.nm);
    EXPECT_NEAR(wavenumberToNm(nmToWavenumber(r.nm)), r.nm, 1e-9 * r.nm);
    // fromNm and toNm pick the conversion from the Unit given.
    EXPECT_NEAR(toNm(fromNm(r.nm, Unit::Ev), Unit::Ev), r.nm, 1e-9 * r.nm);
  }
}

TEST(Units, RamanShiftIsRelativeToTheExcitation) {
  // The shift is the excitation wavenumber minus the scattered one, so equal wavelengths give
  // zero.
  EXPECT_DOUBLE_EQ(ramanShift(532, 532), 0);
  // The 1332 cm-1 diamond line under 532 nm excitation lies near 572.57 nm.
  EXPECT_NEAR(ramanShiftToNm(532, 1332), 572.574, 0.001);
  // Worked through: 1e7/532 = 18797.0 cm-1, minus 1332 gives 17465.0, and 1e7/17465.0 is about
  // 572.57 nm. A scattered 500 nm gives 18797 − 20000 < 0, the anti-Stokes side.
  EXPECT_NEAR(ramanShift(532, ramanShiftToNm(532, 1332)), 1332, 1e-9);
  EXPECT_LT(ramanShift(532, 500), 0);  // anti-Stokes side
  EXPECT_NEAR(toNm(1332, Unit::RamanShift, 532), 572.574, 0.001);
  // A shift equal to the whole excitation wavenumber leaves zero wavenumber, which has no
  // wavelength, so it throws.
  EXPECT_THROW(ramanShiftToNm(532, 1e7 / 532), std::invalid_argument);  // beyond the line
  EXPECT_THROW(ramanShiftToNm(0, 100), std::invalid_argument);
}

TEST(Units, ZeroAndNegativeValuesAreRefusedWithAClearMessage) {
  // Zero, negative, negative zero, NaN and infinity are each refused by all three conversions.
  for (double v : {0.0, -1.0, -0.0, double(NAN), double(INFINITY)}) {
    EXPECT_THROW(evToNm(v), std::invalid_argument) << v;
    EXPECT_THROW(wavenumberToNm(v), std::invalid_argument) << v;
    EXPECT_THROW(nmToEv(v), std::invalid_argument) << v;
  }
  // The message must state the rule and name the unit it applies to.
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
  // A bare number means nm. Unit case is ignored, a blank before the unit is allowed, and "cm-1"
  // or "cm^-1" both mean wavenumber. Exponent notation is accepted, and a negative value is
  // accepted only in nm.
  const Case ok[] = {{"500", 500, Unit::Nm},        {"500nm", 500, Unit::Nm},
                     {"2.5eV", 2.5, Unit::Ev},       {"2.5 ev", 2.5, Unit::Ev},
                     {"15000cm-1", 15000, Unit::Wavenumber}, {"1.5e4cm^-1", 15000, Unit::Wavenumber},
                     {"-20.5", -20.5, Unit::Nm},      {"1e3nm", 1000, Unit::Nm}};
  for (const Case& c : ok) {
    const Quantity q = parseQuantity(c.text);
    EXPECT_DOUBLE_EQ(q.value, c.value) << c.text;
    EXPECT_EQ(q.unit, c.unit) << c.text;
  }
  // The second argument sets the unit for a number written without one.
  EXPECT_EQ(parseQuantity("3", Unit::Ev).unit, Unit::Ev);
  // Refused: empty text, a unit alone, an unknown unit, spelled-out nan or inf, hex, zero or
  // negative eV and cm-1, and two numbers.
  for (const char* bad : {"", "eV", "2.5 J", "abc", "nan", "inf", "0x10", "0eV", "-2eV", "0cm-1", "5 5"})
    EXPECT_THROW(parseQuantity(bad), std::invalid_argument) << bad;
}

}  // namespace
}  // namespace dd::units

// ---- the command line takes a unit on any wavelength ---------------------------
#ifdef DD_CLI_PATH
namespace dd::units {
namespace {

// The exit code and both output streams of one command-line run.
struct CliRun {
  int rc;
  std::string out, err;
};

class CliUnits : public ::testing::Test {
 protected:
  // Each test gets a simulated device on a pseudo-terminal, with pacing off and a time scale of 0,
  // and keeps the device path for its runs.
  CliUnits() {
    sim::Options o;
    o.pacing = false;
    o.timeScale = 0;
    server_ = std::make_unique<sim::PtyServer>(o);
    device_ = server_->start();
  }
  ~CliUnits() override { server_->stop(); }
  CliRun run(std::vector<std::string> args) {
    // Every run is pointed at that device, in English, with JSON output, so the checks can search
    // the output text for fields.
    args.insert(args.begin(), {"--port", device_, "--lang", "en", "--json"});
    std::istringstream in;
    std::ostringstream out, err;
    const int rc = cli::runCli(args, in, out, err);
    return {rc, out.str(), err.str()};
  }
  test::TempDir home_;
  // DURADUD_HOME points the per-user folder at a temporary one for the whole fixture.
  test::ScopedEnv homeEnv_{"DURADUD_HOME", home_.path()};
  std::unique_ptr<sim::PtyServer> server_;
  std::string device_;
};

TEST_F(CliUnits, GotoAndScanTakeAUnitAndInfoShowsAllThree) {
  auto ev = run({"goto", "2.5eV"});
  EXPECT_EQ(ev.rc, 0) << ev.err;
  // 1239.84198/2.5 = 495.937 nm, which appears rounded as 495.94.
  EXPECT_NE(ev.out.find("\"wavelength_nm\":495.94"), std::string::npos) << ev.out;

  auto cm = run({"goto", "15000cm-1"});
  EXPECT_EQ(cm.rc, 0) << cm.err;
  // 1e7/15000 = 666.67 nm, matched on its leading digits.
  EXPECT_NE(cm.out.find("\"wavelength_nm\":666.6"), std::string::npos) << cm.out;

  auto scan = run({"scan", "2.5", "2.6", "0.05", "--unit", "eV"});
  EXPECT_EQ(scan.rc, 0) << scan.err;
  // From 2.5 to 2.6 eV in steps of 0.05, the middle target is 2.55.
  EXPECT_NE(scan.out.find("\"target_ev\":2.55"), std::string::npos) << scan.out;
  auto nm = run({"scan", "400", "500", "50", "--unit", "nm"});
  EXPECT_EQ(nm.rc, 0) << nm.err;
  // The trailing comma makes the match exactly 450, not a longer number that starts with 450.
  EXPECT_NE(nm.out.find("\"target_nm\":450,"), std::string::npos) << nm.out;

  auto info = run({"info"});
  EXPECT_EQ(info.rc, 0) << info.err;
  EXPECT_NE(info.out.find("\"energy_ev\":"), std::string::npos) << info.out;
  EXPECT_NE(info.out.find("\"wavenumber_cm1\":"), std::string::npos) << info.out;
}

TEST_F(CliUnits, ImpossibleValuesAndUnknownUnitsFailClearly) {
  struct Case {
    std::vector<std::string> args;
    const char* says;
  };
  // Each case must exit with 1 and name its rule on stderr. A scan mixing "2.5eV" with bare
  // numbers is refused as not being in one unit.
  const Case cases[] = {
      {{"goto", "0eV"}, "greater than zero"},
      {{"goto", "-3cm-1"}, "greater than zero"},
      {{"goto", "2", "--unit", "furlong"}, "unknown unit"},
      {{"scan", "2.5eV", "600", "10"}, "one unit"},
      {{"scan", "0", "2", "1", "--unit", "eV"}, "greater than zero"},
  };
  for (const auto& c : cases) {
    auto r = run(c.args);
    EXPECT_EQ(r.rc, 1) << c.args[0] << " " << c.args[1];
    EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
  }
}

}  // namespace
}  // namespace dd::units
#endif
