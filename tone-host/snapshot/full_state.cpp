#include "snapshot/full_state.h"

#include <plist/plist.h>

#include <cstdlib>
#include <string>
#include <type_traits>

namespace ravo {

using platform::plist::Array;
using platform::plist::Data;
using platform::plist::Dictionary;
using platform::plist::Value;

namespace {

// Parsing already refused anything nested deeper than the guard allows, so recursion is bounded.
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
      char* text = nullptr;
      plist_get_string_val(node, &text);
      std::string copy = text ? text : "";
      free(text);
      return Value(std::move(copy));
    }
    case PLIST_DATA: {
      char* bytes = nullptr;
      uint64_t length = 0;
      plist_get_data_val(node, &bytes, &length);
      Data data(reinterpret_cast<uint8_t*>(bytes), reinterpret_cast<uint8_t*>(bytes) + (bytes ? length : 0));
      free(bytes);
      return Value(std::move(data));
    }
    case PLIST_ARRAY: {
      Array array;
      const uint32_t count = plist_array_get_size(node);
      array.reserve(count);
      for (uint32_t i = 0; i < count; ++i) {
        auto item = toValue(plist_array_get_item(node, i));
        if (!item) return item;
        array.push_back(std::move(item).value());
      }
      return Value(std::move(array));
    }
    case PLIST_DICT: {
      Dictionary dictionary;
      plist_dict_iter it = nullptr;
      plist_dict_new_iter(node, &it);
      for (;;) {
        char* key = nullptr;
        plist_t item = nullptr;
        plist_dict_next_item(node, it, &key, &item);
        if (item == nullptr) {
          free(key);
          break;
        }
        auto converted = toValue(item);
        std::string name = key ? key : "";
        free(key);
        if (!converted) {
          free(it);
          return converted;
        }
        dictionary.insert_or_assign(std::move(name), std::move(converted).value());
      }
      free(it);
      return Value(std::move(dictionary));
    }
    default:
      return Outcome<Value>::failure(kStateValueUnsupported);
  }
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
        } else {
          plist_t dict = plist_new_dict();
          for (const auto& [key, item] : v) plist_dict_set_item(dict, key.c_str(), toNode(item));
          return dict;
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
  // Text with a NUL would be cut short by libplist; refuse rather than store a different state.
  std::vector<const Value*> pending;
  Value root(state);
  pending.push_back(&root);
  while (!pending.empty()) {
    const Value* v = pending.back();
    pending.pop_back();
    if (const auto* text = v->get<std::string>(); text && text->find('\0') != std::string::npos) {
      return Outcome<std::vector<uint8_t>>::failure(kPropertyListNulInText);
    }
    if (const auto* array = v->get<Array>()) {
      for (const auto& item : *array) pending.push_back(&item);
    }
    if (const auto* dict = v->get<Dictionary>()) {
      for (const auto& [key, item] : *dict) {
        if (key.find('\0') != std::string::npos) return Outcome<std::vector<uint8_t>>::failure(kPropertyListNulInText);
        pending.push_back(&item);
      }
    }
  }
  PropertyList node(toNode(root));
  return writeBinaryPropertyList(node.get());
}

}  // namespace ravo
