/*
 * Exercises the simulated controller directly, with no terminal, by feeding command lines and
 * reading replies on a virtual clock. Line owns a Controller and a time point t. Each feed is
 * stamped with t, and each collected event moves t forward to its due time. fastOptions turns
 * pacing off and sets the time scale to zero; it is used where only the text matters. Tests that
 * measure motion or pacing time use default Options. The suites cover identification, Q/S brackets
 * closed by E, drive moves and their progress streams, the exit port, the state file and fault
 * injection.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <unistd.h>

#include "Controller.h"

using namespace std::chrono_literals;
using dd::sim::Controller;
using dd::sim::Options;

namespace {

// Drives a controller on a virtual clock.
struct Line {
    // The clock starts at zero virtual time, so tests can compare t with durations from
    // construction.
    explicit Line(Options o = {}) : c(std::move(o)) {}

    // Sends one command and collects everything until the controller falls quiet.
    std::string ask(const std::string& cmd) {
        // Commands end with a carriage return and reach the controller at the current virtual
        // time.
        c.feed(cmd + "\r", t);
        return drain();
    }
    std::string drain() {
        std::string out;
        // nextEvent gives the due time of the next pending output, or nothing once the schedule is
        // empty. t jumps to that time, with max keeping it from going back when an event is
        // already due. For a paced move, t therefore advances by the whole motion time, which the
        // drive tests measure.
        while (const auto next = c.nextEvent()) {
            t = std::max(t, *next);
            out += c.take(t);
        }
        return out;
    }
    // Collects what arrives within `d` of virtual time.
    std::string wait(Controller::Time d) {
        const auto end = t + d;
        std::string out;
        while (const auto next = c.nextEvent()) {
            // Events after the window stay pending for a later wait or drain.
            if (*next > end) break;
            t = std::max(t, *next);
            out += c.take(t);
        }
        // The clock reaches the window's end even when nothing arrived, so the next feed is
        // stamped there. The last take picks up output that falls due by that time.
        t = end;
        return out + c.take(t);
    }

    Controller c;
    Controller::Time t{};
};

Options fastOptions() {
    Options o;
    o.pacing = false;
    o.timeScale = 0;
    return o;
}

Options emptyInstrument() {
    Options o = fastOptions();
    o.preset = dd::sim::Preset::Empty;
    return o;
}

// Sum of the steps a run stream reports; the stream must end with byte 0 and "OK".
long long streamSteps(const std::string& s) {
    // A stream shorter than four bytes or without the terminator fails the test, but the sum is
    // still returned.
    EXPECT_GE(s.size(), 4u);
    EXPECT_EQ(s.substr(s.size() - 4), std::string("\0OK\r", 4));
    long long sum = 0;
    // Every byte before the four-byte terminator is a step count. Values 1..64 mean b steps
    // forward; 65..128 mean b-64 steps back, so 65 gives -1 and 128 gives -64.
    for (std::size_t i = 0; i + 4 < s.size(); ++i) {
        const int b = static_cast<unsigned char>(s[i]);
        EXPECT_TRUE(b >= 1 && b <= 128) << "byte " << b << " at " << i;
        sum += b <= 64 ? b : 64 - b;
    }
    return sum;
}

std::filesystem::path tempFile(const std::string& name) {
    // A per-process directory keeps parallel runs apart. Removing an old file makes every test
    // start with the file missing, and the controller creates it as ParametersSurviveARestart
    // checks.
    const auto dir = std::filesystem::temp_directory_path() / ("dd-sim-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    const auto p = dir / name;
    std::filesystem::remove(p);
    return p;
}

}  // namespace

TEST(SimIdentification, AnswersModelExitTypeAndOk) {
    Line l(fastOptions());
    EXPECT_EQ(l.ask("?"), "DDMC0750\r1\rOK\r");
}

TEST(SimIdentification, RefusesWithE02WhileABracketIsOpen) {
    Line l(fastOptions());
    // Either bracket opener blocks identification until E closes it, and the same reply comes back
    // afterwards.
    for (const char* open : {"Q", "S"}) {
        EXPECT_EQ(l.ask(open), "OK\r");
        EXPECT_EQ(l.ask("?"), "E02\r") << open;
        EXPECT_EQ(l.ask("E"), "OK\r");
        EXPECT_EQ(l.ask("?"), "DDMC0750\r1\rOK\r");
    }
}

TEST(SimIdentification, AnonymousInstrumentAnswersOkAlone) {
    Options o = fastOptions();
    o.anonymous = true;
    Line l(o);
    EXPECT_EQ(l.ask("?"), "OK\r");
}

TEST(SimQuery, ReadyInstrumentReportsEveryParameterGroup) {
    Line l(fastOptions());
    ASSERT_EQ(l.ask("Q"), "OK\r");
    // Each read answers its values one per line, then OK; a group from another desk answers N
    // alone.
    EXPECT_EQ(l.ask("L"), "501001\r3\r2304000\r0\rOK\r");
    EXPECT_EQ(l.ask("T01"), "0\r1666666\r1200\r750\rOK\r");
    EXPECT_EQ(l.ask("T02"), "768000\r3333333\r600\r750\rOK\r");
    EXPECT_EQ(l.ask("T03"), "1536000\r6666666\r300\r750\rOK\r");
    EXPECT_EQ(l.ask("T13"), "N\r");  // another desk
    EXPECT_EQ(l.ask("P"), "1\r111729\r823212\r1563528\r111729\rOK\r");
    EXPECT_EQ(l.ask("F"), "1\r6\r1000\r12800\r0\r2133\r4266\r6399\r8532\r10665\rOK\r");
    EXPECT_EQ(l.ask("p18"), "4\r70845\r1\r119830\r2\r196249\r3\r371200\r4\rOK\r");
    EXPECT_EQ(l.ask("W"), "144000\rOK\r");
    EXPECT_EQ(l.ask("A"), "111729\rOK\r");
    EXPECT_EQ(l.ask("E"), "OK\r");
}

TEST(SimQuery, ReadCommandsOutsideAQueryBracketAreRefused) {
    Line l(fastOptions());
    for (const char* cmd : {"L", "P", "F", "p18", "W", "A"}) EXPECT_EQ(l.ask(cmd), "E04\r") << cmd;
    EXPECT_EQ(l.ask("T"), "0\rOK\r");  // outside a bracket "T" is the mirror position
}

TEST(SimQuery, InstrumentWithoutParametersAnswersQWithE03) {
    Line l(emptyInstrument());
    EXPECT_EQ(l.ask("Q"), "E03\r");
    EXPECT_EQ(l.ask("B1000"), "E03\r");
}

TEST(SimQuery, FaultedInstrumentAnswersE06UntilTheWheelIsSwitchedOff) {
    Options o = fastOptions();
    o.faulted = true;
    Line l(o);
    EXPECT_EQ(l.ask("Q"), "E06\r");
    EXPECT_EQ(l.ask("S"), "OK\r");
    // Switching the wheel off inside a setting bracket and closing with E01 clears the fault. F
    // then reports wheel status 0 where the ready preset reports 1.
    EXPECT_EQ(l.ask("f0"), "OK\r");
    EXPECT_EQ(l.ask("E01"), "OK\r");
    EXPECT_EQ(l.ask("Q"), "OK\r");
    EXPECT_EQ(l.ask("F"), "0\r6\r1000\r12800\r0\r2133\r4266\r6399\r8532\r10665\rOK\r");
}

TEST(SimSetting, NewInstrumentIsWrittenLineByLineAndReadBack) {
    Line l(emptyInstrument());
    // A group starts with a letter line, which may carry the first value (N511001); its remaining
    // values follow one per line. Every line answers OK, and L then adds a fourth value, 0, that
    // was never written.
    const std::vector<std::string> lines = {"S",   "N511001", "2",    "1152000", "T01", "0",      "1666666",
                                            "1200", "750",     "T02", "576000",  "3333333", "600", "750", "E01"};
    for (const auto& line : lines) EXPECT_EQ(l.ask(line), "OK\r") << line;
    ASSERT_EQ(l.ask("Q"), "OK\r");
    EXPECT_EQ(l.ask("L"), "511001\r2\r1152000\r0\rOK\r");
    EXPECT_EQ(l.ask("T02"), "576000\r3333333\r600\r750\rOK\r");
    EXPECT_EQ(l.ask("T03"), "N\r");
    EXPECT_EQ(l.ask("F"), "2\rOK\r");  // no wheel data
    EXPECT_EQ(l.ask("p18"), "/\rOK\r");
    EXPECT_EQ(l.ask("E"), "OK\r");
}

TEST(SimSetting, WritesOfEveryGroupAreReadBack) {
    Line l(fastOptions());
    const std::vector<std::string> writes = {
        "S", "Z02", "770000", "C03", "6600000", "F3", "500", "64000", "0", "100", "200",
        "p23", "800000", "1", "850000", "2", "1139200", "3", "W200000", "A1000", "2000", "3000", "E01",
        "l0", "1", "2", "3", "4", "~1234", "2"};
    for (const auto& w : writes) EXPECT_EQ(l.ask(w), "OK\r") << w;
    EXPECT_EQ(l.ask("?"), "DDMC1234\r2\rOK\r");
    ASSERT_EQ(l.ask("Q"), "OK\r");
    EXPECT_EQ(l.ask("T02"), "770000\r3333333\r600\r750\rOK\r");
    EXPECT_EQ(l.ask("T03"), "1536000\r6600000\r300\r750\rOK\r");
    EXPECT_EQ(l.ask("F"), "1\r3\r500\r64000\r0\r100\r200\rOK\r");
    EXPECT_EQ(l.ask("p28"), "3\r800000\r1\r850000\r2\r1139200\r3\rOK\r");
    EXPECT_EQ(l.ask("P"), "0\r1\r2\r3\r4\rOK\r");
    EXPECT_EQ(l.ask("W"), "200000\rOK\r");
    EXPECT_EQ(l.ask("A"), "1000\rOK\r");
    EXPECT_EQ(l.ask("E"), "OK\r");
}

TEST(SimSetting, FilterWheelCannotBeSwitchedOnWithoutWheelData) {
    Line l(emptyInstrument());
    EXPECT_EQ(l.ask("S"), "OK\r");
    EXPECT_EQ(l.ask("f1"), "E07\r");
    for (const char* w : {"F2", "10", "12800", "0", "6400"}) EXPECT_EQ(l.ask(w), "OK\r");
    EXPECT_EQ(l.ask("f1"), "OK\r");
    EXPECT_EQ(l.ask("f2"), "E01\r");
    EXPECT_EQ(l.ask("E01"), "OK\r");
    EXPECT_EQ(l.ask("f1"), "E04\r");  // only inside a setting bracket
}

TEST(SimSetting, MalformedLinesAreRefused) {
    Line l(fastOptions());
    EXPECT_EQ(l.ask("123"), "E01\r");  // a value with nothing announced
    EXPECT_EQ(l.ask("X"), "E01\r");
    EXPECT_EQ(l.ask("S"), "OK\r");
    EXPECT_EQ(l.ask("F9"), "E01\r");
    EXPECT_EQ(l.ask("N1"), "OK\r");
    EXPECT_EQ(l.ask("4"), "OK\r");
    EXPECT_EQ(l.ask("1000"), "E01\r");  // four gratings
    EXPECT_EQ(l.ask("E01"), "OK\r");
    EXPECT_EQ(l.ask("Q"), "OK\r");
    // L still shows the preset values, so neither accepted line of the refused group changed the
    // record.
    EXPECT_EQ(l.ask("L"), "501001\r3\r2304000\r0\rOK\r");
}

TEST(SimDrive, ReadsGratingPositionAndSpeed) {
    Line l(fastOptions());
    EXPECT_EQ(l.ask("g"), "1\rOK\r");
    EXPECT_EQ(l.ask("b"), "111729\rOK\r");
    EXPECT_EQ(l.ask("v"), "200\rOK\r");
}

TEST(SimDrive, RunStreamSumsToTheDistanceBothWays) {
    Line l;  // paced, real motion time
    const auto start = l.t;
    // Default Options: 371200 - 111729 = 259471 steps up, then 371200 down. The 630671 steps
    // together must take over 30 s, consistent with the 15 to 30 s bound for one full travel.
    const std::string up = l.ask("B371200");
    EXPECT_EQ(streamSteps(up), 371200 - 111729);
    EXPECT_EQ(l.ask("b"), "371200\rOK\r");
    const std::string down = l.ask("B0");
    EXPECT_EQ(streamSteps(down), -371200);
    EXPECT_EQ(l.ask("b"), "0\rOK\r");
    // 0 -> 371200 at the default speed stays well under half a minute
    const auto full = l.t;
    l.ask("B371200");
    EXPECT_GT(l.t - full, 15s);
    EXPECT_LT(l.t - full, 30s);
    EXPECT_GT(full - start, 30s);
}

TEST(SimDrive, MoveToTheCurrentPositionEndsAtOnce) {
    Line l(fastOptions());
    // No progress bytes come, only the terminator.
    EXPECT_EQ(l.ask("B111729"), std::string("\0OK\r", 4));
}

TEST(SimDrive, StopEndsTheStreamMidMove) {
    Line l;
    // The target is far enough that the move is still running after 2 s, when the stop is fed.
    l.c.feed("B1111729\r", l.t);
    std::string stream = l.wait(2s);
    EXPECT_TRUE(l.c.moving());
    l.c.feed("*\r", l.t);
    stream += l.drain();
    const long long moved = streamSteps(stream);
    EXPECT_GT(moved, 10000);
    EXPECT_LT(moved, 1000000);
    // The position after the stop equals the start plus the reported steps.
    EXPECT_EQ(l.ask("b"), std::to_string(111729 + moved) + "\rOK\r");
    EXPECT_EQ(l.ask("*"), "");  // nothing runs: no answer
}

TEST(SimDrive, StopRightBehindTheMoveCommandStopsIt) {
    Line l;
    // Both lines in one read: the stop must not wait for the end of the move.
    l.c.feed("B1111729\r*\r", l.t);
    const std::string stream = l.drain();
    EXPECT_LT(streamSteps(stream), 10000);
    // The whole exchange ends within one second of virtual time.
    EXPECT_LT(l.t, Controller::Time(1s));
}

TEST(SimDrive, CommandsDuringAMoveAreAnsweredAfterIt) {
    Line l;
    l.c.feed("B200000\r", l.t);
    l.wait(1s);
    l.c.feed("b\r", l.t);
    const std::string rest = l.drain();
    // The last 12 bytes are the tail of the move's terminator followed by the b reply with the
    // target. This shows b was held and answered only after the move ended.
    EXPECT_EQ(rest.substr(rest.size() - 12), std::string("\0OK\r200000\rOK\r", 14).substr(2));
}

TEST(SimDrive, GratingChangeGoesToTheSwitchPosition) {
    Line l(fastOptions());
    // The switch position of grating 2 is the third value of the P reply. G4 is refused because
    // the preset holds three gratings.
    EXPECT_EQ(streamSteps(l.ask("G2")), 823212 - 111729);
    EXPECT_EQ(l.ask("g"), "2\rOK\r");
    EXPECT_EQ(l.ask("b"), "823212\rOK\r");
    EXPECT_EQ(l.ask("G4"), "E01\r");
}

TEST(SimDrive, SpeedLevelIsCheckedAndSetsTheStepRate) {
    Line l;
    // Zero, 256, a missing level and a negative level are all refused.
    for (const char* bad : {"V0", "V256", "V", "V-3"}) EXPECT_EQ(l.ask(bad), "E01\r") << bad;
    EXPECT_EQ(l.ask("V100"), "OK\r");
    EXPECT_EQ(l.ask("v"), "100\rOK\r");
    auto t0 = l.t;
    l.ask("B151729");
    const auto slow = l.t - t0;
    EXPECT_EQ(l.ask("V200"), "OK\r");
    t0 = l.t;
    l.ask("B111729");
    const auto fast = l.t - t0;
    // Both moves are 40000 steps, so halving the level from 200 to 100 should double the time.
    EXPECT_NEAR(std::chrono::duration<double>(slow) / std::chrono::duration<double>(fast), 2.0, 0.1);
}

TEST(SimDrive, ReAnchorAnswersAfterItsTime) {
    Line l;
    l.c.feed("H\r", l.t);
    // H answers only when anchoring ends, after more than 1.4 s. The g fed meanwhile is answered
    // right behind H's OK.
    EXPECT_EQ(l.wait(1s), "");
    l.c.feed("g\r", l.t);  // held until the drive is anchored
    EXPECT_EQ(l.drain(), "OK\r1\rOK\r");
    EXPECT_GT(l.t, 1400ms);
}

TEST(SimDrive, ReplyIsPacedAt9600Baud) {
    Line l;
    EXPECT_EQ(l.ask("?"), "DDMC0750\r1\rOK\r");
    // At 9600 baud, with ten bits per byte, each byte takes about 1.042 ms.
    const double ms = std::chrono::duration<double, std::milli>(l.t).count();
    EXPECT_NEAR(ms, 1 + 14 * 1.042, 0.1);  // 14 bytes after 1 ms of processing
}

TEST(SimExitPort, SelectsExitsAndReportsState) {
    Line l(fastOptions());
    EXPECT_EQ(l.ask("t"), "0\rOK\r");
    EXPECT_EQ(l.ask("w1"), "OK\r");
    EXPECT_EQ(l.ask("t"), "1\rOK\r");
    // After w1, T reads the same 144000 that W reports inside a query bracket. W-5 shows that
    // negative values are kept.
    EXPECT_EQ(l.ask("T"), "144000\rOK\r");
    EXPECT_EQ(l.ask("W-5"), "OK\r");
    EXPECT_EQ(l.ask("T"), "-5\rOK\r");
    EXPECT_EQ(l.ask("d"), "1\rOK\r");
    EXPECT_EQ(l.ask("D0"), "OK\r");
    EXPECT_EQ(l.ask("d"), "0\rOK\r");
    EXPECT_EQ(l.ask("C1"), "OK\r");
    EXPECT_EQ(l.ask("c"), "1\rOK\r");
    EXPECT_EQ(l.ask("w2"), "E01\r");
}

TEST(SimExitPort, AutomaticSwitchingFollowsTheSwitchPosition) {
    Line l(fastOptions());
    l.ask("C1");
    // With automatic switching on, a move beyond the switch position selects exit 1 and a move
    // back below it selects exit 0.
    l.ask("B200000");
    EXPECT_EQ(l.ask("t"), "1\rOK\r");
    l.ask("B50000");
    EXPECT_EQ(l.ask("t"), "0\rOK\r");
}

TEST(SimExitPort, SingleExitInstrumentRefusesExitCommands) {
    Line l(fastOptions());
    // Writing exit type 0 outside a bracket makes every exit command answer E05.
    EXPECT_EQ(l.ask("~750"), "OK\r");
    EXPECT_EQ(l.ask("0"), "OK\r");
    for (const char* cmd : {"w1", "C1", "D1", "W100"}) EXPECT_EQ(l.ask(cmd), "E05\r") << cmd;
}

TEST(SimStore, ParametersSurviveARestart) {
    const auto path = tempFile("restart.state");
    Options o = fastOptions();
    o.statePath = path.string();
    {
        Line l(o);
        // The controller creates the state file as soon as it is constructed.
        EXPECT_TRUE(std::filesystem::exists(path));
        EXPECT_EQ(l.ask("V17"), "OK\r");
        for (const char* w : {"S", "T02", "770000", "3333000", "600", "500", "E01", "l1", "1", "2", "3", "4"})
            l.ask(w);
        // Destroying the first Line at the end of this scope leaves the state in the file for the
        // second one.
        streamSteps(l.ask("B300000"));
    }
    Line l(o);
    EXPECT_EQ(l.ask("v"), "17\rOK\r");
    // l1 set power-on mode 1 with position 4, so the restart starts at 4 instead of the last
    // position, 300000.
    EXPECT_EQ(l.ask("b"), "4\rOK\r");  // power-on mode 1: the stored power-on position
    l.ask("Q");
    EXPECT_EQ(l.ask("T02"), "770000\r3333000\r600\r500\rOK\r");
    EXPECT_EQ(l.ask("P"), "1\r1\r2\r3\r4\rOK\r");
    // Serializing and parsing the store must give an equal store, field by field.
    EXPECT_EQ(dd::sim::Store::parse(l.c.store().serialize()), l.c.store());
}

TEST(SimStore, PowerOnModeZeroKeepsThePositionOfTheLastShutdown) {
    const auto path = tempFile("mode0.state");
    Options o = fastOptions();
    o.statePath = path.string();
    {
        Line l(o);
        for (const char* w : {"l0", "1", "2", "3", "4"}) l.ask(w);
        l.ask("B300000");
    }
    Line l(o);
    EXPECT_EQ(l.ask("b"), "300000\rOK\r");
}

TEST(SimStore, MissingFileGivesTheChosenPresetAndBadFileIsRejected) {
    const auto path = tempFile("empty.state");
    Options o = emptyInstrument();
    o.statePath = path.string();
    {
        Line l(o);
        EXPECT_EQ(l.ask("Q"), "E03\r");
    }
    std::ofstream(path) << "bogus 1\n";
    // A malformed file makes construction throw, so no controller runs on partial state.
    EXPECT_THROW(Controller{o}, std::runtime_error);
}

// name becomes the test suffix. set edits the fault options before the controller is built.
struct FaultCase {
    const char* name;
    void (*set)(dd::sim::Faults&);
    const char* command;
    std::string expected;
};

class SimFaults : public testing::TestWithParam<FaultCase> {};

TEST_P(SimFaults, AltersTheReply) {
    Options o = fastOptions();
    GetParam().set(o.faults);
    Line l(o);
    EXPECT_EQ(l.ask(GetParam().command), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Kinds, SimFaults,
    testing::Values(FaultCase{"silent", [](dd::sim::Faults& f) { f.silent = true; }, "?", ""},
                    FaultCase{"silentLetter", [](dd::sim::Faults& f) { f.silentLetters = "v"; }, "v", ""},
                    FaultCase{"otherLetterAnswered", [](dd::sim::Faults& f) { f.silentLetters = "v"; }, "g", "1\rOK\r"},
                    FaultCase{"garbage", [](dd::sim::Faults& f) { f.garbageEvery = 1; }, "g", "#@~1\rOK\r"},
                    FaultCase{"replace", [](dd::sim::Faults& f) { f.replace['V'] = "E01"; }, "V7", "E01\r"},
                    FaultCase{"hangup", [](dd::sim::Faults& f) { f.hangupAfter = 3; }, "?", "DDM"}),
    [](const testing::TestParamInfo<FaultCase>& i) { return std::string(i.param.name); });

TEST(SimFaultEffects, ReplacedCommandIsNotExecuted) {
    Options o = fastOptions();
    o.faults.replace['V'] = "E01";
    Line l(o);
    l.ask("V7");
    // The replaced reply is sent instead of running V7, so the speed stays at 200.
    EXPECT_EQ(l.ask("v"), "200\rOK\r");
}

TEST(SimFaultEffects, SplitReplyArrivesInPiecesWithGaps) {
    Options o;
    o.faults.splitBytes = 2;
    o.faults.splitGap = 100ms;
    Line l(o);
    l.c.feed("v\r", l.t);
    // With pacing on, the reply comes in two-byte pieces 100 ms apart, and drain collects the
    // rest.
    EXPECT_EQ(l.wait(50ms), "20");
    EXPECT_EQ(l.wait(100ms), "0\r");
    EXPECT_EQ(l.drain(), "OK\r");
}

TEST(SimFaultEffects, DroppedProgressBytesLoseStepsButNotThePosition) {
    Options o = fastOptions();
    o.faults.dropEvery = 3;
    Line l(o);
    // Every third progress byte is dropped, so the sum falls short while the drive still reaches
    // the target.
    EXPECT_LT(streamSteps(l.ask("B371200")), 371200 - 111729);
    EXPECT_EQ(l.ask("b"), "371200\rOK\r");
}

TEST(SimFaultEffects, HangUpStopsAllOutput) {
    Options o = fastOptions();
    o.faults.hangupAfter = 5;
    Line l(o);
    EXPECT_EQ(l.ask("?"), "DDMC0");
    EXPECT_TRUE(l.c.hungUp());
    // Once hung up, the controller answers nothing, even to new commands.
    EXPECT_EQ(l.ask("g"), "");
}
