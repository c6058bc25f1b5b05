#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace dd::sim {

// Misbehaviour to inject, for exercising the component's error paths.
// Command letters are the first character of a received line; '#' stands for value lines.
struct Faults {
    bool silent = false;            // answer nothing at all
    std::string silentLetters;      // no answer to commands starting with one of these
    std::string silentAfter;        // once a command starting with one of these came, nothing more at all
    unsigned garbageEvery = 0;      // every Nth reply is preceded by junk bytes (0: never)
    std::string garbage = "#@~";    // the junk
    unsigned splitBytes = 0;        // send replies in pieces of this many bytes (0: whole)
    std::chrono::milliseconds splitGap{50};  // pause between pieces
    unsigned dropEvery = 0;         // drop every Nth progress byte of a move (0: none)
    long long hangupAfter = -1;     // close the line after this many bytes written (-1: never)
    std::map<char, std::string> replace;  // letter -> error code sent instead of executing
};

enum class Preset { Ready, Empty };

struct Options {
    std::string statePath;        // parameter store; empty keeps everything in memory
    Preset preset = Preset::Ready;  // used when the store file does not exist
    bool pacing = true;           // 9600 baud, 10 bits per byte
    double timeScale = 1.0;       // scales motion and re-anchoring time; 0 = instantaneous
    bool faulted = false;         // start in the state that answers "Q" with E06
    bool anonymous = false;       // answer "?" with "OK" alone
    Faults faults;
    std::string linkPath;         // symlink to the slave device (PtyServer)
};

// Parses command-line style arguments (without the program name). Throws std::invalid_argument.
Options parseOptions(const std::vector<std::string>& args);
std::string optionsHelp();

}  // namespace dd::sim
