#pragma once
// The byte format of the reply-script targets, easy to write seeds in by hand:
// replies are separated by LF; inside a reply 0x1F starts a new piece (10 ms
// later), 0x1E adds a one-second pause before the next piece, and 0x1D makes
// the device hang up after the reply's bytes.
#include <cstddef>
#include <cstdint>
#include <deque>
#include <string_view>

#include "FuzzSupport.h"

namespace dd::fuzz {

inline FuzzReply parseReply(std::string_view text) {
  FuzzReply r;
  double at = 0.01;
  std::string piece;
  auto flush = [&] {
    if (!piece.empty()) r.pieces.emplace_back(at, piece);
    piece.clear();
  };
  for (char c : text) {
    if (c == '\x1f') {
      flush();
      at += 0.01;
    } else if (c == '\x1e') {
      flush();
      at += 1.0;
    } else if (c == '\x1d') {
      r.hangUp = true;
    } else {
      piece += c;
    }
  }
  flush();
  return r;
}

inline std::deque<FuzzReply> parseReplies(const std::uint8_t* data, std::size_t size) {
  std::deque<FuzzReply> out;
  std::string_view all(reinterpret_cast<const char*>(data), size);
  while (true) {
    const auto nl = all.find('\n');
    out.push_back(parseReply(all.substr(0, nl)));
    if (nl == std::string_view::npos) break;
    all.remove_prefix(nl + 1);
  }
  return out;
}

}  // namespace dd::fuzz
