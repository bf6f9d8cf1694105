// What orlent-audio-tap needs of the operating system, in one place.
//
// Everything the program logic uses of the machine's sound, the dispatch
// facilities, the Foundation-like helpers and the running system goes
// through the declarations below. The Linux build implements dispatch with
// threads and poll(2). The sound (the system-audio calls and the
// running-system queries at the end of this header) comes from an audio back
// end that each program picks at link time, a folder and library of its own
// (audio-tap/README.md lists them): the sound server's (sound_server/)
// implements the calls itself; a Core Audio shaped one (simulation/)
// answers the hardware calls of core_audio/core_audio.h, over which
// core_audio/ implements them. The platform strings and UUID text below are
// the Core Audio implementation's, defined there: a program with the sound
// server's back end does not link them.
//
// Nothing here throws.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

namespace orlent::platform {

// ---------------------------------------------------------------------------
// Platform strings (stand in for immutable CFStrings)
// ---------------------------------------------------------------------------

// Reference counted, immutable. The layout is fixed for code outside the
// program that receives one (a loaded framework): the first member is the
// NUL-terminated UTF-8 text.
struct PlatformString;

// A new reference the caller owns.
PlatformString* stringCreate(std::string_view utf8);
// The shared empty string; it is never freed, releasing it does nothing.
PlatformString* stringEmpty();
PlatformString* stringRetain(PlatformString* s);
void stringRelease(PlatformString* s);  // null is allowed
std::string stringText(const PlatformString* s);
// Number of strings created by stringCreate and not yet freed.
long stringLiveCount();

// ---------------------------------------------------------------------------
// Dispatch
// ---------------------------------------------------------------------------

class DispatchQueue;
using Task = std::function<void()>;

// A serial queue: runs its tasks one at a time, in submission order, on a
// thread of its own that blocks every signal sent to the process (signals
// the thread causes itself, such as SIGPIPE, keep their effect). The caller owns the queue
// and gives it back with dispatchRelease, which lets the queue finish the
// tasks already submitted and then go; it does not wait for them. Null, with
// the reason in *error when asked, when the system cannot start a thread.
DispatchQueue* dispatchQueueCreateSerial(const char* label, std::string* error = nullptr);
void dispatchRelease(DispatchQueue* queue);
// The main queue, served by the main thread inside dispatchMain. Never released.
DispatchQueue* dispatchMainQueue();
std::string dispatchQueueGetLabel(const DispatchQueue* queue);
// Label of the queue whose task is running on the calling thread, or "" when
// the thread serves no queue.
std::string dispatchCurrentQueueLabel();

// Returns at once; the task runs after every task submitted before it.
void dispatchAsync(DispatchQueue* queue, Task task);
// Returns after the task, and every task submitted before it, has run. Must not
// be called from `queue` itself.
void dispatchSync(DispatchQueue* queue, Task task);

// Gives the calling (main) thread to the main queue and its sources for good.
[[noreturn]] void dispatchMain();

// Sources deliver their events on the main queue only; they are created,
// given a handler and resumed from the main thread, and never released.
// Creation fails (null, with the reason in *error when asked) only when the
// system runs out of a resource such as descriptors.
class DispatchSource;

// Switches the signal's default action off for a signal source that is
// created next (what signal(…, SIG_IGN) does before a dispatch signal source
// on macOS). No arrival is lost from this call on: each one waits for the
// source. Main thread.
void signalIgnoreForSource(int signalNumber);
// The caller has called signalIgnoreForSource for the signal before.
DispatchSource* dispatchSourceCreateSignal(int signalNumber, DispatchQueue* queue, std::string* error = nullptr);
// Fires whenever `fd` has data to read, has reached end of file or is in error.
DispatchSource* dispatchSourceCreateRead(int fd, DispatchQueue* queue, std::string* error = nullptr);
DispatchSource* dispatchSourceCreateTimer(DispatchQueue* queue, std::string* error = nullptr);
// First deadline now, then every `intervalNanoseconds`; missed deadlines are
// merged into one event.
void dispatchSourceSetTimerStartingNow(DispatchSource* source, uint64_t intervalNanoseconds,
                                       uint64_t leewayNanoseconds);
void dispatchSourceSetEventHandler(DispatchSource* source, Task handler);
void dispatchResume(DispatchSource* source);

// ---------------------------------------------------------------------------
// Foundation-like helpers
// ---------------------------------------------------------------------------

using JsonValue = std::variant<std::string, bool>;
using JsonObject = std::map<std::string, JsonValue>;

// Compact JSON with keys in ascending order. False, with `out` untouched,
// when the object cannot be serialised (text that is not valid UTF-8).
bool jsonSerializeSortedKeys(const JsonObject& object, std::string* out);

// A new random UUID as 36 upper-case hexadecimal characters, 8-4-4-4-12.
std::string uuidString();

// Writes all of `bytes` to the descriptor with one write call (more only if
// the system writes part of them). Errors are dropped.
void fileHandleWrite(int fd, std::string_view bytes);

// The standard descriptors 0, 1 and 2 the process was started with.
struct StandardDescriptors {
  bool input = true;
  bool output = true;
  bool error = true;
};

// Keeps descriptors 0, 1 and 2 for what they stand for: each one the process
// was started without is opened on the null device for reading (reads find
// end of file, writes fail as on a closed descriptor), so that no descriptor
// made later (a socket, an eventfd) takes its number and is read as
// standard input or written as standard output. Which ones were open. Main
// thread, first thing, before any other descriptor is made.
StandardDescriptors reserveStandardDescriptors();

// ---------------------------------------------------------------------------
// System audio: what record and watch take from the machine's sound
// ---------------------------------------------------------------------------

using Pid = int32_t;

// A block of mono 32-bit float samples at the capture's rate, the next in
// time order; called on the queue given to systemCaptureStart, one call at a
// time.
using MonoBlockHandler = std::function<void(std::vector<float> block)>;

// Why a capture could not be made.
enum class CaptureError {
  refused,     // the system would not let the program capture
  noFormat,    // the capture has no rate the caller can take
  notCreated,  // the capture could not be set up
};

// A capture of everything the machine plays but some processes' output.
// Owned by the back end; the program keeps the pointer until it ends.
struct SystemCapture;

// Sets up a capture of every process's output but that of `excluding` (in
// that order; PIDs without a process are dropped), of the descendants of
// `excluding` where the system can tell them, and of `ownPid`. Its samples
// will come at *sampleRate, which `usableRate` has accepted. Null with
// *error on failure, after undoing what was set up. Main thread.
SystemCapture* systemCaptureCreate(const std::vector<Pid>& excluding, Pid ownPid,
                                   const std::function<bool(double rate)>& usableRate, double* sampleRate,
                                   CaptureError* error);
// Starts delivering blocks to `handler` on `queue`. False when the capture
// would not start. Main thread, once.
bool systemCaptureStart(SystemCapture* capture, DispatchQueue* queue, MonoBlockHandler handler);
// Undoes everything of the capture, in reverse order of creation, whether it
// started or not. Once it returns, every block captured before has been
// handed to the handler and no other follows. Not from the handler's queue.
void systemCaptureEnd(SystemCapture* capture);

// A process that uses audio input, or might: its PID and application when
// known, and whether it takes input now.
struct InputUser {
  std::optional<Pid> pid;
  std::optional<std::string> app;
  bool input = false;
};

// Every process the system lists as a possible input user, in the system's
// order. Empty when the list cannot be read; none when the system cannot
// be asked now (a sound server between connections, or one that did not
// answer in time). Main thread.
std::optional<std::vector<InputUser>> audioInputUsers();

// ---------------------------------------------------------------------------
// The running system (answered by the hardware back end)
// ---------------------------------------------------------------------------

struct OsVersion {
  int major = 0;
  int minor = 0;
  int patch = 0;
};

bool versionAtLeast(const OsVersion& running, const OsVersion& needed);

// What the hardware layer runs on; it decides how the commands are gated.
enum class SystemKind {
  // Core Audio process taps: record and watch are gated on the macOS
  // version, check asks the privacy framework.
  macOS,
  // A PulseAudio sound server (PulseAudio itself or PipeWire's): record and
  // watch need the server to answer, check asks the server.
  soundServer,
};

struct RunningSystem {
  SystemKind kind = SystemKind::macOS;
  OsVersion version;  // macOS: the running version
};

// Connects to nothing. Main thread.
RunningSystem runningSystem();

// soundServer: connects to the sound server for the system-audio calls that
// follow, unless connected already, and never starts a server. False with the
// reason (one line) when no server answers or the server refuses access; in
// the latter case *denied is set. Main thread.
bool soundServerConnect(std::string* why, bool* denied);

// soundServer: arranges for `lost` to run on `queue`, once, when the server
// of the connection soundServerConnect made is gone for good, with the
// reason (one line); soon after the call when it is gone already. A
// connection that ends (the server quit, died or dropped the client) is
// made anew within 10 s if a server answers, and a system capture that
// runs goes on on it; otherwise the server is gone. Main thread, after a
// successful soundServerConnect.
void soundServerWhenLost(DispatchQueue* queue, std::function<void(const std::string& why)> lost);
// soundServer: whether the server is gone for good, with the reason. The
// system-audio calls fail from then on. Any thread.
bool soundServerLost(std::string* why);

// Whether the system lets this program record what the machine plays,
// without starting a capture: on macOS the privacy framework's pre-flight
// ("granted", "denied" or "not-asked"; check gates it on the version
// first), on a sound server a record stream opened on the default output's
// monitor ("granted", "denied" when the server refused access,
// "unsupported" when no server answers). Needs no soundServerConnect before.
// Main thread.
std::string audioCapturePermission();

}  // namespace orlent::platform
