#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "Options.h"

namespace dd::sim {

// Everything the controller keeps in its non-volatile memory.
struct GratingRecord {
    bool written = false;
    std::int64_t zero = 0;
    std::int64_t scaled = 0;  // factor in nm x1000 (x100 below 150 lines/mm)
    std::int64_t lines = 0;
    std::int64_t blaze = 0;

    bool operator==(const GratingRecord&) const = default;
};

struct Store {
    // identity
    std::string model;  // model number digits; empty = not set
    int exitType = 0;   // 0 single, 1 motorized double, 2 manual double
    // system
    bool hasParams = false;
    std::string serial;
    int gratingCount = 0;
    std::int64_t totalSteps = 0;
    int desk = 0;
    std::array<GratingRecord, 3> gratings{};
    // power-on record
    int powerOnMode = 0;
    std::array<std::int64_t, 3> switchPos{};
    std::int64_t powerOnPos = 0;
    // filter wheel
    bool wheelData = false;
    int wheelStatus = 0;
    int filterCount = 0;
    std::int64_t filterZero = 0;
    std::int64_t filterTotal = 0;
    std::array<std::int64_t, 8> filterPos{};
    std::array<std::vector<std::pair<std::int64_t, std::int64_t>>, 3> startTables{};
    // exit port
    std::int64_t anchor = 0;
    std::vector<std::int64_t> exitSwitchPos;
    int autoSwitch = 0;
    int doubleOutUsed = 0;
    int activeExit = 0;
    std::int64_t mirrorPos = 0;
    // drive
    std::int64_t position = 0;
    int grating = 1;
    int speed = 200;
    bool faulted = false;

    bool gratingPresent(int n) const;  // n is 1-based
    int installedCount() const;

    static Store preset(Preset p);
    // Throws std::runtime_error on a malformed file.
    static Store parse(const std::string& text);
    std::string serialize() const;

    bool operator==(const Store&) const = default;
};

// Position of a wavelength on a grating of the store (sine drive), for building presets.
std::int64_t wavelengthToPosition(const Store& s, int grating, double nm);

}  // namespace dd::sim
