/*
 * Simulates the instrument's controller as a line protocol that runs on time given by the caller.
 * feed() splits incoming bytes into lines and runs them, take() returns the reply bytes whose
 * scheduled time has come, and nextEvent() says when the host must call again. Each entry first
 * calls advance(), which fires due internal events (move steps, the end of a mirror move or
 * re-anchor) in time order, so results do not depend on how often the host polls. Commands answer
 * at once, open a Query or Setting bracket, or announce value lines that pending_ collects and
 * applies together. The Store is written to the state file after changes, and the fault options
 * can silence, replace, split, garble or cut off output.
 */
#include "Controller.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace dd::sim {

namespace {

using namespace std::chrono_literals;

constexpr const char* kModelPrefix = "DDMC";
constexpr auto kAnchorTime = 1500ms;        // re-anchoring: home switch and back
// Mirror travel time is |distance| / 4000 s before time scaling: 2000 steps take 0.5 s at scale 1.
constexpr double kMirrorStepsPerSecond = 4000;

// Accepts an optional leading minus and then 1 to 12 digits, nothing else, so the result cannot
// overflow int64. "-42" gives -42. An empty string, a lone "-", any other character, or 13 or more
// digits give nullopt.
std::optional<std::int64_t> parseNumber(std::string_view s) {
    if (s.empty()) return std::nullopt;
    std::size_t i = s[0] == '-' ? 1 : 0;
    if (i == s.size() || s.size() - i > 12) return std::nullopt;
    std::int64_t v = 0;
    for (std::size_t k = i; k < s.size(); ++k) {
        if (s[k] < '0' || s[k] > '9') return std::nullopt;
        v = v * 10 + (s[k] - '0');
    }
    return i ? -v : v;
}

// Ends each part with CR and appends the final OK: fields({"7", "1"}) gives "7\r1\rOK\r".
std::string fields(std::initializer_list<std::string> parts) {
    std::string out;
    for (const auto& p : parts) out += p + "\r";
    return out + "OK\r";
}

std::string str(std::int64_t v) { return std::to_string(v); }

std::optional<std::string> readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

}  // namespace

// The speed level is clamped to 1..255 at 80 steps/s per level: level 10 gives 800 steps/s, and 0
// behaves like 1.
double Controller::stepRate(int speedLevel) { return 80.0 * std::clamp(speedLevel, 1, 255); }

// A missing, unreadable or unset state file falls back to the preset. The faulted option overrides
// what was loaded, and the closing save() writes the starting state back.
Controller::Controller(Options options) : options_(std::move(options)) {
    const auto text = options_.statePath.empty() ? std::nullopt : readFile(options_.statePath);
    if (text) {
        store_ = Store::parse(*text);
        // a restart: the drive goes where the power-on record says
        if (store_.hasParams && store_.powerOnMode == 1) store_.position = store_.powerOnPos;
    } else {
        store_ = Store::preset(options_.preset);
    }
    if (options_.faulted) store_.faulted = true;
    save();
}

// Due events are fired before the new bytes are read. Empty lines, such as the LF of a CRLF, are
// dropped, which is why execute() may read line[0]. A partial line waits in input_ for the next
// call. After a hang-up, input is discarded.
void Controller::feed(std::string_view bytes, Time now) {
    advance(now);
    if (hungUp_) return;
    for (char c : bytes) {
        if (c == '\r' || c == '\n') {
            if (!input_.empty()) lines_.push_back(std::move(input_));
            input_.clear();
        } else {
            input_ += c;
        }
    }
    processLines(now);
}

// Bytes leave in scheduled order up to now. hangupAfter counts all bytes written so far; reaching
// it hangs up for good, drops the queued output, and leaves feed, take and nextEvent inert.
std::string Controller::take(Time now) {
    advance(now);
    std::string out;
    while (!hungUp_ && !out_.empty() && out_.front().first <= now) {
        out += out_.front().second;
        out_.pop_front();
        ++written_;
        if (options_.faults.hangupAfter >= 0 && written_ >= options_.faults.hangupAfter) {
            hungUp_ = true;
            out_.clear();
        }
    }
    return out;
}

