// What orlent-audio-tap needs of the operating system, in one place.
//
// Everything the program logic uses of the audio hardware layer, the
// dispatch facilities, the Foundation-like helpers and the OS version goes
// through the declarations below. The Linux build implements dispatch with
// threads and poll(2), and the audio hardware layer with a back end that each
// program picks at link time, a library of its own (audio-tap/README.md
// lists them). A back end provides the hardware calls and the running-system
// queries at the end of this header.
//
// Calls that fail report a Status other than 0; nothing here throws.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

namespace orlent::platform {

// ---------------------------------------------------------------------------
// Audio hardware layer
// ---------------------------------------------------------------------------

using AudioObjectID = uint32_t;  // 0 is no object
using Status = int32_t;          // 0 is success
using Pid = int32_t;

constexpr AudioObjectID kSystemObject = 1;

constexpr uint32_t fourCC(const char (&code)[5]) {
  return (uint32_t(uint8_t(code[0])) << 24) | (uint32_t(uint8_t(code[1])) << 16) |
         (uint32_t(uint8_t(code[2])) << 8) | uint32_t(uint8_t(code[3]));
}

struct PropertyAddress {
  uint32_t selector;
  uint32_t scope;
  uint32_t element;
};

constexpr uint32_t kScopeGlobal = fourCC("glob");
constexpr uint32_t kElementMain = 0;

// The 40-byte stream description of a tap.
struct StreamDescription {
  double mSampleRate;
  uint32_t mFormatID;
  uint32_t mFormatFlags;
  uint32_t mBytesPerPacket;
  uint32_t mFramesPerPacket;
  uint32_t mBytesPerFrame;
  uint32_t mChannelsPerFrame;
  uint32_t mBitsPerChannel;
  uint32_t mReserved;
};
static_assert(sizeof(StreamDescription) == 40, "stream description is 40 bytes");

constexpr uint32_t kFormatFlagIsFloat = 0x1;
constexpr uint32_t kFormatFlagIsPacked = 0x8;
constexpr uint32_t kFormatFlagIsNonInterleaved = 0x20;

struct AudioBuffer {
  uint32_t mNumberChannels;
  uint32_t mDataByteSize;
  void* mData;  // may be null
};

// A list of mNumberBuffers buffers. mBuffers points at that many records
// (null when there are none); the list does not own them.
struct AudioBufferList {
  uint32_t mNumberBuffers;
  const AudioBuffer* mBuffers;
};

struct AudioTimeStamp {
  double mSampleTime;
  uint64_t mHostTime;
};

// Reads the byte size of a property value. Any thread.
Status audioObjectGetPropertyDataSize(AudioObjectID object, const PropertyAddress& address,
                                      uint32_t qualifierSize, const void* qualifier,
                                      uint32_t* outSize);

// Reads a property value into `data`, which holds *ioSize bytes; on success
// *ioSize becomes the number of bytes written. A string-valued property is
// written as one PlatformString* reference that the caller then owns. Any thread.
Status audioObjectGetPropertyData(AudioObjectID object, const PropertyAddress& address,
                                  uint32_t qualifierSize, const void* qualifier,
                                  uint32_t* ioSize, void* data);

// What a process tap captures: the mix of every process but `excluded`.
struct TapDescription {
  std::vector<AudioObjectID> excluded;
  bool mono = false;
  bool global = false;
  std::string uuid;  // upper-case UUID text, empty until set
  bool isPrivate = false;
  int muteBehavior = 0;
};

// A mono global tap that leaves out `excluded`; its UUID is still empty.
TapDescription tapDescriptionMonoGlobalExcluding(const std::vector<AudioObjectID>& excluded);

Status audioHardwareCreateProcessTap(const TapDescription& description, AudioObjectID* outTap);
Status audioHardwareDestroyProcessTap(AudioObjectID tap);

// The aggregate device description: text keys in insertion order, values
// text, Booleans, or lists of such dictionaries.
using Dictionary = nlohmann::ordered_json;

Status audioHardwareCreateAggregateDevice(const Dictionary& description, AudioObjectID* outDevice);
Status audioHardwareDestroyAggregateDevice(AudioObjectID device);

class DispatchQueue;
using IOProcID = void*;
// Called on the queue given at creation, one call at a time, with (time now,
// input list, input time, output list, output time). The input list and its
// buffers are valid for the duration of the call only.
using IOBlock = std::function<void(const AudioTimeStamp*, const AudioBufferList*,
                                   const AudioTimeStamp*, AudioBufferList*,
                                   const AudioTimeStamp*)>;

Status audioDeviceCreateIOProcIDWithBlock(IOProcID* outProc, AudioObjectID device,
                                          DispatchQueue* queue, IOBlock handler);
// After a successful start the handler is called for every cycle of the device.
Status audioDeviceStart(AudioObjectID device, IOProcID proc);
// Returns once the handler is no longer running and will not be called again.
// Must not be called from the handler's queue.
Status audioDeviceStop(AudioObjectID device, IOProcID proc);
Status audioDeviceDestroyIOProcID(AudioObjectID device, IOProcID proc);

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

// soundServer: connects to the sound server for the hardware calls that
// follow, unless connected already, and never starts a server. False with the
// reason (one line) when no server answers or the server refuses access; in
// the latter case *denied is set. Main thread.
bool soundServerConnect(std::string* why, bool* denied);

// soundServer: arranges for `lost` to run on `queue`, once, when the
// connection soundServerConnect made ends (the server quit, died or dropped
// the client), with the reason (one line); soon after the call when it has
// ended already. Main thread, after a successful soundServerConnect.
void soundServerWhenLost(DispatchQueue* queue, std::function<void(const std::string& why)> lost);
// soundServer: whether that connection has ended, with the reason. The
// hardware calls fail from then on: there is no connecting again. Any thread.
bool soundServerLost(std::string* why);

// soundServer: whether the server lets this program record what the machine
// plays, found by opening a record stream on the default output's monitor:
// "granted", "denied" (the server refused access) or "unsupported" (no
// server answers). Needs no soundServerConnect before. Main thread.
std::string soundServerCapturePermission();

}  // namespace orlent::platform
