/*
 * Finds who is recording by joining three of the server's lists: its sources, the streams that
 * record from them, and the clients that own those streams. The callbacks only copy entries into
 * one Answers on the stack of inputUsers(), and the join starts once all three lists are complete,
 * so the order in which they arrive does not matter.
 */
#include "platform/pulse_input_users.h"

#include <map>
#include <set>

namespace orlent::platform::pulse {

namespace {

// The server's answers, gathered before they are joined.
struct Answers {
  std::set<uint32_t> monitors;  // sources that are monitors of sinks
  struct Output {
    uint32_t source;
    uint32_t client;
    bool corked;
    std::optional<Pid> pid;
    std::optional<std::string> binary, name;
  };
  std::vector<Output> outputs;
  struct Client {
    std::optional<Pid> pid;
    std::optional<std::string> binary, name;
  };
  std::map<uint32_t, Client> clients;
};

}  // namespace

bool inputUsers(Connection& connection, std::vector<InputUser>* users) {
  Answers answers;
  auto onSource = [](pa_context*, const pa_source_info* info, int eol, void* data) {
    if (eol == 0 && info != nullptr && info->monitor_of_sink != PA_INVALID_INDEX) {
      static_cast<Answers*>(data)->monitors.insert(info->index);
    }
  };
  auto onOutput = [](pa_context*, const pa_source_output_info* info, int eol, void* data) {
    if (eol != 0 || info == nullptr) return;
    // Copied into strings of our own, since the server's entry is valid only during the callback.
    static_cast<Answers*>(data)->outputs.push_back({info->source, info->client, info->corked != 0,
                                                    pidProperty(info->proplist),
                                                    property(info->proplist, PA_PROP_APPLICATION_PROCESS_BINARY),
                                                    property(info->proplist, PA_PROP_APPLICATION_NAME)});
  };
  auto onClient = [](pa_context*, const pa_client_info* info, int eol, void* data) {
    if (eol != 0 || info == nullptr) return;
    static_cast<Answers*>(data)->clients[info->index] = {pidProperty(info->proplist),
                                                         property(info->proplist, PA_PROP_APPLICATION_PROCESS_BINARY),
                                                         property(info->proplist, PA_PROP_APPLICATION_NAME)};
  };
  pa_context* context = connection.context();
  pa_operation* sources = pa_context_get_source_info_list(context, onSource, &answers);
  pa_operation* outputs = pa_context_get_source_output_info_list(context, onOutput, &answers);
  pa_operation* clients = pa_context_get_client_info_list(context, onClient, &answers);
  bool answered = connection.finish(sources);
  // finish() stands before `&&` so that it runs even after an earlier failure: each operation must
  // be completed or cancelled before `answers` leaves the stack.
  answered = connection.finish(outputs) && answered;
  answered = connection.finish(clients) && answered;
  // On failure the caller's list is left as it was.
  if (!answered) return false;
  users->clear();
  for (const Answers::Output& output : answers.outputs) {
    if (output.source == PA_INVALID_INDEX || answers.monitors.count(output.source)) continue;
    Answers::Client client;
    // A stream whose client is not in the list keeps an empty Client, and its own properties alone
    // describe it.
    if (auto found = answers.clients.find(output.client); found != answers.clients.end()) client = found->second;
    InputUser user;
    user.pid = output.pid ? output.pid : client.pid;
    // A binary from either side wins over a name from either: a stream with only the name
    // "Recorder" whose client has the binary "rec" is listed as "rec".
    user.app = output.binary   ? output.binary
               : client.binary ? client.binary
               : output.name   ? output.name
                               : client.name;
    // A corked stream is still listed, but as not taking input.
    user.input = !output.corked;
    users->push_back(user);
  }
  return true;
}

}  // namespace orlent::platform::pulse
