/*
 * Turns a command-line style argument list into an Options value by walking it left to right. A
 * later flag therefore overrides what an earlier one set for the same field, while the repeatable
 * letter flags accumulate. A flag that takes a value consumes the following argument through a
 * local lambda, and integer values pass a strict parser that accepts only a whole number at or
 * above a minimum. Every error surfaces as std::invalid_argument naming the flag, and optionsHelp
 * returns the matching usage text.
 */
#include "Options.h"

#include <stdexcept>

namespace dd::sim {

namespace {

// Accepts text only when std::stoll consumed all of it and the result is at least min; "12x" stops
// after two characters and is rejected. A stoll exception (no digits, or outside long long) zeroes
// the consumed count so the same check rejects it.
long long integer(const std::string& option, const std::string& text, long long min) {
    std::size_t used = 0;
    long long v = 0;
    try {
        v = std::stoll(text, &used);
    } catch (const std::exception&) {
        used = 0;
    }
    // The empty test is needed on its own: stoll throws on "", which leaves used at 0, equal to
    // the size 0.
    if (used != text.size() || text.empty() || v < min)
        throw std::invalid_argument(option + ": bad number '" + text + "'");
    return v;
}

}  // namespace

Options parseOptions(const std::vector<std::string>& args) {
    Options o;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        // Returns the argument after the flag and moves i onto it, so the loop's ++i continues
        // past the consumed value; a flag in last position has no value and throws.
        auto value = [&]() -> const std::string& {
            if (i + 1 >= args.size()) throw std::invalid_argument(a + " needs a value");
            return args[++i];
        };
        if (a == "--state") {
            o.statePath = value();
        } else if (a == "--preset") {
            const std::string& p = value();
            if (p == "ready") o.preset = Preset::Ready;
            else if (p == "empty") o.preset = Preset::Empty;
            else throw std::invalid_argument("--preset: ready or empty");
        } else if (a == "--fast") {
            // Because arguments apply in order, a --time-scale after --fast restores motion time,
            // and one before it is overwritten with 0.
            o.pacing = false;
            o.timeScale = 0;
        } else if (a == "--no-pacing") {
            o.pacing = false;
        } else if (a == "--time-scale") {
            const std::string& v = value();
            try {
                o.timeScale = std::stod(v);
            } catch (const std::exception&) {
                throw std::invalid_argument("--time-scale: bad number '" + v + "'");
            }
            // Zero is accepted and gives the same instantaneous motion as --fast; only negative
            // values are refused.
            if (o.timeScale < 0) throw std::invalid_argument("--time-scale: must not be negative");
        } else if (a == "--faulted") {
            o.faulted = true;
        } else if (a == "--anonymous") {
            o.anonymous = true;
        } else if (a == "--link") {
            o.linkPath = value();
        } else if (a == "--silent") {
            o.faults.silent = true;
        } else if (a == "--silent-to") {
            // Appends rather than assigns, so repeating --silent-to or --silent-after collects the
            // letters of every occurrence.
            o.faults.silentLetters += value();
        } else if (a == "--silent-after") {
            o.faults.silentAfter += value();
        } else if (a == "--garbage-every") {
            // With a minimum of 1, the 0 default (never) is kept only by leaving the flag out.
            o.faults.garbageEvery = static_cast<unsigned>(integer(a, value(), 1));
        } else if (a == "--split") {
            o.faults.splitBytes = static_cast<unsigned>(integer(a, value(), 1));
        } else if (a == "--split-gap") {
            o.faults.splitGap = std::chrono::milliseconds(integer(a, value(), 0));
        } else if (a == "--drop-every") {
            o.faults.dropEvery = static_cast<unsigned>(integer(a, value(), 1));
        } else if (a == "--hangup-after") {
            // The minimum is 0 here, so the -1 default (never) likewise comes only from omitting
            // the flag.
            o.faults.hangupAfter = integer(a, value(), 0);
        } else if (a == "--replace") {
            const std::string& v = value();
            // Needs a letter, '=' and a non-empty code: "V=E01" stores replace['V'] = "E01", and a
            // second --replace for the same letter overwrites the first.
            if (v.size() < 3 || v[1] != '=') throw std::invalid_argument("--replace: LETTER=CODE, e.g. V=E01");
            o.faults.replace[v[0]] = v.substr(2);
        } else {
            throw std::invalid_argument("unknown option " + a);
        }
    }
    return o;
}

// Describes the same seventeen flags parseOptions recognises, one per line, with the fault flags
// grouped under their own heading.
std::string optionsHelp() {
    return "  --state FILE        parameter store (created from the preset when absent)\n"
           "  --preset ready|empty  instrument used when there is no store (default ready)\n"
           "  --fast              no 9600-baud pacing, moves and re-anchoring take no time\n"
           "  --no-pacing         no 9600-baud pacing, motion keeps its time\n"
           "  --time-scale X      multiply motion and re-anchoring time by X\n"
           "  --faulted           answer \"Q\" with E06 until \"f0\" in a setting bracket\n"
           "  --anonymous         answer \"?\" with \"OK\" alone\n"
           "  --link PATH         symlink PATH to the slave device\n"
           "faults:\n"
           "  --silent            answer nothing\n"
           "  --silent-to LETTERS no answer to commands starting with one of LETTERS ('#' = value lines)\n"
           "  --silent-after LETTERS  nothing at all once a command starting with one of LETTERS came\n"
           "  --garbage-every N   junk bytes before every Nth reply\n"
           "  --split N           send replies in pieces of N bytes\n"
           "  --split-gap MS      pause between pieces (default 50)\n"
           "  --drop-every N      drop every Nth progress byte of a move\n"
           "  --hangup-after N    close the line after N bytes written\n"
           "  --replace L=CODE    answer commands starting with L with CODE, without executing them\n";
}

}  // namespace dd::sim
