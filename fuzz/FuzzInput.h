#pragma once
// Reading fuzz inputs. ByteReader takes plain fields from the front of the
// input (missing bytes read as zero), so seeds can be written by hand and every
// build (libFuzzer or the replay runner) reads a file the same way.
//
// The byte format of the reply-script targets, easy to write seeds in by hand:
// replies are separated by LF; inside a reply 0x1F starts a new piece (10 ms
// later), 0x1E adds a one-second pause before the next piece, and 0x1D makes
// the device hang up after the reply's bytes.
#include <cstddef>
#include <cstdint>
#include <deque>
#include <string>
#include <string_view>

#include "FuzzSupport.h"

namespace dd::fuzz {

class ByteReader {
 public:
  ByteReader(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}
  std::size_t remaining() const { return size_ - pos_; }
  std::uint8_t byte() { return pos_ < size_ ? data_[pos_++] : 0; }
  bool flag() { return (byte() & 1) != 0; }
  // Four bytes, little-endian.
  std::uint32_t u32() {
    std::uint32_t v = 0;
    for (int i = 0; i < 4; ++i) v |= static_cast<std::uint32_t>(byte()) << (8 * i);
    return v;
  }
  // lo..hi inclusive.
  long long inRange(long long lo, long long hi) {
    if (hi <= lo) return lo;
    return lo + static_cast<long long>(u32() % static_cast<std::uint64_t>(hi - lo + 1));
  }
  // lo..hi in 256 steps.
  double fraction(double lo, double hi) { return lo + (hi - lo) * byte() / 255.0; }
  // A length byte (at most maxLength) and that many bytes.
  std::string text(std::size_t maxLength) {
    std::size_t n = byte() % (maxLength + 1);
    std::string out;
    while (n-- > 0 && remaining() > 0) out += static_cast<char>(byte());
    return out;
  }

 private:
  const std::uint8_t* data_;
  std::size_t size_;
  std::size_t pos_ = 0;
};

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
