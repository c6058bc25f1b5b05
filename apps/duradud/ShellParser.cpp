/*
 * Turns one line of the shell language into a ShellLine. nextWord splits the line into
 * blank-separated words and unquotes double-quoted ones. parseShellLine picks the kind from the
 * first word: comment, help, quit, answer, face or, for anything else, a member call. `answer` and
 * `face set` take the raw rest of the line instead of words. Every parse error is thrown as
 * std::invalid_argument.
 */
#include "duradud/ShellParser.h"

#include "face/FaceDriver.h"

#include <cctype>
#include <stdexcept>

namespace dd::cli {

namespace {

bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\r'; }

// Reads one word starting at i (after blanks); returns false at the end.
bool nextWord(std::string_view s, std::size_t& i, std::string& out) {
  while (i < s.size() && isBlank(s[i])) ++i;
  // Only blanks remain, so the line holds no more words; i is left at the end.
  if (i >= s.size()) return false;
  out.clear();
  // A quoted word may be empty: `""` yields an empty word and still returns true.
  if (s[i] == '"') {
    ++i;
    for (;;) {
      if (i >= s.size()) throw std::invalid_argument("unterminated quote");
      char c = s[i++];
      if (c == '"') break;
      if (c == '\\' && i < s.size() && (s[i] == '"' || s[i] == '\\')) c = s[i++];
      out += c;
    }
    // A closing quote must be followed by a blank or the end, so `"a"b` throws.
    if (i < s.size() && !isBlank(s[i])) throw std::invalid_argument("text right after a closing quote");
    return true;
  }
  while (i < s.size() && !isBlank(s[i])) out += s[i++];
  return true;
}

const char* const kFaceActions[] = {"set", "click", "dblclick", "press", "release", "key", "leave", "rclick", "get"};

}  // namespace

ShellLine parseShellLine(std::string_view line) {
  ShellLine out;
  std::size_t i = 0;
  std::string word;
  if (!nextWord(line, i, word)) return out;
  // Any first word starting with # makes the whole line Empty, including a quoted "#x".
  if (word[0] == '#') return out;  // comment
  if (word == "help" || word == "?") {
    out.kind = ShellLine::Kind::Help;
    return out;
  }
  if (word == "quit" || word == "exit") {
    out.kind = ShellLine::Kind::Quit;
    return out;
  }
  if (word == "answer") {
    out.kind = ShellLine::Kind::Answer;
    // The rest of the line is the answer (an input box may take blanks).
    while (i < line.size() && isBlank(line[i])) ++i;
    std::string rest(line.substr(i));
    while (!rest.empty() && isBlank(rest.back())) rest.pop_back();
    // The answer is unquoted only when the trimmed rest both starts and ends with a quote;
    // otherwise blanks and quotes are kept as typed.
    if (rest.size() >= 2 && rest.front() == '"' && rest.back() == '"') {
      std::size_t j = 0;
      nextWord(rest, j, word);
      rest = word;
    }
    out.name = rest;
    return out;
  }
  if (word == "face") {
    out.kind = ShellLine::Kind::Face;
    if (!nextWord(line, i, word)) throw std::invalid_argument("face: missing action");
    bool known = false;
    // Linear scan over the nine action names; an exact match is required.
    for (const char* a : kFaceActions) known = known || word == a;
    if (!known) throw std::invalid_argument("face: unknown action '" + word + "'");
    out.name = word;
    if (!nextWord(line, i, word)) throw std::invalid_argument("face " + out.name + ": missing control name");
    try {
      // Called only to validate the control key; its result is dropped and its error is rethrown
      // with the same text.
      FaceDriver::parseKey(word);
    } catch (const std::exception& e) {
      throw std::invalid_argument(e.what());
    }
    out.args.push_back(word);
    if (out.name == "set") {
      while (i < line.size() && isBlank(line[i])) ++i;
      std::string rest(line.substr(i));
      while (!rest.empty() && isBlank(rest.back())) rest.pop_back();
      if (rest.size() >= 2 && rest.front() == '"') {
        std::size_t j = 0;
        std::string w;
        nextWord(rest, j, w);
        while (j < rest.size() && isBlank(rest[j])) ++j;
        // The rest is unquoted only when the quoted word fills it: `"a b"` gives `a b`, while `"a"
        // b` is kept as `"a" b`. An unclosed leading quote throws from nextWord.
        if (j == rest.size()) rest = w;
      }
      out.args.push_back(rest);
      return out;
    }
    // key and get take exactly one more word; the other actions take none, and the check below
    // rejects any extra word.
    const bool needsArg = out.name == "key" || out.name == "get";
    if (needsArg) {
      if (!nextWord(line, i, word)) throw std::invalid_argument("face " + out.name + ": missing argument");
      out.args.push_back(word);
    }
    if (nextWord(line, i, word)) throw std::invalid_argument("face " + out.name + ": unexpected '" + word + "'");
    return out;
  }
  // Every other first word is a member call, with all remaining words as its arguments, quoted
  // ones unquoted.
  out.kind = ShellLine::Kind::Call;
  out.name = word;
  while (nextWord(line, i, word)) out.args.push_back(word);
  return out;
}

}  // namespace dd::cli
