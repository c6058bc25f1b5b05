#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Options.h"
#include "Store.h"

namespace dd::sim {

// The instrument's controller as seen from the serial line. It runs on a virtual clock: every
// call says what time it is, and output bytes carry the time at which they leave the line.
// A server (or a test) feeds received bytes, asks nextEvent() when to look again and take()s
// whatever is due.
class Controller {
public:
    using Time = std::chrono::nanoseconds;  // since an arbitrary epoch chosen by the caller

    explicit Controller(Options options);

    // Bytes received from the line at time `now`.
    void feed(std::string_view bytes, Time now);
    // Output bytes due by `now` (the model advances to `now` first).
    std::string take(Time now);
    // Earliest time at which take() may return more or the model changes by itself.
    std::optional<Time> nextEvent() const;
    // The hang-up fault fired: the line is to be closed.
    bool hungUp() const { return hungUp_; }
    bool moving() const { return move_.active; }

    const Store& store() const { return store_; }
    const Options& options() const { return options_; }

    // Steps per second of the grating drive at a speed level.
    static double stepRate(int speedLevel);
    static constexpr Time kByteTime = std::chrono::microseconds(1042);  // 10 bits at 9600 baud

private:
    enum class Bracket { None, Setting, Query };

    // A command that announced value lines and waits for them.
    struct Pending {
        char kind = 0;      // the announcing command letter
        int arg = 0;        // grating number, filter count, power-on mode, ...
        std::string text;   // serial or model number carried by the announcing line
        std::size_t expected = 0;
        std::vector<std::int64_t> values;
        bool silent = false;
    };

    struct Move {
        bool active = false;
        int dir = 0;
        std::int64_t remaining = 0;
        Time next{};         // time of the next progress byte
        Time perStep{};      // 0 when instantaneous
        std::int64_t chunk = 1;
        int newGrating = 0;  // nonzero for a grating change
        bool silent = false;
    };

    void advance(Time now);
    std::optional<Time> nextInternal() const;
    void fireInternal(Time t);
    void processLines(Time t);
    void execute(const std::string& line, Time t);
    void command(const std::string& line, Time t, bool silent);
    void valueLine(std::int64_t value, Time t, bool silent);
    void applyPending(Time t);
    void startMove(std::int64_t target, int newGrating, Time t, bool silent);
    void stepMove(Time t);
    void endMove(Time t);
    void autoSwitchExit();

    void reply(Time t, std::string text, bool silent);
    void send(Time t, std::string_view bytes);
    void save();
    bool busy() const { return move_.active || busyUntil_.has_value(); }

    Options options_;
    Store store_;
    Bracket bracket_ = Bracket::None;
    bool deskClosesSystem_ = false;  // the open setting bracket wrote the system record
    std::optional<Pending> pending_;
    Move move_;
    std::optional<Time> busyUntil_;  // re-anchoring or mirror motion
    std::string busyReply_;
    bool busySilent_ = false;
    std::string input_;
    std::deque<std::string> lines_;
    std::deque<std::pair<Time, char>> out_;
    Time lineFree_{};
    Time now_{};
    unsigned replies_ = 0;
    unsigned progressBytes_ = 0;
    long long written_ = 0;
    bool hungUp_ = false;
    bool muted_ = false;  // the silent-after fault fired
};

}  // namespace dd::sim
