#include <gtest/gtest.h>

#include <array>
#include <string>

#include "support/DialogRecorder.h"
#include "support/FakeHost.h"
#include "support/VirtualLoop.h"
#include "core/Context.h"
#include "core/Conversion.h"

namespace dd {
namespace {

// Three gratings on a 2304000-step turn, a third of a turn apart.
class ConversionTest : public ::testing::Test {
 protected:
  ConversionTest() {
    auto& s = ctx.s;
    s.LngSpecTotalSteps = 2304000;
    s.IntGratingCounts = 3;
    s.GratingZeroPos = {0, 768000, 1536000};
    s.GratingEmendation = {1666.666, 3333.333, 6666.666};
    s.GratingLines = {1200, 600, 300};
    s.GratingInstalled = {kTrue, kTrue, kTrue};
  }

  // Two gratings on a 1152000-step turn, half a turn apart.
  void useTwoGratings() {
    auto& s = ctx.s;
    s.LngSpecTotalSteps = 1152000;
    s.IntGratingCounts = 2;
    s.GratingZeroPos = {0, 576000, 0};
    s.GratingEmendation = {1666.666, 3333.333, 0};
  }

  test::VirtualLoop loop;
  test::DialogRecorder dialogs;
  test::FakeHost host;
  Context ctx{PlatformServices{loop, dialogs, host, nullptr}};
  Conversion conv{ctx};
};

TEST_F(ConversionTest, WavelengthToPosition) {
  struct Row {
    i16 grating;
    double waveL;
    i32 pos;
  } rows[] = {
      {1, 500, 111729},
      {1, -100, 2281985},   // negative angle: just below a full turn
      {1, 0, 0},
      {1, 99999, 371200},   // clamped to the reach: T * 58 / 360
      {1, -99999, 1932800},
      {2, -100, 756998},
      {2, 0, 768000},       // the zero position itself
      {3, 1000, 1591212},
      {3, 99999, 1907200},
  };
  for (const auto& r : rows)
    EXPECT_EQ(conv.lngWaveLToPos(r.grating, r.waveL), r.pos) << "grating " << r.grating << ", " << r.waveL;
  EXPECT_TRUE(dialogs.messages().empty());
}

TEST_F(ConversionTest, PositionPastAFullTurnWrapsOnceAndAFullTurnStays) {
  ctx.s.GratingZeroPos[0] = 2200000;
  EXPECT_EQ(conv.lngWaveLToPos(1, 500), 2200000 + 111729 - 2304000);
  ctx.s.GratingZeroPos[0] = 2304000;
  EXPECT_EQ(conv.lngWaveLToPos(1, 0), 2304000);
}

TEST_F(ConversionTest, PositionToWavelengthOnAGrating) {
  struct Row {
    i16 grating;
    i32 pos;
    double waveL;
  } rows[] = {
      {1, 111729, 500.00},
      {1, 2281985, -100.00},
      {1, 371200, 1413.41},
      {1, 1932800, -1413.41},
      {3, 1591212, 999.99},  // a coarse step is ~0.018 nm, so the round trip moves the last digit
      {3, 1889935, 5481.12},  // 5481.11 with the angle kept in double precision
      {2, 768000, 0},
      {1, 2304000, 0},       // a full turn is the zero position
      {1, -1, 0},            // outside 0..T: 0 without a message
      {1, 2304001, 0},
      {9, -1, 0},            // the range test comes before the grating is looked at
  };
  for (const auto& r : rows)
    EXPECT_DOUBLE_EQ(conv.DblPosToWaveL(r.grating, r.pos), r.waveL) << "grating " << r.grating << ", " << r.pos;
  EXPECT_TRUE(dialogs.messages().empty());
}

TEST_F(ConversionTest, ReachIsFactorTimesSineLimit) {
  EXPECT_NEAR(conv.reach(1), 1413.41, 0.005);
  EXPECT_NEAR(conv.reach(2), 2826.83, 0.005);
  EXPECT_NEAR(conv.reach(3), 5653.65, 0.005);
  EXPECT_DOUBLE_EQ(conv.DblPosToWaveL(1, conv.lngWaveLToPos(1, conv.reach(1) + 1)), 1413.41);
}

TEST_F(ConversionTest, PositionToWavelengthBySectorWithThreeGratings) {
  struct Row {
    i32 pos;
    double waveL;
  } rows[] = {
      {0, 0},
      {384000, 1443.38},    // exactly T/6: grating 1
      {384001, -2886.75},   // grating 2
      {1152000, 2886.75},   // exactly T/2: grating 2
      {1152001, -5773.49},  // grating 3
      {1919999, 5773.49},
      {1889935, 5481.12},   // single-precision angle, as on a grating
      {1920000, -1443.38},  // exactly 5T/6: grating 1 again
      {2304000, 0},
  };
  for (const auto& r : rows) EXPECT_DOUBLE_EQ(conv.dblPosToWaveLengh(r.pos), r.waveL) << r.pos;
  EXPECT_TRUE(dialogs.messages().empty());
}

TEST_F(ConversionTest, SectorIsMeasuredFromGratingOnesZero) {
  ctx.s.GratingZeroPos = {100000, 868000, 1636000};
  EXPECT_DOUBLE_EQ(conv.dblPosToWaveLengh(484000), 1443.38);   // offset T/6: grating 1
  EXPECT_DOUBLE_EQ(conv.dblPosToWaveLengh(484001), -2886.75);  // offset past T/6: grating 2
  EXPECT_DOUBLE_EQ(conv.dblPosToWaveLengh(50000), -226.55);    // negative offset wraps into grating 1
}

TEST_F(ConversionTest, PositionToWavelengthBySectorWithTwoGratings) {
  useTwoGratings();
  EXPECT_DOUBLE_EQ(conv.dblPosToWaveLengh(288000), 1666.67);   // T/4: grating 1
  EXPECT_DOUBLE_EQ(conv.dblPosToWaveLengh(288001), -3333.33);  // grating 2
  EXPECT_DOUBLE_EQ(conv.dblPosToWaveLengh(864000), -1666.67);  // 3T/4: grating 1 again
}

TEST(ConversionSector, BoundariesGoAsTheTableSays) {
  struct Row {
    double x, total;
    int counts, grating;
  } rows[] = {
      {0, 2304000, 3, 1},       {384000, 2304000, 3, 1},  {384001, 2304000, 3, 2},
      {1152000, 2304000, 3, 2}, {1152001, 2304000, 3, 3}, {1919999, 2304000, 3, 3},
      {1920000, 2304000, 3, 1}, {2304000, 2304000, 3, 1}, {0, 1152000, 2, 1},
      {288000, 1152000, 2, 1},  {288001, 1152000, 2, 2},  {863999, 1152000, 2, 2},
      {864000, 1152000, 2, 1},  {576000, 1152000, 1, 1},  {576000, 1152000, 0, 1},
      {576000, 1152000, 4, 1},
      // No rounding of T/6: with T = 1000, 166.67 is past it.
      {166.6, 1000, 3, 1},      {166.7, 1000, 3, 2},
  };
  for (const auto& r : rows)
    EXPECT_EQ(Conversion::sectorOf(r.x, r.total, r.counts), r.grating)
        << r.x << " of " << r.total << " with " << r.counts << " gratings";
}

TEST_F(ConversionTest, MinLinesGratingIsTheInstalledOneWithFewestLines) {
  struct Row {
    std::array<i16, 3> lines;
    std::array<Bool16, 3> installed;
    i16 grating;
  } rows[] = {
      {{1200, 600, 300}, {kTrue, kTrue, kTrue}, 3},
      {{1200, 600, 300}, {kTrue, kTrue, kFalse}, 2},
      {{600, 600, 1200}, {kTrue, kTrue, kTrue}, 1},  // a tie goes to the lower number
      {{1200, 600, 300}, {kFalse, kFalse, kFalse}, 1},
      {{1200, 600, 300}, {kFalse, 1, kFalse}, 2},    // any nonzero mark counts as installed
      {{300, 1200, 150}, {kTrue, kFalse, kTrue}, 3},
  };
  for (const auto& r : rows) {
    ctx.s.GratingLines = r.lines;
    ctx.s.GratingInstalled = r.installed;
    EXPECT_EQ(conv.intMinLinesGrating(), r.grating);
  }
}

TEST_F(ConversionTest, ZeroFactorFailsWavelengthToPositionWithItsMessage) {
  ctx.s.GratingEmendation[0] = 0;
  ctx.s.IntLanguage = 1;
  EXPECT_EQ(conv.lngWaveLToPos(1, 500), 0);
  EXPECT_EQ(conv.lngWaveLToPos(1, 0), 0);
  ctx.s.IntLanguage = 0;
  EXPECT_EQ(conv.lngWaveLToPos(1, -100), 0);
  ASSERT_EQ(dialogs.messages().size(), 3u);
  EXPECT_EQ(dialogs.messages()[0].text, "lngWaveLToPos error!");
  EXPECT_EQ(dialogs.messages()[0].icon, Icon::Information);
  EXPECT_EQ(dialogs.messages()[0].title, "");
  EXPECT_EQ(dialogs.messages()[2].text, "lngWaveLToPos发生错误！");

  // The other direction simply gives 0.
  dialogs.clear();
  EXPECT_DOUBLE_EQ(conv.DblPosToWaveL(1, 111729), 0);
  EXPECT_TRUE(dialogs.messages().empty());
}

TEST_F(ConversionTest, GratingNumberOutsideOneToThreeFailsWithMessage) {
  ctx.s.IntLanguage = 1;
  EXPECT_EQ(conv.lngWaveLToPos(0, 500), 0);
  EXPECT_EQ(conv.lngWaveLToPos(4, 500), 0);
  EXPECT_DOUBLE_EQ(conv.DblPosToWaveL(0, 1000), 0);
  EXPECT_DOUBLE_EQ(conv.DblPosToWaveL(4, 1000), 0);
  EXPECT_EQ(dialogs.texts(), (std::vector<std::string>{"lngWaveLToPos error!", "lngWaveLToPos error!",
                                                       "dblPosToWaveL error!", "dblPosToWaveL error!"}));
  EXPECT_THROW(conv.reach(0), std::out_of_range);
}

TEST_F(ConversionTest, ZeroTotalStepsFailsPositionToWavelengthWithMessage) {
  ctx.s.LngSpecTotalSteps = 0;
  EXPECT_DOUBLE_EQ(conv.DblPosToWaveL(1, 0), 0);
  EXPECT_DOUBLE_EQ(conv.DblPosToWaveL(1, 5), 0);  // outside 0..0: silent
  EXPECT_DOUBLE_EQ(conv.dblPosToWaveLengh(0), 0);
  ctx.s.IntLanguage = 1;
  EXPECT_DOUBLE_EQ(conv.dblPosToWaveLengh(0), 0);
  EXPECT_EQ(dialogs.texts(), (std::vector<std::string>{"dblPosToWaveL发生错误！", "dblPosToWaveLengh发生错误！",
                                                       "dblPosToWaveLengh error!"}));
}

}  // namespace
}  // namespace dd
