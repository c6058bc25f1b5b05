/*
 * Builds, converts and persists the simulated controller's parameter memory. The ready preset is
 * built in code and derives switch and start-table positions from wavelengths through
 * wavelengthToPosition, so the grating records and total steps must be set first. serialize writes
 * one line per key and parse reads the same keys back. Keys missing from the text keep the Store
 * defaults, and unknown keys are rejected. Empty strings are written as "-", because a
 * whitespace-separated token cannot be empty.
 */
#include "Store.h"

#include <cmath>
#include <sstream>
#include <stdexcept>

namespace dd::sim {

// Out-of-range numbers return false before the array is indexed; a grating also needs parameters,
// a number within gratingCount and a written record.
bool Store::gratingPresent(int n) const {
    return hasParams && n >= 1 && n <= 3 && n <= gratingCount && gratings[n - 1].written;
}

// Counts present gratings with a nonzero blaze; the ready preset yields 3.
int Store::installedCount() const {
    int k = 0;
    for (int n = 1; n <= 3; ++n) {
        if (gratingPresent(n) && gratings[n - 1].blaze != 0) ++k;
    }
    return k;
}

// Precondition: grating is 1 to 3, as it indexes the array unchecked. The asin of the clamped
// ratio, taken as a fraction of a full turn, is scaled to totalSteps and added to the grating's
// zero.
std::int64_t wavelengthToPosition(const Store& s, int grating, double nm) {
    const GratingRecord& g = s.gratings[grating - 1];
    // For ready-preset grating 1, 1200 lines select the 1000 divisor: 1666666 / 1000 gives about
    // 1666.67.
    const double factor = static_cast<double>(g.scaled) / (g.lines < 150 ? 100.0 : 1000.0);
    const double reach = factor * 0.848048096156426;  // sine of 58 degrees
    // Clamping keeps the asin argument within ±sin 58°; the preset's 99999 start-table entry is
    // cut to reach, about 1413 for grating 1.
    if (std::abs(nm) > reach) nm = nm > 0 ? reach : -reach;
    const double total = static_cast<double>(s.totalSteps);
    // Ready grating 1 at 500 nm: 500 / 1666.67 = 0.3, asin gives 0.3047 rad, and times 2304000 /
    // 2π that is an offset of about 111730 steps.
    const double offset = std::asin(nm / factor) * total / (2.0 * 3.1415926535898);
    // A negative offset lands one turn up at zero + offset + total: -111730 with zero 0 and total
    // 2304000 gives 2192270.
    std::int64_t p = offset < 0 ? std::llrint(offset + static_cast<double>(g.zero) - total) + 2 * s.totalSteps
                                : std::llrint(offset + static_cast<double>(g.zero));
    // A result above totalSteps is brought back by one turn, e.g. zero 1536000 with an offset
    // above 768000.
    if (p > s.totalSteps) p -= s.totalSteps;
    return p;
}

Store Store::preset(Preset p) {
    Store s;
    s.model = "750";
    s.exitType = 1;
    // The empty preset sets only model and exit type; hasParams stays false, so no grating counts
    // as present.
    if (p == Preset::Empty) return s;

    s.hasParams = true;
    s.serial = "501001";
    s.gratingCount = 3;
    s.totalSteps = 2304000;
    s.gratings[0] = {true, 0, 1666666, 1200, 750};
    s.gratings[1] = {true, 768000, 3333333, 600, 750};
    s.gratings[2] = {true, 1536000, 6666666, 300, 750};

    s.powerOnMode = 1;
    // Must follow the grating and totalSteps assignments, which wavelengthToPosition reads.
    for (int g = 1; g <= 3; ++g) s.switchPos[g - 1] = wavelengthToPosition(s, g, 500);
    s.powerOnPos = s.switchPos[0];

    s.wheelData = true;
    s.wheelStatus = 1;
    s.filterCount = 6;
    s.filterZero = 1000;
    s.filterTotal = 12800;
    for (int i = 0; i < 6; ++i) s.filterPos[i] = 2133 * i;
    const double starts[] = {320, 535, 850, 99999};
    for (int g = 1; g <= 3; ++g) {
        // Four entries per grating, numbered 1 to 4; the last wavelength exceeds every grating's
        // reach and is clamped to its extreme position.
        for (int i = 0; i < 4; ++i) s.startTables[g - 1].emplace_back(wavelengthToPosition(s, g, starts[i]), i + 1);
    }

    s.anchor = 144000;
    s.exitSwitchPos = {s.switchPos[0], s.switchPos[1], s.switchPos[2]};
    s.doubleOutUsed = 1;
    s.position = s.powerOnPos;
    return s;
}

namespace {

// Reads the line's next whitespace-separated integer; a missing or non-numeric token throws with
// the key named.
std::int64_t num(std::istringstream& in, const std::string& key) {
    std::int64_t v = 0;
    if (!(in >> v)) throw std::runtime_error("state file: bad value for " + key);
    return v;
}

}  // namespace

Store Store::parse(const std::string& text) {
    Store s;
    std::istringstream lines(text);
    std::string line;
    while (std::getline(lines, line)) {
        std::istringstream in(line);
        std::string key;
        // Blank lines fail the key read and are skipped, as are '#' lines; key[0] is read only
        // after a non-empty token.
        if (!(in >> key) || key[0] == '#') continue;
        if (key == "model") {
            in >> s.model;
            if (s.model == "-") s.model.clear();
        } else if (key == "exit") {
            s.exitType = static_cast<int>(num(in, key));
        } else if (key == "params") {
            s.hasParams = num(in, key) != 0;
        } else if (key == "serial") {
            in >> s.serial;
            if (s.serial == "-") s.serial.clear();
        } else if (key == "gratings") {
            s.gratingCount = static_cast<int>(num(in, key));
        } else if (key == "total") {
            s.totalSteps = num(in, key);
        } else if (key == "desk") {
            s.desk = static_cast<int>(num(in, key));
        } else if (key == "grating") {
            // Fields follow serialize's order: written flag, zero, scaled, lines, blaze. A
            // repeated grating line overwrites the earlier one.
            const auto n = num(in, key);
            if (n < 1 || n > 3) throw std::runtime_error("state file: grating number out of range");
            GratingRecord& g = s.gratings[n - 1];
            g.written = num(in, key) != 0;
            g.zero = num(in, key);
            g.scaled = num(in, key);
            g.lines = num(in, key);
            g.blaze = num(in, key);
        } else if (key == "poweron") {
            s.powerOnMode = static_cast<int>(num(in, key));
            // switchPos fills in array order, and powerOnPos is the last value.
            for (auto& v : s.switchPos) v = num(in, key);
            s.powerOnPos = num(in, key);
        } else if (key == "wheel") {
            s.wheelData = num(in, key) != 0;
            s.wheelStatus = static_cast<int>(num(in, key));
            s.filterCount = static_cast<int>(num(in, key));
            s.filterZero = num(in, key);
            s.filterTotal = num(in, key);
            for (auto& v : s.filterPos) v = num(in, key);
        } else if (key == "table") {
            const auto n = num(in, key);
            if (n < 1 || n > 3) throw std::runtime_error("state file: table grating out of range");
            const auto count = num(in, key);
            auto& t = s.startTables[n - 1];
            // Cleared first, so a repeated table line replaces the entries; each entry is a
            // position followed by its number.
            t.clear();
            for (std::int64_t i = 0; i < count; ++i) {
                const auto pos = num(in, key);
                t.emplace_back(pos, num(in, key));
            }
        } else if (key == "anchor") {
            s.anchor = num(in, key);
        } else if (key == "switch") {
            const auto count = num(in, key);
            s.exitSwitchPos.clear();
            for (std::int64_t i = 0; i < count; ++i) s.exitSwitchPos.push_back(num(in, key));
        } else if (key == "autoswitch") {
            s.autoSwitch = static_cast<int>(num(in, key));
        } else if (key == "doubleout") {
            s.doubleOutUsed = static_cast<int>(num(in, key));
        } else if (key == "activeexit") {
            s.activeExit = static_cast<int>(num(in, key));
        } else if (key == "mirror") {
            s.mirrorPos = num(in, key);
        } else if (key == "position") {
            s.position = num(in, key);
        } else if (key == "current") {
            s.grating = static_cast<int>(num(in, key));
        } else if (key == "speed") {
            s.speed = static_cast<int>(num(in, key));
        } else if (key == "faulted") {
            s.faulted = num(in, key) != 0;
        } else {
            // Unknown keys stop the parse instead of being ignored, so a misspelt key surfaces as
            // an error.
            throw std::runtime_error("state file: unknown key " + key);
        }
    }
    return s;
}

std::string Store::serialize() const {
    std::ostringstream o;
    // This heading starts with '#', so parse skips it.
    o << "# simulated controller memory\n";
    o << "model " << (model.empty() ? "-" : model) << "\n";
    o << "exit " << exitType << "\n";
    o << "params " << (hasParams ? 1 : 0) << "\n";
    o << "serial " << (serial.empty() ? "-" : serial) << "\n";
    o << "gratings " << gratingCount << "\n";
    o << "total " << totalSteps << "\n";
    o << "desk " << desk << "\n";
    // All three grating and table lines are written whatever gratingCount says, so parse restores
    // unused records too.
    for (int n = 1; n <= 3; ++n) {
        const GratingRecord& g = gratings[n - 1];
        o << "grating " << n << ' ' << (g.written ? 1 : 0) << ' ' << g.zero << ' ' << g.scaled << ' ' << g.lines
          << ' ' << g.blaze << "\n";
    }
    o << "poweron " << powerOnMode;
    for (auto v : switchPos) o << ' ' << v;
    o << ' ' << powerOnPos << "\n";
    o << "wheel " << (wheelData ? 1 : 0) << ' ' << wheelStatus << ' ' << filterCount << ' ' << filterZero << ' '
      << filterTotal;
    for (auto v : filterPos) o << ' ' << v;
    o << "\n";
    for (int n = 1; n <= 3; ++n) {
        // The count precedes the pairs so parse knows how many to read; an empty table writes
        // "table n 0".
        o << "table " << n << ' ' << startTables[n - 1].size();
        for (const auto& [pos, no] : startTables[n - 1]) o << ' ' << pos << ' ' << no;
        o << "\n";
    }
    o << "anchor " << anchor << "\n";
    o << "switch " << exitSwitchPos.size();
    for (auto v : exitSwitchPos) o << ' ' << v;
    o << "\n";
    o << "autoswitch " << autoSwitch << "\n";
    o << "doubleout " << doubleOutUsed << "\n";
    o << "activeexit " << activeExit << "\n";
    o << "mirror " << mirrorPos << "\n";
    o << "position " << position << "\n";
    o << "current " << grating << "\n";
    o << "speed " << speed << "\n";
    o << "faulted " << (faulted ? 1 : 0) << "\n";
    return o.str();
}

}  // namespace dd::sim
