#pragma once
// An optional log of the serial traffic: one line per chunk written or read,
// with its monotonic time, "> " for sent and "< " for received bytes, control
// characters escaped (CR as \r, others as \xNN). Besides the traffic it holds
// only "! " lines that say why the line could not be used (a port that would not open).
#include <memory>
#include <string>
#include <string_view>

namespace dd {

class TrafficLog {
 public:
  // Appends to path; a log that cannot be opened stays off.
  explicit TrafficLog(const std::string& path);
  ~TrafficLog();
  TrafficLog(const TrafficLog&) = delete;
  TrafficLog& operator=(const TrafficLog&) = delete;

  // The log named by $DURADUD_TRACE, or none when it is unset or empty.
  static std::unique_ptr<TrafficLog> fromEnvironment();

  bool isOpen() const { return fd_ >= 0; }
  void sent(double time, std::string_view bytes) { line(time, "> ", bytes); }
  void received(double time, std::string_view bytes) { line(time, "< ", bytes); }
  void note(double time, std::string_view text) { line(time, "! ", text); }

  // CR as \r, a backslash as \\, every other byte outside printable ASCII as \xNN.
  static std::string escape(std::string_view bytes);

 private:
  void line(double time, const char* direction, std::string_view bytes);
  int fd_ = -1;
};

}  // namespace dd
