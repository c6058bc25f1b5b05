// The script driver of the face model: addressing, actions as the operator
// makes them, property reads and its error texts.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "face/FaceDriver.h"

namespace dd {
namespace {

// Runs f and returns the text of the FaceDriverError it throws, so a test can compare the exact
// message; if f returns normally the result is "", so a missing refusal shows up as a mismatch,
// and other exception types pass through.
std::string errorOf(const std::function<void()>& f) {
  try {
    f();
  } catch (const FaceDriverError& e) {
    return e.what();
  }
  return "";
}

TEST(FaceDriverTest, KeysNameAControlOrAnElementOfAnArray) {
  // A plain name with no brackets comes back with index -1.
  EXPECT_EQ(FaceDriver::parseKey("CmdStopRun"), (std::pair<std::string, int>{"CmdStopRun", -1}));
  // Spaces around the key are trimmed: " OptGrating(2) " becomes name OptGrating, index 2.
  EXPECT_EQ(FaceDriver::parseKey(" OptGrating(2) "), (std::pair<std::string, int>{"OptGrating", 2}));
  // Rejected keys: empty, unclosed or unopened bracket, a non-digit or negative index, and a
  // bracket with no name before it.
  for (const char* bad : {"", "OptGrating(", "OptGrating(x)", "OptGrating(-1)", "(1)", "OptGrating(1"})
    EXPECT_THROW(FaceDriver::parseKey(bad), FaceDriverError) << bad;
}

TEST(FaceDriverTest, ActionsReachTheHandlersWithTheirArguments) {
  Face face;
  FaceDriver drive(face);
  std::vector<std::string> seen;
  // on() returns the control's handler set by reference, so assigning through h changes the
  // handlers the driver calls.
  auto& h = face.on("CmdWaveLHandPlus");
  h.mouseDown = [&](int b) { seen.push_back("down" + std::to_string(b)); };
  h.mouseUp = [&](int b) { seen.push_back("up" + std::to_string(b)); };
  face.on("CboSpeed").keyDown = [&](int k) { seen.push_back("key" + std::to_string(k)); };
  face.on("CboSpeed").lostFocus = [&] { seen.push_back("leave"); };
  // The click handler reads the box's text when it runs, so it records what choose has just put
  // there.
  face.on("CboSpeed").click = [&] { seen.push_back("pick " + face.at("CboSpeed").text); };
  face.on("TxtSwitchWL").change = [&] { seen.push_back("change " + face.at("TxtSwitchWL").text); };
  face.on("TxtDoubleOutAnchor").dblClick = [&] { seen.push_back("dbl"); };
  face.on("OptGrating", 1).click = [&] { seen.push_back("opt1"); };

  drive.press("CmdWaveLHandPlus");
  drive.release("CmdWaveLHandPlus");
  // The expected record shows rclick reaching only mouseUp, with button 2.
  drive.rclick("CmdWaveLHandPlus");
  drive.key("CboSpeed", 13);
  drive.leave("CboSpeed");
  // After choosing entry 9 the click handler sees the text "10".
  drive.choose("CboSpeed", 9);
  // set fires change once per character typed, so "12" records "change 1" and then "change 12".
  drive.set("TxtSwitchWL", "12");
  drive.dblclick("TxtDoubleOutAnchor");
  drive.click("OptGrating(1)");
  EXPECT_EQ(seen, (std::vector<std::string>{"down1", "up1", "up2", "key13", "leave", "pick 10", "change 1",
                                            "change 12", "dbl", "opt1"}));
  EXPECT_EQ(drive.get("OptGrating(1)", "selected"), "1");
  EXPECT_EQ(drive.get("TxtSwitchWL", "text"), "12");
}

TEST(FaceDriverTest, ScriptedCommandsRunTheSameActions) {
  Face face;
  FaceDriver drive(face);
  std::vector<std::string> seen;
  face.on("CboSpeed").keyDown = [&](int k) { seen.push_back("key" + std::to_string(k)); };
  // run splits a line into the action, the key, and any arguments.
  drive.run("set CboAbsoluteWaveL 500.5");
  // A quoted argument keeps its spaces; it reads back as " 1 ".
  drive.run("set CboRelativeWaveL \" 1 \"");
  drive.run("key CboSpeed 13");
  EXPECT_EQ(drive.run("get CboAbsoluteWaveL text"), "500.5");
  EXPECT_EQ(drive.run("get CboRelativeWaveL text"), " 1 ");
  // Frame4 has not been disabled here, and its enabled property reads "-1".
  EXPECT_EQ(drive.run("get Frame4 enabled"), "-1");
  EXPECT_EQ(seen, std::vector<std::string>{"key13"});
  // Each of these fails: an unknown action, a missing key, a key code that is not a number, and
  // get without a property name.
  EXPECT_THROW(drive.run("fly CmdStopRun"), FaceDriverError);
  EXPECT_THROW(drive.run("click"), FaceDriverError);
  EXPECT_THROW(drive.run("key CboSpeed Enter"), FaceDriverError);
  EXPECT_THROW(drive.run("get CboSpeed"), FaceDriverError);
}

TEST(FaceDriverTest, RefusedActionsSayWhy) {
  Face face;
  FaceDriver drive(face);
  // Only these two containers are changed, so the disabled and not-visible refusals below come
  // through them.
  face.setEnabled("Frame4", false);
  face.setVisible("SSTabParaFace", false);
  EXPECT_EQ(errorOf([&] { drive.click("NoSuchButton"); }), "click NoSuchButton: no such control");
  EXPECT_EQ(errorOf([&] { drive.click("OptOut(1)"); }), "click OptOut(1): the control is disabled");
  EXPECT_EQ(errorOf([&] { drive.click("CmdSpecParameterOK"); }), "click CmdSpecParameterOK: the control is not visible");
  EXPECT_EQ(errorOf([&] { drive.set("TxtWaveLDisplay", "1"); }), "set TxtWaveLDisplay: the text box is locked");
  EXPECT_EQ(errorOf([&] { drive.set("CmdStopRun", "1"); }), "set CmdStopRun: a CommandButton takes no typing");
  EXPECT_EQ(errorOf([&] { drive.choose("CboSpeed", 225); }), "choose CboSpeed: no list entry 225");
  EXPECT_EQ(errorOf([&] { (void)drive.get("CboSpeed", "colour"); }), "get CboSpeed: no property \"colour\"");
  // An index past the array's last element is reported the same way as an unknown name.
  EXPECT_EQ(errorOf([&] { (void)drive.get("OptGrating(7)", "value"); }), "get OptGrating(7): no such control");
  // Reading works whatever the state.
  EXPECT_EQ(drive.get("OptOut(1)", "enabled"), "-1");
}

}  // namespace
}  // namespace dd