// Returns the earlier of the next internal event and the next queued output byte; nullopt means
// nothing is scheduled and the host only needs to wait for input.
std::optional<Controller::Time> Controller::nextEvent() const {
    if (hungUp_) return std::nullopt;
    std::optional<Time> t = nextInternal();
    if (!out_.empty() && (!t || out_.front().first < *t)) t = out_.front().first;
    return t;
}

// While a move runs, its next step is the only internal event; busyUntil_ counts only when no move
// is active.
std::optional<Controller::Time> Controller::nextInternal() const {
    if (move_.active) return move_.next;
    return busyUntil_;
}

// Fires each due event at its own time, so a host that polls late still sees every move chunk and
// every reply at the time it was scheduled; now_ never goes backwards.
void Controller::advance(Time now) {
    while (!hungUp_) {
        const auto t = nextInternal();
        if (!t || *t > now) break;
        fireInternal(*t);
    }
    now_ = std::max(now_, now);
}

// Once a move has ended or the busy reply has gone out, the lines that queued up meanwhile run at
// that event's time, not at the poll time.
void Controller::fireInternal(Time t) {
    if (move_.active) {
        stepMove(t);
    } else if (busyUntil_) {
        busyUntil_.reset();
        reply(t, busyReply_, busySilent_);
    }
    if (!busy()) processLines(t);
}

// While busy, the first "*" is taken from anywhere in the queue. A move ends at once through
// endMove with its final reply. During a mirror move or re-anchor the stop is consumed without
// effect and the timer runs on. Lines queued ahead of the stop stay queued.
void Controller::processLines(Time t) {
    if (busy()) {
        // only a stop gets through while the drive or the mirror runs
        const auto it = std::find(lines_.begin(), lines_.end(), "*");
        if (it == lines_.end()) return;
        lines_.erase(it);
        if (move_.active) {
            move_.remaining = 0;
            endMove(t);
        }
    }
    // Stops as soon as a line makes the controller busy; the remaining lines wait for the event
    // that ends it.
    while (!lines_.empty() && !busy()) {
        std::string line = std::move(lines_.front());
        lines_.pop_front();
        execute(line, t);
    }
    // A stop that came in the same read as the move it stops still stops it.
    if (busy() && std::find(lines_.begin(), lines_.end(), "*") != lines_.end()) processLines(t);
}

void Controller::execute(const std::string& line, Time t) {
    const auto value = parseNumber(line);
    // Numeric lines are classed as '#' for the fault tables.
    const char letter = value ? '#' : line[0];
    // A silentAfter letter mutes every later byte for good, this command's reply included, because
    // send() checks muted_.
    if (options_.faults.silentAfter.find(letter) != std::string::npos) muted_ = true;
    const bool silent = options_.faults.silent || options_.faults.silentLetters.find(letter) != std::string::npos;
    // With pacing, replies start 1 ms after the command.
    const Time at = t + (options_.pacing ? Time(1ms) : Time(0));
    // A replaced letter gets the fixed text and the command is not run at all.
    if (const auto it = options_.faults.replace.find(letter); it != options_.faults.replace.end()) {
        reply(at, it->second + "\r", silent);
        return;
    }
    if (value) {
        // A number with no open announcement is answered E01.
        if (pending_) {
            valueLine(*value, at, silent);
        } else {
            reply(at, "E01\r", silent);
        }
        return;
    }
    pending_.reset();  // a command before all announced values came: the announcement is void
    command(line, at, silent);
}

