// Who uses audio input on a sound server, for watch.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "sound_server/pulse_connection.h"

namespace orlent::platform::pulse {

// The input users of a connection, kept up to date through the server's
// subscription to sources, source outputs and clients: the lists are read
// once, then each object the server reports new or changed is read alone
// and each one it removes is forgotten, so that a tick of watch asks the
// server nothing (it used to read the three lists every second). It takes
// the connection's subscription callback: not beside a capture, which
// takes it too (watch and record never run in one process).
//
// A user is a stream recording from a source that is not the monitor of a
// sink (monitor captures, ours or another program's, are not microphone
// use). Its PID is the stream's application.process.id, else its client's;
// its application the stream's application.process.binary, else the
// client's, else the stream's application.name, else the client's; it takes
// input while the stream is not corked.
//
// Threading: with the connection's lock held, as its callbacks are. It
// lives as long as its connection, or longer (after the connection ended
// nothing of it calls back).
class InputUserWatch {
 public:
  explicit InputUserWatch(Connection& connection) : connection(connection) {}
  InputUserWatch(const InputUserWatch&) = delete;
  InputUserWatch& operator=(const InputUserWatch&) = delete;

  // Subscribes, then reads the three lists. False when the server did not
  // answer. Not on the loop's thread.
  bool start();
  // The users as last known, in the order of their streams' indexes.
  std::vector<InputUser> users() const;

 private:
  struct Output {
    uint32_t source;
    uint32_t client;
    bool corked;
    std::optional<Pid> pid;
    std::optional<std::string> binary, name;
  };
  struct Client {
    std::optional<Pid> pid;
    std::optional<std::string> binary, name;
  };

  static void onSubscription(pa_context* context, pa_subscription_event_type_t event, uint32_t index, void* data);
  static void onSource(pa_context* context, const pa_source_info* info, int eol, void* data);
  static void onOutput(pa_context* context, const pa_source_output_info* info, int eol, void* data);
  static void onClient(pa_context* context, const pa_client_info* info, int eol, void* data);

  Connection& connection;
  std::set<uint32_t> monitors;  // sources that are monitors of sinks
  std::map<uint32_t, Output> outputs;
  std::map<uint32_t, Client> clients;
};

}  // namespace orlent::platform::pulse
