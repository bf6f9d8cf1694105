#include "sound_server/pulse_input_users.h"

namespace orlent::platform::pulse {

namespace {

// Reads the object the server reported, without waiting for the answer.
void ask(pa_operation* operation) {
  if (operation != nullptr) pa_operation_unref(operation);
}

}  // namespace

void InputUserWatch::onSource(pa_context*, const pa_source_info* info, int eol, void* data) {
  if (eol != 0 || info == nullptr) return;
  auto* watch = static_cast<InputUserWatch*>(data);
  if (info->monitor_of_sink != PA_INVALID_INDEX) watch->monitors.insert(info->index);
  else watch->monitors.erase(info->index);
}

void InputUserWatch::onOutput(pa_context*, const pa_source_output_info* info, int eol, void* data) {
  if (eol != 0 || info == nullptr) return;
  static_cast<InputUserWatch*>(data)->outputs[info->index] = {
      info->source, info->client, info->corked != 0, pidProperty(info->proplist),
      property(info->proplist, PA_PROP_APPLICATION_PROCESS_BINARY), property(info->proplist, PA_PROP_APPLICATION_NAME)};
}

void InputUserWatch::onClient(pa_context*, const pa_client_info* info, int eol, void* data) {
  if (eol != 0 || info == nullptr) return;
  static_cast<InputUserWatch*>(data)->clients[info->index] = {pidProperty(info->proplist),
                                                               property(info->proplist, PA_PROP_APPLICATION_PROCESS_BINARY),
                                                               property(info->proplist, PA_PROP_APPLICATION_NAME)};
}

void InputUserWatch::onSubscription(pa_context* context, pa_subscription_event_type_t event, uint32_t index,
                                    void* data) {
  auto* watch = static_cast<InputUserWatch*>(data);
  const bool removed = (event & PA_SUBSCRIPTION_EVENT_TYPE_MASK) == PA_SUBSCRIPTION_EVENT_REMOVE;
  switch (event & PA_SUBSCRIPTION_EVENT_FACILITY_MASK) {
    case PA_SUBSCRIPTION_EVENT_SOURCE:
      if (removed) watch->monitors.erase(index);
      else ask(pa_context_get_source_info_by_index(context, index, onSource, watch));
      break;
    case PA_SUBSCRIPTION_EVENT_SOURCE_OUTPUT:
      if (removed) watch->outputs.erase(index);
      else ask(pa_context_get_source_output_info(context, index, onOutput, watch));
      break;
    case PA_SUBSCRIPTION_EVENT_CLIENT:
      if (removed) watch->clients.erase(index);
      else ask(pa_context_get_client_info(context, index, onClient, watch));
      break;
    default:
      break;
  }
}

bool InputUserWatch::start() {
  pa_context* context = connection.context();
  pa_context_set_subscribe_callback(context, onSubscription, this);
  const auto events =
      pa_subscription_mask_t(PA_SUBSCRIPTION_MASK_SOURCE | PA_SUBSCRIPTION_MASK_SOURCE_OUTPUT | PA_SUBSCRIPTION_MASK_CLIENT);
  // Subscribed first: what changes while the lists are read is read again.
  if (!connection.finish(pa_context_subscribe(context, events, nullptr, nullptr))) return false;
  pa_operation* sources = pa_context_get_source_info_list(context, onSource, this);
  pa_operation* outputs = pa_context_get_source_output_info_list(context, onOutput, this);
  pa_operation* clients = pa_context_get_client_info_list(context, onClient, this);
  bool answered = connection.finish(sources);
  answered = connection.finish(outputs) && answered;
  answered = connection.finish(clients) && answered;
  return answered;
}

std::vector<InputUser> InputUserWatch::users() const {
  std::vector<InputUser> users;
  for (const auto& [index, output] : outputs) {
    if (output.source == PA_INVALID_INDEX || monitors.count(output.source)) continue;
    Client client;
    if (auto found = clients.find(output.client); found != clients.end()) client = found->second;
    InputUser user;
    user.pid = output.pid ? output.pid : client.pid;
    user.app = output.binary   ? output.binary
               : client.binary ? client.binary
               : output.name   ? output.name
                               : client.name;
    user.input = !output.corked;
    users.push_back(user);
  }
  return users;
}

}  // namespace orlent::platform::pulse