void Controller::command(const std::string& line, Time t, bool silent) {
    const char c = line[0];
    const std::string rest = line.substr(1);
    const auto arg = parseNumber(rest);
    const bool query = bracket_ == Bracket::Query;
    const bool setting = bracket_ == Bracket::Setting;
    auto ok = [&] { reply(t, "OK\r", silent); };
    auto err = [&](const char* code) { reply(t, std::string(code) + "\r", silent); };
    // Records that n value lines of this kind will follow, with the command's argument and text,
    // and answers OK. valueLine collects them.
    auto expect = [&](char kind, int a, std::size_t n, std::string text = {}) {
        pending_ = Pending{kind, a, std::move(text), n, {}, silent};
        ok();
    };
    // "T" d n and friends: desk digits, then the grating digit
    auto deskGrating = [&](int& desk, int& n) {
        // Splits the digits into desk and grating: "452" gives desk 45 and grating 2. It needs at
        // least two digits, a non-negative value and a last digit from 1 to 3.
        if (rest.size() < 2 || !arg || *arg < 0) return false;
        desk = static_cast<int>(*parseNumber(rest.substr(0, rest.size() - 1)));
        n = rest.back() - '0';
        return n >= 1 && n <= 3;
    };
    Store& s = store_;

    switch (c) {
    case '?': {
        if (options_.anonymous) return ok();
        if (bracket_ != Bracket::None) return err("E02");
        if (s.model.empty()) return ok();
        // Uses the model's last four characters, or pads them with leading zeros: "12" gives
        // "0012", "123456" gives "3456".
        std::string number = s.model.size() >= 4 ? s.model.substr(s.model.size() - 4)
                                                 : std::string(4 - s.model.size(), '0') + s.model;
        return reply(t, fields({kModelPrefix + number, str(s.exitType)}), silent);
    }
    // Q takes no argument. It is refused with E06 while faulted and with E03 until an N record has
    // supplied the parameters.
    case 'Q':
        if (!rest.empty()) return err("E01");
        if (s.faulted) return err("E06");
        if (!s.hasParams) return err("E03");
        bracket_ = Bracket::Query;
        return ok();
    case 'S':
        if (!rest.empty()) return err("E01");
        bracket_ = Bracket::Setting;
        // The desk is written at E only if a valid N record was applied inside this same Setting
        // bracket.
        deskClosesSystem_ = false;
        return ok();
    case 'E':
        if (!rest.empty()) {
            // The argument is desk digits followed by '1': "E451" sets desk 45 when allowed. Any
            // valid E closes the bracket and saves.
            if (rest.size() < 2 || rest.back() != '1' || !arg || *arg < 0) return err("E01");
            if (setting && deskClosesSystem_) s.desk = static_cast<int>(*parseNumber(rest.substr(0, rest.size() - 1)));
        }
        bracket_ = Bracket::None;
        save();
        return ok();
    case 'L':
        if (!query) return err("E04");
        return reply(t, fields({s.serial, str(s.gratingCount), str(s.totalSteps), str(s.desk)}), silent);
    case 'T': {
        // A bare T reads the mirror position, and only outside brackets.
        if (rest.empty()) {
            if (query || setting) return err("E04");
            return reply(t, fields({str(s.mirrorPos)}), silent);
        }
        int desk = 0, n = 0;
        if (!deskGrating(desk, n)) return err("E01");
        if (query) {
            // An absent grating or a different desk is answered "N", not an error code.
            if (!s.gratingPresent(n) || desk != s.desk) return reply(t, "N\r", silent);
            const GratingRecord& g = s.gratings[n - 1];
            return reply(t, fields({str(g.zero), str(g.scaled), str(g.lines), str(g.blaze)}), silent);
        }
        if (!setting) return err("E04");
        // Four values follow: zero order, scaled value, lines and blaze.
        return expect('T', n, 4);
    }
    case 'P':
        if (!query) return err("E04");
        return reply(t,
                     fields({str(s.powerOnMode), str(s.switchPos[0]), str(s.switchPos[1]), str(s.switchPos[2]),
                             str(s.powerOnPos)}),
                     silent);
    case 'F':
        if (rest.empty()) {
            if (!query) return err("E04");
            // Without wheel data the status 2 is the only field.
            if (!s.wheelData) return reply(t, fields({"2"}), silent);
            std::string r = str(s.wheelStatus) + "\r" + str(s.filterCount) + "\r" + str(s.filterZero) + "\r" +
                            str(s.filterTotal) + "\r";
            for (int i = 0; i < s.filterCount; ++i) r += str(s.filterPos[i]) + "\r";
            return reply(t, r + "OK\r", silent);
        }
        if (!setting) return err("E04");
        if (!arg || *arg < 1 || *arg > 8) return err("E01");
        // F n announces n filter positions plus zero and total: F3 expects 5 values.
        return expect('F', static_cast<int>(*arg), static_cast<std::size_t>(*arg) + 2);
    case 'p': {
        // The first digit is the grating and the rest is a pair count: "p23" means grating 2 with
        // 3 pairs, so 6 values. A query ignores the count and lists the table size and then
        // position/number pairs, or "/" when the table is empty.
        if (rest.size() < 2 || !arg || *arg < 0) return err("E01");
        const int g = rest[0] - '0';
        const auto count = parseNumber(rest.substr(1));
        if (g < 1 || g > 3) return err("E01");
        if (query) {
            const auto& table = s.startTables[g - 1];
            if (table.empty()) return reply(t, "/\rOK\r", silent);
            std::string r = str(static_cast<std::int64_t>(table.size())) + "\r";
            for (const auto& [pos, no] : table) r += str(pos) + "\r" + str(no) + "\r";
            return reply(t, r + "OK\r", silent);
        }
        if (!setting) return err("E04");
        if (*count < 1 || *count > 9) return err("E01");
        return expect('p', g, static_cast<std::size_t>(*count) * 2);
    }
    case 'f':
        if (!setting) return err("E04");
        // f1 needs wheel data (E07). f0 also clears the faulted flag, which re-enables Q.
        if (rest == "1") {
            if (!s.wheelData) return err("E07");
            s.wheelStatus = 1;
        } else if (rest == "0") {
            s.faulted = false;
            s.wheelStatus = 0;
        } else {
            return err("E01");
        }
        save();
        return ok();
    case 'N':
        if (!setting) return err("E04");
        if (!arg || *arg < 0) return err("E01");
        // The digits after N become the serial text. Two values follow, grating count 1..3 and
        // total steps above 0; applyPending checks them.
        return expect('N', 0, 2, rest);
    case 'Z':
    case 'C': {
        int desk = 0, n = 0;
        // "C0" and "C1" switch automatic exit selection, outside Query only and only for exit type
        // 1. Other C and Z forms set a present grating's scaled value or zero order from one
        // value, and only in Setting; their desk digits are parsed but not compared.
        if (c == 'C' && (rest == "0" || rest == "1")) {
            if (query) return err("E04");
            if (s.exitType != 1) return err("E05");
            s.autoSwitch = rest == "1";
            save();
            return ok();
        }
        if (!setting) return err("E04");
        if (!deskGrating(desk, n)) return err("E01");
        if (!s.gratingPresent(n)) return err("E05");
        return expect(c, n, 1);
    }
    case '~':
        if (rest.empty() || !arg || *arg < 0) return err("E01");
        // The digits become the model text; one value follows, the exit type 0..2.
        return expect('~', 0, 1, rest);
    case 'l':
        if (rest != "0" && rest != "1") return err("E01");
        // l0 or l1 sets the power-on mode, then takes three switch positions and the power-on
        // position. It is accepted in any bracket.
        return expect('l', static_cast<int>(*arg), 4);
    case 'W':
        if (rest.empty()) {
            if (!query) return err("E04");
            return reply(t, fields({str(s.anchor)}), silent);
        }
        if (!arg) return err("E01");
        // Inside Setting, W n stores |n| as the anchor. Outside brackets it drives the mirror to
        // n.
        if (setting) {
            s.anchor = std::abs(*arg);
            save();
            return ok();
        }
        if (query) return err("E04");
        if (s.exitType != 1) return err("E05");
        {
            // mirrorPos changes at once, but the OK waits until busyUntil_. Moving 2000 steps at
            // scale 1 takes 0.5 s, and a stop does not shorten it.
            const double seconds = static_cast<double>(std::abs(*arg - s.mirrorPos)) / kMirrorStepsPerSecond;
            s.mirrorPos = *arg;
            busyUntil_ = t + std::chrono::duration_cast<Time>(std::chrono::duration<double>(seconds * options_.timeScale));
            busyReply_ = "OK\r";
            busySilent_ = silent;
            save();
        }
        return;
    case 'A':
        if (rest.empty()) {
            if (!query) return err("E04");
            return reply(t, fields({str(s.exitSwitchPos.empty() ? 0 : s.exitSwitchPos.front())}), silent);
        }
        if (!setting) return err("E04");
        if (!arg) return err("E01");
        {
            // One value per installed grating is expected, the first given on the command line
            // itself. With three installed, two value lines follow. With one or none, the record
            // is applied at once and applyPending sends the only reply.
            const auto further = static_cast<std::size_t>(std::max(s.installedCount() - 1, 0));
            pending_ = Pending{'A', 0, {}, further + 1, {*arg}, silent};
            if (further == 0) return applyPending(t);
        }
        return ok();
    case 'D':
    case 'w':
        if (rest != "0" && rest != "1") return err("E01");
        if (s.exitType != 1) return err("E05");
        if (c == 'D') {
            s.doubleOutUsed = *arg != 0;
            save();
            return ok();
        }
        {
            // w1 drives the mirror to the anchor and w0 to 0, timed like W.
            const std::int64_t target = *arg ? s.anchor : 0;
            const double seconds = static_cast<double>(std::abs(target - s.mirrorPos)) / kMirrorStepsPerSecond;
            s.activeExit = static_cast<int>(*arg);
            s.mirrorPos = target;
            busyUntil_ = t + std::chrono::duration_cast<Time>(std::chrono::duration<double>(seconds * options_.timeScale));
            busyReply_ = "OK\r";
            busySilent_ = silent;
            save();
        }
        return;
    case 'd':
        // d, t and c are answered in any bracket; the flags come out as 0 or 1.
        return reply(t, fields({str(s.doubleOutUsed)}), silent);
    case 't':
        return reply(t, fields({str(s.activeExit)}), silent);
    case 'c':
        return reply(t, fields({str(s.autoSwitch)}), silent);
    case 'B':
        if (!s.hasParams) return err("E03");
        // B targets an absolute step from 0 to totalSteps and leaves the grating unchanged.
        if (!arg || *arg < 0 || *arg > s.totalSteps) return err("E01");
        return startMove(*arg, 0, t, silent);
    case 'G': {
        if (!s.hasParams) return err("E03");
        if (!arg || *arg < 1 || *arg > 3 || !s.gratingPresent(static_cast<int>(*arg)) ||
            s.gratings[*arg - 1].blaze == 0)
            return err("E01");
        const int n = static_cast<int>(*arg);
        // a switch position of 0 was never set: use the grating's zero order
        const std::int64_t target = s.switchPos[n - 1] != 0 ? s.switchPos[n - 1] : s.gratings[n - 1].zero;
        // The clamp keeps the target within the drive's range. The grating number changes only
        // when the move ends.
        return startMove(std::clamp<std::int64_t>(target, 0, s.totalSteps), n, t, silent);
    }
    case '*':
        return;  // nothing runs: a late stop is ignored
    case 'H':
        if (!rest.empty()) return err("E01");
        // Re-anchoring keeps the controller busy for 1500 ms times the time scale and then answers
        // OK; at scale 0 it finishes on the next advance.
        busyUntil_ = t + std::chrono::duration_cast<Time>(kAnchorTime * options_.timeScale);
        busyReply_ = "OK\r";
        busySilent_ = silent;
        return;
    case 'V':
        if (!arg || *arg < 1 || *arg > 255) return err("E01");
        s.speed = static_cast<int>(*arg);
        save();
        return ok();
    case 'g':
        return reply(t, fields({str(s.grating)}), silent);
    case 'b':
        return reply(t, fields({str(s.position)}), silent);
    case 'v':
        return reply(t, fields({str(s.speed)}), silent);
    default:
        return err("E01");
    }
}

