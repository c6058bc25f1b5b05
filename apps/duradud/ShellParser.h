#pragma once
// Parsing one line of the `duradud shell` language.
#include <string>
#include <string_view>
#include <vector>

namespace dd::cli {

struct ShellLine {
  enum class Kind { Empty, Call, Face, Answer, Help, Quit };
  Kind kind = Kind::Empty;
  std::string name;               // member name (Call), action (Face), answer (Answer)
  std::vector<std::string> args;  // Call: arguments; Face: control key, then text / code / property
};

// Throws std::invalid_argument with a clear text when the line cannot be parsed.
// Words are separated by blanks; "double quotes" keep blanks inside a word, and
// \" and \\ escape inside quotes. `face set KEY TEXT` takes the rest of the line
// as TEXT (unquoted when it is one quoted word).
ShellLine parseShellLine(std::string_view line);

}  // namespace dd::cli
