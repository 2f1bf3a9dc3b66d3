#pragma once
// A hash map whose nodes live in recycled memory (see RecyclingAllocator.h): the
// flow tables gain and lose an entry for every flow, and a node then comes from
// the thread's free blocks instead of the heap.
#include <functional>
#include <unordered_map>
#include <utility>

#include "shared/model/RecyclingAllocator.h"

namespace kestovar {

template <class Key, class Value, class Hash = std::hash<Key>>
using RecycledMap = std::unordered_map<Key, Value, Hash, std::equal_to<Key>,
                                       RecyclingAllocator<std::pair<const Key, Value>>>;

}  // namespace kestovar