// Each value but the last is answered OK; the last one triggers applyPending, which gives the
// record's own reply.
void Controller::valueLine(std::int64_t value, Time t, bool silent) {
    pending_->values.push_back(value);
    if (pending_->values.size() < pending_->expected) return reply(t, "OK\r", silent);
    applyPending(t);
}

void Controller::applyPending(Time t) {
    // The announcement is cleared before applying, so a later number line gets E01 instead of
    // extending a finished record.
    const Pending p = std::move(*pending_);
    pending_.reset();
    const auto& v = p.values;
    Store& s = store_;
    bool valid = true;
    switch (p.kind) {
    case 'N':
        // An invalid N record leaves the store as it was, is not saved, and is answered E01.
        valid = v[0] >= 1 && v[0] <= 3 && v[1] > 0;
        if (valid) {
            s.serial = p.text;
            s.gratingCount = static_cast<int>(v[0]);
            s.totalSteps = v[1];
            s.hasParams = true;
            deskClosesSystem_ = true;
        }
        break;
    case 'T':
        s.gratings[p.arg - 1] = {true, v[0], v[1], v[2], v[3]};
        break;
    case 'Z':
        s.gratings[p.arg - 1].zero = v[0];
        break;
    case 'C':
        s.gratings[p.arg - 1].scaled = v[0];
        break;
    case '~':
        valid = v[0] >= 0 && v[0] <= 2;
        if (valid) {
            s.model = p.text;
            s.exitType = static_cast<int>(v[0]);
        }
        break;
    case 'l':
        s.powerOnMode = p.arg;
        for (int i = 0; i < 3; ++i) s.switchPos[i] = v[i];
        s.powerOnPos = v[3];
        break;
    case 'F':
        // The first wheel record starts with status 0, and later ones keep the current status.
        // Positions past the new count are zeroed.
        if (!s.wheelData) s.wheelStatus = 0;
        s.wheelData = true;
        s.filterCount = p.arg;
        s.filterZero = v[0];
        s.filterTotal = v[1];
        s.filterPos.fill(0);
        for (int i = 0; i < p.arg; ++i) s.filterPos[i] = v[2 + i];
        break;
    case 'p': {
        auto& table = s.startTables[p.arg - 1];
        table.clear();
        // Stores the values two at a time as (position, number) pairs; the 'p' command always
        // announces an even count.
        for (std::size_t i = 0; i + 1 < v.size(); i += 2) table.emplace_back(v[i], v[i + 1]);
        break;
    }
    case 'A':
        s.exitSwitchPos = v;
        break;
    default:
        break;
    }
    if (valid) save();
    reply(t, valid ? "OK\r" : "E01\r", p.silent);
}

