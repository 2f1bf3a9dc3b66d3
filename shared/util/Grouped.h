#pragma once
// Groups the elements of any range by a key derived from each element: a map
// from key to the elements that gave it, in the range's order. Hashable keys
// give an unordered_map, other ordered keys a std::map.
#include <concepts>
#include <functional>
#include <map>
#include <ranges>
#include <type_traits>
#include <unordered_map>
#include <vector>

namespace kestovar {

template <typename Key>
concept StdHashable = requires(const Key& key) {
    { std::hash<Key>{}(key) } -> std::convertible_to<std::size_t>;
};

template <std::ranges::input_range Range, typename KeyOf>
auto grouped(Range&& range, KeyOf&& keyOf) {
    using Element = std::ranges::range_value_t<Range>;
    using Key = std::remove_cvref_t<std::invoke_result_t<KeyOf&, std::ranges::range_reference_t<Range>>>;
    using Groups = std::conditional_t<StdHashable<Key>, std::unordered_map<Key, std::vector<Element>>,
                                      std::map<Key, std::vector<Element>>>;
    Groups groups;
    for (auto&& element : range) {
        // try_emplace finds the group once and appends in place, without copying it.
        auto& group = groups.try_emplace(std::invoke(keyOf, element)).first->second;
        group.push_back(element);
    }
    return groups;
}

}  // namespace kestovar
