#pragma once
// What the operating system and the window system give the component. Small
// interfaces so that tests can swap in fakes on a virtual clock.
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>

namespace dd {

// ---- event loop & clock -------------------------------------------------
class EventLoop {
 public:
  using Callback = std::function<void()>;
  virtual ~EventLoop() = default;
  // Monotonic seconds.
  virtual double now() = 0;
  // Dispatch what is ready now (fd readiness, due timers, posted calls); never blocks.
  virtual void pumpOnce() = 0;
  // Block until at least one event was dispatched, wake() was called, or the deadline passed.
  virtual void waitUntil(double deadline) = 0;
  // Make a blocked waitUntil return (safe from a signal handler in the POSIX loop).
  virtual void wake() = 0;
  // Watch a descriptor for input (POLLIN) and hang-up; the callback gets poll revents.
  virtual int watchFd(int fd, std::function<void(short revents)> cb) = 0;
  virtual void unwatchFd(int id) = 0;
  // One-shot timer after delaySeconds; returns an id for cancelTimer.
  virtual int addTimer(double delaySeconds, Callback cb) = 0;
  virtual void cancelTimer(int id) = 0;
  // Run cb at the next pump.
  virtual void post(Callback cb) = 0;
  // Blocking pause that dispatches nothing (input keeps arriving at the port meanwhile).
  virtual void blockingPause(double seconds);
};

inline void EventLoop::blockingPause(double seconds) {
  if (seconds > 0) std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
}

// ---- serial port --------------------------------------------------------
struct SerialError : std::runtime_error {
  int code;
  SerialError(int c, const std::string& what) : std::runtime_error(what), code(c) {}
};
inline constexpr int kErrInvalidPort = 8002;  // no such port
inline constexpr int kErrPortInUse = 8005;
inline constexpr int kErrPortClosed = 8012;  // write or read on a closed port
inline constexpr int kErrPortIo = 8015;      // device went away / I/O failure

class SerialPort {
 public:
  virtual ~SerialPort() = default;
  // Opens port N ("9600,N,8,1", threshold 1). Throws SerialError (8002, 8005, ...).
  virtual void open(int portNumber) = 0;
  virtual void close() = 0;
  virtual bool isOpen() const = 0;
  // Throws SerialError(kErrPortClosed) when closed, kErrPortIo when the device is gone.
  virtual void write(const std::string& bytes) = 0;
  // All bytes waiting now (may be empty).
  virtual std::string readAll() = 0;
  // Called from the event loop when input is waiting (event code 2 of the receive event).
  virtual void setReceiveHandler(std::function<void()> onReceive) = 0;
  // Called once when the device hangs up (EOF, POLLHUP, EIO, ENXIO); the port stops watching.
  virtual void setHangupHandler(std::function<void()> onHangup) = 0;
  // Receive threshold (kept for fidelity; 1 is the only value used).
  virtual void setThreshold(int) {}
  // Why the last open failed, with the operating system's reason, and its error
  // code; empty and 0 after a good open.
  virtual std::string lastError() const { return {}; }
  virtual int lastErrorCode() const { return 0; }
};

// Port number -> device path: $DURADUD_COM<N> when set, else /dev/ttyS<N-1>.
std::string devicePathForPort(int portNumber);

// ---- dialogs --------------------------------------------------------------
enum class Icon { None, Information, Question, Exclamation, Critical };
enum class Buttons { Ok, OkCancel, YesNo };
enum class Answer { Ok, Cancel, Yes, No };

class Dialogs {
 public:
  virtual ~Dialogs() = default;
  virtual Answer messageBox(const std::string& text, Icon icon, Buttons buttons,
                            const std::string& title) = 0;
  // The same box, told whether its text reports a failure (else it is information or a
  // question). Hosts that sort messages by kind override this; the others show the box.
  virtual Answer message(const std::string& text, Icon icon, Buttons buttons, const std::string& title,
                         bool failure) {
    (void)failure;
    return messageBox(text, icon, buttons, title);
  }
  // nullopt when cancelled.
  virtual std::optional<std::string> inputBox(const std::string& prompt, const std::string& title,
                                              const std::string& defaultText) = 0;
  virtual std::optional<std::string> openFile(const std::string& initialDir,
                                              const std::string& fileName,
                                              const std::string& filter) = 0;
  virtual std::optional<std::string> saveFile(const std::string& initialDir,
                                              const std::string& fileName,
                                              const std::string& filter) = 0;
};

// ---- host -----------------------------------------------------------------
struct Version {
  int major = 0, minor = 0, revision = 0;
};

class Host {
 public:
  virtual ~Host() = default;
  virtual std::int32_t readProperty(const std::string& key, std::int32_t defaultValue) = 0;
  virtual void writeProperty(const std::string& key, std::int32_t value, std::int32_t defaultValue) = 0;
  virtual void propertyChanged(const std::string& key) = 0;
  // True at run time (user mode); false at design time.
  virtual bool userMode() = 0;
  // Folder of the component's own files (the user's, see platform/UserFolder.h); ends without a slash.
  virtual std::string componentFolder() = 0;
  // Where earlier versions kept those files (beside the program), read while
  // the user has none of their own; empty when there is no such folder.
  virtual std::string formerFolder() { return {}; }
  virtual Version version() = 0;
};

// Everything one instance needs from its platform. The port is the instance's own.
struct PlatformServices {
  EventLoop& loop;
  Dialogs& dialogs;
  Host& host;
  std::unique_ptr<SerialPort> port;
};

}  // namespace dd
