#pragma once
// Walking libplist containers in order. libplist 2.2 finds an array item by index by walking the
// array from its start, so a loop over indexes costs the square of the array's length; its
// iterators keep every walk linear. Both walks stop early when `visit` returns false.
#include <plist/plist.h>

#include <cstdlib>
#include <memory>
#include <string_view>

namespace ravo {

namespace detail {
struct FreeWithFree {
  void operator()(void* memory) const { std::free(memory); }
};
// libplist's iterators and the keys it hands out are the caller's to free().
using Malloced = std::unique_ptr<void, FreeWithFree>;
}  // namespace detail

// Calls `visit(item)` for each item of an array node.
template <typename Visit>
void forEachItem(plist_t array, Visit visit) {
  plist_array_iter iterator = nullptr;
  plist_array_new_iter(array, &iterator);
  if (iterator == nullptr) return;
  const detail::Malloced owned(iterator);
  for (;;) {
    plist_t item = nullptr;
    plist_array_next_item(array, iterator, &item);
    if (item == nullptr || !visit(item)) return;
  }
}

// Calls `visit(key, value)` for each entry of a dictionary node; the key lives only for the call.
template <typename Visit>
void forEachEntry(plist_t dictionary, Visit visit) {
  plist_dict_iter iterator = nullptr;
  plist_dict_new_iter(dictionary, &iterator);
  if (iterator == nullptr) return;
  const detail::Malloced owned(iterator);
  for (;;) {
    char* key = nullptr;
    plist_t value = nullptr;
    plist_dict_next_item(dictionary, iterator, &key, &value);
    const detail::Malloced ownedKey(key);
    if (value == nullptr || !visit(std::string_view(key != nullptr ? key : ""), value)) return;
  }
}

}  // namespace ravo
