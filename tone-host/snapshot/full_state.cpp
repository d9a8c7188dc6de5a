#include "snapshot/full_state.h"

#include "snapshot/property_list_walk.h"

#include <plist/plist.h>

#include <cstdlib>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <type_traits>

namespace ravo {

using platform::plist::Array;
using platform::plist::Data;
using platform::plist::Date;
using platform::plist::Dictionary;
using platform::plist::Uid;
using platform::plist::Value;

namespace {

constexpr int64_t kMicrosecondsPerSecond = 1'000'000;
// libplist 2.2 writes the low 32 bits of a UID and reads none wider from the binary form.
constexpr uint64_t kLargestUid = std::numeric_limits<uint32_t>::max();

// The date this many microseconds from 2001, when its seconds fit the 32 bits libplist takes.
std::optional<Date> dateAt(int64_t microseconds) {
  int64_t seconds = microseconds / kMicrosecondsPerSecond;
  int64_t rest = microseconds % kMicrosecondsPerSecond;
  if (rest < 0) {
    rest += kMicrosecondsPerSecond;
    --seconds;
  }
  if (seconds < std::numeric_limits<int32_t>::min() || seconds > std::numeric_limits<int32_t>::max()) {
    return std::nullopt;
  }
  return Date{static_cast<int32_t>(seconds), static_cast<int32_t>(rest)};
}

bool writesAs(const Date& date, plist_t node) {
  const PropertyList written(plist_new_date(date.seconds, date.microseconds));
  return plist_compare_node_value(written.get(), node) != 0;
}

// libplist 2.2 hands a date out as its whole seconds cut toward 2001 and the rest as a count of
// microseconds, also cut short and without a sign (so within a second of 2001 the side is lost).
// It converts the seconds without a range check: a date beyond 32 bits reads as the lowest 32-bit
// value. A date it wrote from seconds and microseconds can therefore read a microsecond short, or
// before 2001 in another form. Of the dates a reading can stand for, the one libplist writes as
// exactly this node is the one it was written from; a date another program wrote to finer than a
// microsecond keeps the reading.
std::optional<Date> readDate(plist_t node) {
  int32_t seconds = 0;
  int32_t microseconds = 0;
  plist_get_date_val(node, &seconds, &microseconds);
  if (seconds == std::numeric_limits<int32_t>::min()) return std::nullopt;
  const int64_t distance = (seconds < 0 ? -int64_t{seconds} : int64_t{seconds}) * kMicrosecondsPerSecond + microseconds;
  for (const int64_t side : {1, -1}) {
    if (seconds * side < 0) continue;  // whole seconds tell the side, except within a second of 2001
    for (const int64_t candidate : {distance, distance + 1}) {
      const std::optional<Date> date = dateAt(side * candidate);
      if (date && writesAs(*date, node)) return date;
    }
  }
  return dateAt(seconds < 0 ? -distance : distance);
}

bool carriesExactly(const Date& date) {
  const PropertyList written(plist_new_date(date.seconds, date.microseconds));
  return readDate(written.get()) == date;
}

// Parsing already refused anything nested deeper than the guard allows, so recursion is bounded;
// every node is visited once, so the work is linear in the parsed tree.
Outcome<Value> toValue(plist_t node) {
  switch (plist_get_node_type(node)) {
    case PLIST_BOOLEAN: {
      uint8_t flag = 0;
      plist_get_bool_val(node, &flag);
      return Value(flag != 0);
    }
    case PLIST_UINT: {
      uint64_t bits = 0;
      plist_get_uint_val(node, &bits);
      return Value(static_cast<int64_t>(bits));  // the format's one integer kind, read as signed
    }
    case PLIST_REAL: {
      double real = 0;
      plist_get_real_val(node, &real);
      return Value(real);
    }
    case PLIST_STRING: {
      uint64_t length = 0;
      const char* text = plist_get_string_ptr(node, &length);
      return Value(text != nullptr ? std::string(text, length) : std::string());
    }
    case PLIST_DATA: {
      uint64_t length = 0;
      const auto* bytes = reinterpret_cast<const uint8_t*>(plist_get_data_ptr(node, &length));
      return Value(bytes != nullptr ? Data(bytes, bytes + length) : Data());
    }
    case PLIST_DATE: {
      const std::optional<Date> date = readDate(node);
      if (!date) return Outcome<Value>::failure(kStateDateNotCarried);
      return Value(*date);
    }
    case PLIST_UID: {
      uint64_t value = 0;
      plist_get_uid_val(node, &value);
      return Value(Uid{value});
    }
    case PLIST_ARRAY: {
      Array array;
      array.reserve(plist_array_get_size(node));
      std::string failure;
      forEachItem(node, [&](plist_t item) {
        auto converted = toValue(item);
        if (!converted) {
          failure = converted.error();
          return false;
        }
        array.push_back(std::move(converted).value());
        return true;
      });
      if (!failure.empty()) return Outcome<Value>::failure(failure);
      return Value(std::move(array));
    }
    case PLIST_DICT: {
      Dictionary dictionary;
      std::string failure;
      forEachEntry(node, [&](std::string_view key, plist_t item) {
        auto converted = toValue(item);
        if (!converted) {
          failure = converted.error();
          return false;
        }
        // Writers list keys in order, and then the hint makes each insert constant time. A key
        // given twice keeps its last value.
        dictionary.insert_or_assign(dictionary.end(), std::string(key), std::move(converted).value());
        return true;
      });
      if (!failure.empty()) return Outcome<Value>::failure(failure);
      return Value(std::move(dictionary));
    }
    default:
      return Outcome<Value>::failure(kStateValueUnsupported);
  }
}

// Why libplist would not give this value back as it is (its own contents aside), or empty.
std::string_view notCarried(const Value& value) {
  if (const auto* text = value.get<std::string>(); text != nullptr && text->find('\0') != std::string::npos) {
    return kPropertyListNulInText;  // libplist takes text as C strings and would cut it short
  }
  if (const auto* date = value.get<Date>(); date != nullptr && !carriesExactly(*date)) return kStateDateNotCarried;
  if (const auto* uid = value.get<Uid>(); uid != nullptr && uid->value > kLargestUid) return kStateUidTooLarge;
  return {};
}

// The first reason found why the state would not read back as it is, or empty. Walked with a
// stack of pointers rather than by recursion or copying: a state may be large or deep.
std::string_view firstNotCarried(const Dictionary& state) {
  std::vector<const Value*> pending;
  const auto enter = [&](const Dictionary& dictionary) -> std::string_view {
    for (const auto& [key, item] : dictionary) {
      if (key.find('\0') != std::string::npos) return kPropertyListNulInText;
      pending.push_back(&item);
    }
    return {};
  };
  if (const std::string_view why = enter(state); !why.empty()) return why;
  while (!pending.empty()) {
    const Value& value = *pending.back();
    pending.pop_back();
    if (const std::string_view why = notCarried(value); !why.empty()) return why;
    if (const auto* array = value.get<Array>()) {
      for (const auto& item : *array) pending.push_back(&item);
    } else if (const auto* dictionary = value.get<Dictionary>()) {
      if (const std::string_view why = enter(*dictionary); !why.empty()) return why;
    }
  }
  return {};
}

template <typename>
inline constexpr bool kNoNodeFor = false;

plist_t toNode(const Value& value);

plist_t dictionaryNode(const Dictionary& dictionary) {
  plist_t node = plist_new_dict();
  for (const auto& [key, item] : dictionary) plist_dict_set_item(node, key.c_str(), toNode(item));
  return node;
}

plist_t toNode(const Value& value) {
  return std::visit(
      [](const auto& v) -> plist_t {
        using T = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<T, bool>) {
          return plist_new_bool(v ? 1 : 0);
        } else if constexpr (std::is_same_v<T, int64_t>) {
          return plist_new_uint(static_cast<uint64_t>(v));
        } else if constexpr (std::is_same_v<T, double>) {
          return plist_new_real(v);
        } else if constexpr (std::is_same_v<T, std::string>) {
          return plist_new_string(v.c_str());
        } else if constexpr (std::is_same_v<T, Data>) {
          return plist_new_data(reinterpret_cast<const char*>(v.data()), v.size());
        } else if constexpr (std::is_same_v<T, Array>) {
          plist_t array = plist_new_array();
          for (const auto& item : v) plist_array_append_item(array, toNode(item));
          return array;
        } else if constexpr (std::is_same_v<T, Dictionary>) {
          return dictionaryNode(v);
        } else if constexpr (std::is_same_v<T, Date>) {
          return plist_new_date(v.seconds, v.microseconds);
        } else if constexpr (std::is_same_v<T, Uid>) {
          return plist_new_uid(v.value);
        } else {
          static_assert(kNoNodeFor<T>, "every kind of value needs its node");
        }
      },
      value.content);
}

}  // namespace

Outcome<Dictionary> fullStateFromPropertyList(const PropertyList& root) {
  if (!root || plist_get_node_type(root.get()) != PLIST_DICT) return Outcome<Dictionary>::failure(kStateNotADictionary);
  auto value = toValue(root.get());
  if (!value) return Outcome<Dictionary>::failure(value.error());
  return std::move(std::get<Dictionary>(value.value().content));
}

Outcome<Dictionary> fullStateFromBytes(std::span<const uint8_t> bytes) {
  auto parsed = parsePropertyList(bytes);
  if (!parsed) return Outcome<Dictionary>::failure(parsed.error());
  return fullStateFromPropertyList(parsed.value());
}

Outcome<std::vector<uint8_t>> fullStateToBytes(const Dictionary& state) {
  if (const std::string_view why = firstNotCarried(state); !why.empty()) {
    return Outcome<std::vector<uint8_t>>::failure(why);
  }
  const PropertyList root(dictionaryNode(state));
  return writeBinaryPropertyList(root.get());
}

}  // namespace ravo