// A zero-distance move ends at once with the final reply. At speed 10 (800 steps/s) each step
// takes 1.25 ms and a chunk is 8 steps, so a progress byte goes out every 10 ms. At 255 the
// 204-step chunk is capped at 64. At scale 0 the chunk is 64 and perStep keeps the value Move{}
// gives it.
void Controller::startMove(std::int64_t target, int newGrating, Time t, bool silent) {
    move_ = Move{};
    move_.silent = silent;
    move_.newGrating = newGrating;
    move_.dir = target >= store_.position ? 1 : -1;
    move_.remaining = std::abs(target - store_.position);
    if (move_.remaining == 0) return endMove(t);
    move_.active = true;
    const double rate = stepRate(store_.speed);
    if (options_.timeScale > 0) {
        move_.perStep = std::chrono::duration_cast<Time>(std::chrono::duration<double>(options_.timeScale / rate));
        // about a hundred progress bytes a second, never more than 64 steps in one
        move_.chunk = std::clamp<std::int64_t>(static_cast<std::int64_t>(std::ceil(rate / 100.0)), 1, 64);
    } else {
        move_.chunk = 64;
    }
    move_.next = t + move_.perStep * std::min(move_.chunk, move_.remaining);
}

void Controller::stepMove(Time t) {
    // Each chunk sends one byte: n when moving forward, 64+n when moving back, so 8 steps back
    // gives 72. The dropEvery fault skips the byte but the drive still moves. progressBytes_ also
    // counts chunks that send nothing.
    const std::int64_t n = std::min(move_.chunk, move_.remaining);
    store_.position += move_.dir * n;
    move_.remaining -= n;
    ++progressBytes_;
    const unsigned drop = options_.faults.dropEvery;
    if (!move_.silent && !options_.faults.silent && !(drop && progressBytes_ % drop == 0)) {
        const char byte = static_cast<char>(move_.dir > 0 ? n : 64 + n);
        send(t, std::string_view(&byte, 1));
    }
    if (move_.remaining == 0) return endMove(t);
    move_.next = t + move_.perStep * std::min(move_.chunk, move_.remaining);
}

