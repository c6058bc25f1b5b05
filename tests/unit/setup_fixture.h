#pragma once
// A connected three-grating instrument on the scripted port, for the set-up,
// power-on, filter-wheel and backup tests: T = 2304000, zero positions 0,
// 768000, 1536000, factors 1666.666, 3333.333, 6666.666, 1200/600/300 lines.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "support/TestInstance.h"

namespace dd::test {

using Lines = std::vector<std::pair<std::string, std::string>>;

inline std::string readBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

inline void writeBytes(const std::string& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

struct ConfiguredTest : ::testing::Test {
  TestInstance t;

  void SetUp() override {
    t.port->open(1);
    ControlState& s = t.s();
    configureThreeGratings(s);
    s.IntComUsing = 1;
    s.StrSpecNo = "0501001";
  }

  // Each line answered "OK" unless a reply is given; "-" is silence.
  void script(const Lines& lines) {
    for (const auto& [line, reply] : lines) {
      if (reply == "-")
        t.port->expect(line);
      else
        t.port->expect(line, {reply.empty() ? std::string("OK\r") : reply});
    }
  }
  void scriptOk(const std::vector<std::string>& lines) {
    for (const auto& l : lines) t.port->expect(l, {"OK\r"});
  }
  const std::vector<std::string>& sent() { return t.port->writtenLines(); }
  std::vector<std::string> messages() { return t.dialogs.texts(); }
};

}  // namespace dd::test
