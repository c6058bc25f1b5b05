#pragma once
// The serial command channel: the send idiom, the two receive modes, reply
// recognition and the waits. Waits pump events and then block in the event
// loop; they never spin.
#include <memory>
#include <string>
#include <vector>

#include "core/Context.h"
#include "link/TrafficLog.h"

namespace dd {

enum class Wait { Delay, Delay5, DelayRun };

class Channel {
 public:
  explicit Channel(Context& ctx);

  // Installs the receive and hang-up handlers on the instance's port, and the
  // traffic log when $DURADUD_TRACE names one.
  void attach();

  // Send idiom: set the receive mode, empty that mode's buffer (and any input
  // already waiting at the port, so a late reply is never taken for this
  // command's), StrSend = text + CR, write. Throws SerialError on a closed port.
  void send(const std::string& text, int mode = 1);
  // Writes text + CR without touching StrSend or the buffers.
  void writeRaw(const std::string& text);
  void wait(Wait w);
  void sendWait(const std::string& text, Wait w = Wait::Delay) {
    send(text);
    wait(w);
  }

  void Delay();
  void Delay5();
  void DelaySecond(double seconds);
  void DelayRun();
  static void StopDelay();

  // Receive handler (event code 2).
  void onReceive();

  // StrFields = StrReceiver split at CR.
  std::vector<std::string>& splitReply();
  static std::vector<std::string> split(const std::string& text, char sep);
  // Ends with "OK"+CR, "N"+CR or "E01".."E08"+CR.
  static bool endsWithTerminator(const std::string& buf);

  // A line of its own in the traffic log (when one is kept), such as why the port would not open.
  void logNote(const std::string& text);

  // The wait under way, as a stop sees it. Reply: a mode-1 wait for the answer
  // to a command just written; Stream: a move's run stream (mode 2); Pause: a
  // wait with nothing asked (a host's pause).
  enum class WaitKind { None, Reply, Stream, Pause };
  WaitKind currentWait() const;
  // Seconds since the line last carried anything either way (a write or a byte in).
  double quietFor() const;
  // Ends the innermost wait under way at its next look; it returns as at its
  // limit, with whatever arrived in the buffer.
  void endCurrentWait();

  // Set when the device hung up; cleared by a successful open.
  bool hungUp() const { return hungUp_; }
  void clearHangup() {
    hungUp_ = false;
    lossNoticed_ = false;
  }

 private:
  void delayFor(double limitSeconds, const Text& failure);
  // Marks one wait as under way for as long as it lives; waits nest when a
  // task runs inside another's wait.
  struct WaitScope {
    WaitScope(Channel& c, bool run);
    ~WaitScope();
    bool ended() const { return ch.endedWait_ == id; }
    Channel& ch;
    long id;
    long outerId;
    bool outerRun, outerAsked;
  };
  long waitId_ = 0;       // innermost wait under way (0: none)
  long nextWaitId_ = 0;
  long endedWait_ = -1;   // the wait a stop asked to end
  bool waitIsRun_ = false;
  bool waitAsked_ = false;  // the innermost wait began with a reply pending
  double lastTraffic_ = 0;
  bool consumeRunStream(double& tLast);
  bool currentReplyComplete() const;
  // After a hang-up: marks the component disconnected and says so, once.
  void connectionLost();
  Context& ctx_;
  bool hungUp_ = false;
  bool lossNoticed_ = false;
  // Calls posted to the loop check this is still alive before touching the channel.
  std::shared_ptr<int> life_ = std::make_shared<int>(0);
  std::unique_ptr<TrafficLog> trace_;  // $DURADUD_TRACE, read at attach()
  std::string held_;                 // input that arrived while no receive mode was set
  bool conversionReported_ = false;  // the live wavelength's failure, once per move
  // A command was written and no wait has yet seen its reply complete. Only such
  // a reply counts as done when a wait starts; the previous exchange's does not.
  bool replyPending_ = false;
};

}  // namespace dd