void Controller::endMove(Time t) {
    move_.active = false;
    // A G move that a stop cut short still switches the grating here.
    if (move_.newGrating) store_.grating = move_.newGrating;
    autoSwitchExit();
    save();
    // The length 4 keeps the leading NUL byte, which a plain C-string literal would cut off.
    reply(t, std::string("\0OK\r", 4), move_.silent);
}

void Controller::autoSwitchExit() {
    Store& s = store_;
    if (s.exitType != 1 || !s.doubleOutUsed || !s.autoSwitch || !s.hasParams || s.totalSteps <= 0) return;
    // the switch positions are stored for the installed gratings in order
    std::size_t index = 0;
    // The index counts the installed gratings with nonzero blaze numbered below the current one:
    // grating 3 with gratings 1 and 2 installed gives index 2.
    for (int n = 1; n < s.grating; ++n) {
        if (s.gratingPresent(n) && s.gratings[n - 1].blaze != 0) ++index;
    }
    if (index >= s.exitSwitchPos.size() || s.grating < 1 || s.grating > 3) return;
    const std::int64_t zero = s.gratings[s.grating - 1].zero;
    // Wraps a position relative to zero order into a range centred on zero. With totalSteps 1000
    // and zero at 900, position 100 gives 200 and position 800 gives -100.
    auto angle = [&](std::int64_t p) {
        std::int64_t d = (p - zero) % s.totalSteps;
        if (d < 0) d += s.totalSteps;
        return d > s.totalSteps / 2 ? d - s.totalSteps : d;
    };
    // The exit is 1 once the drive has reached or passed the switch angle, and the mirror jumps to
    // the anchor or to 0 with no travel time.
    s.activeExit = angle(s.position) >= angle(s.exitSwitchPos[index]) ? 1 : 0;
    s.mirrorPos = s.activeExit ? s.anchor : 0;
}

