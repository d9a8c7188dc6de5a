// scanDevices: the physical audio ports grouped by the client that owns them.
#include "jack_devices.h"

#include "jack_client.h"

#include "ravo/utf8.h"

#include <algorithm>
#include <cctype>
#include <set>
#include <vector>

namespace ravo::platform::jack {
namespace {

constexpr char kNameSeparator = ':';
// jack_port_get_aliases fills at most two aliases.
constexpr int kMaxAliases = 2;

// What stands for a byte outside a well-formed UTF-8 sequence in a uid: '%' and two hex digits.
constexpr char kEscapeMark = '%';
constexpr const char* kHexDigits = "0123456789ABCDEF";
// Between a taken client name and the count that sets it apart.
constexpr const char* kCountSeparator = " #";

// Empty text is not a number. The cast matters because isdigit is undefined for negative char
// values.
bool onlyDigits(std::string_view text) {
  return !text.empty() &&
         std::all_of(text.begin(), text.end(), [](char c) { return std::isdigit(static_cast<unsigned char>(c)) != 0; });
}

std::optional<std::string> firstAlias(const jack_port_t* port) {
  // JACK writes into buffers supplied by the caller, each of which must hold a full port name with
  // its terminator.
  std::vector<std::string> storage(kMaxAliases, std::string(static_cast<size_t>(jack_port_name_size()), '\0'));
  char* aliases[kMaxAliases] = {storage[0].data(), storage[1].data()};
  if (jack_port_get_aliases(port, aliases) < 1) return std::nullopt;
  return std::string(aliases[0]);
}

// The reference points into the vector and is valid only until the next device is added, so
// scanDevices fetches it anew for each port.
JackDevice& deviceOf(std::vector<JackDevice>& devices, std::string_view client) {
  auto it = std::find_if(devices.begin(), devices.end(), [client](const JackDevice& d) { return d.client == client; });
  if (it != devices.end()) return *it;
  devices.push_back(JackDevice{.client = std::string(client), .uid = {}, .captures = {}, .playbacks = {}});
  return devices.back();
}

// Gives every device of one scan a uid no other device of it has; see scanDevices.
void keepUidsApart(std::vector<JackDevice>& devices) {
  std::set<std::string> taken;
  for (JackDevice& device : devices) {
    if (taken.contains(device.uid)) {
      const std::string name = utf8Uid(device.client);
      device.uid = name;
      for (int count = 2; taken.contains(device.uid); ++count) device.uid = name + kCountSeparator + std::to_string(count);
    }
    taken.insert(device.uid);
  }
}

}  // namespace

std::string utf8Uid(std::string_view text) {
  if (isUtf8(text)) return std::string(text);
  std::string uid;
  while (!text.empty()) {
    const size_t length = utf8SequenceLength(text);
    if (length > 0 && text.front() != kEscapeMark) {
      uid.append(text.substr(0, length));
      text.remove_prefix(length);
      continue;
    }
    const auto byte = static_cast<unsigned char>(text.front());
    uid += kEscapeMark;
    uid += kHexDigits[byte >> 4];
    uid += kHexDigits[byte & 0x0F];
    text.remove_prefix(1);
  }
  return uid;
}

// Drops the part after the last separator: alias "a:b:in1" gives "a:b". With no separator, or
// nothing before the last one, the client name serves.
std::string deviceUid(std::string_view client, std::optional<std::string_view> alias) {
  if (!alias) return std::string(client);
  const size_t last = alias->rfind(kNameSeparator);
  if (last == std::string_view::npos || last == 0) return std::string(client);
  return std::string(alias->substr(0, last));
}

// An alias is used only when the short name is a bare number: "3" with alias "a:left" gives
// "left", while "capture_1" stays as it is. An alias ending in the separator also leaves the short
// name.
std::string channelName(std::string_view shortName, std::optional<std::string_view> alias) {
  if (!onlyDigits(shortName) || !alias) return std::string(shortName);
  const size_t last = alias->rfind(kNameSeparator);
  const std::string_view tail = last == std::string_view::npos ? *alias : alias->substr(last + 1);
  return tail.empty() ? std::string(shortName) : std::string(tail);
}

std::vector<JackDevice> scanDevices(jack_client_t* client) {
  std::vector<JackDevice> devices;
  JackNames names(jack_get_ports(client, nullptr, JACK_DEFAULT_AUDIO_TYPE, JackPortIsPhysical));
  if (!names) return devices;
  for (const char** name = names.get(); *name != nullptr; ++name) {
    const jack_port_t* port = jack_port_by_name(client, *name);
    if (port == nullptr) continue;  // gone since the list was made
    const std::string_view fullName(*name);
    const std::string_view shortName(jack_port_short_name(port));
    if (fullName.size() <= shortName.size() + 1) continue;
    const std::string_view owner = fullName.substr(0, fullName.size() - shortName.size() - 1);
    JackDevice& device = deviceOf(devices, owner);
    const std::optional<std::string> alias = firstAlias(port);
    // Until the scan ends, a uid is only ever set from an alias: the first port that has one.
    if (alias && device.uid.empty()) device.uid = deviceUid(owner, *alias);
    JackDevicePort entry{.fullName = std::string(fullName), .channelName = channelName(shortName, alias)};
    const bool capture = (jack_port_flags(port) & JackPortIsOutput) != 0;
    (capture ? device.captures : device.playbacks).push_back(std::move(entry));
  }
  for (JackDevice& device : devices) {
    device.uid = utf8Uid(device.uid.empty() ? deviceUid(device.client, std::nullopt) : device.uid);
  }
  keepUidsApart(devices);
  return devices;
}

}  // namespace ravo::platform::jack