void Controller::reply(Time t, std::string text, bool silent) {
    if (silent || options_.faults.silent) return;
    const Faults& f = options_.faults;
    // The garbage fault inserts its bytes before every garbageEvery-th reply. Replies longer than
    // splitBytes go out in pieces.
    ++replies_;
    if (f.garbageEvery && replies_ % f.garbageEvery == 0) send(t, f.garbage);
    if (f.splitBytes == 0 || text.size() <= f.splitBytes) return send(t, text);
    for (std::size_t i = 0; i < text.size(); i += f.splitBytes) {
        // Every piece after the first waits splitGap after the line is free.
        send(i == 0 ? t : std::max(t, lineFree_) + f.splitGap, std::string_view(text).substr(i, f.splitBytes));
    }
}

void Controller::send(Time t, std::string_view bytes) {
    if (muted_) return;
    for (char c : bytes) {
        // Bytes are serialised: none goes out before the previous one, and pacing adds kByteTime
        // to each.
        Time at = std::max(t, lineFree_);
        if (options_.pacing) at += kByteTime;
        lineFree_ = at;
        out_.emplace_back(at, c);
    }
}

void Controller::save() {
    if (options_.statePath.empty()) return;
    // Writing to a temporary file and then renaming it replaces the state file as a whole. A
    // failed rename is ignored and leaves the old file in place.
    const std::string tmp = options_.statePath + ".tmp";
    {
        std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
        if (!out) return;  // a read-only store behaves like volatile memory
        out << store_.serialize();
    }
    std::error_code ec;
    std::filesystem::rename(tmp, options_.statePath, ec);
}

}  // namespace dd::sim
