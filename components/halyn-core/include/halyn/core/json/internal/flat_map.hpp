// The container of a generic JSON object's members: one vector of (key,
// value) pairs kept in ascending byte order of the keys, each key once.
//
// It has the interface nlohmann's basic_json asks of an object type and
// iterates in the order a std::map of the same members would, so values,
// their equality and their text are what they were with a map; what changes
// is the cost: one allocation per object instead of one per member, and
// lookups and walks over contiguous memory. Inserting a key into the middle
// moves the members after it, which is cheap at the sizes JSON objects have.
//
// The members' storage comes from the map's allocator (Json's, for the
// objects inside a value).
//
// The vector's own mutators stay reachable for code that keeps the order by
// construction (the text reader appends members already sorted and unique).
//
// Thread-safety: as a standard container.
#pragma once

#include <algorithm>
#include <concepts>
#include <functional>
#include <initializer_list>
#include <iterator>
#include <memory>
#include <stdexcept>
#include <type_traits>
#include <utility>
#include <vector>

namespace halyn_core::json::internal {

template <class Key, class T, class IgnoredLess = std::less<>, class Allocator = std::allocator<std::pair<const Key, T>>>
class FlatMap
    : public std::vector<std::pair<Key, T>,
                         typename std::allocator_traits<Allocator>::template rebind_alloc<std::pair<Key, T>>> {
 public:
  using Container =
      std::vector<std::pair<Key, T>, typename std::allocator_traits<Allocator>::template rebind_alloc<std::pair<Key, T>>>;
  using key_type = Key;
  using mapped_type = T;
  using key_compare = std::less<>;
  using value_type = typename Container::value_type;
  using size_type = typename Container::size_type;
  using iterator = typename Container::iterator;
  using const_iterator = typename Container::const_iterator;

  // A key type other than Key that orders against it (string_view, C strings).
  template <class K>
  static constexpr bool kLookupKey = !std::is_same_v<std::remove_cvref_t<K>, Key> && requires(const Key& a, const K& b) {
    { a < b } -> std::convertible_to<bool>;
    { b < a } -> std::convertible_to<bool>;
  };

  FlatMap() = default;
  explicit FlatMap(const Allocator&) {}
  template <class It>
  FlatMap(It first, It last, const Allocator& = Allocator()) {
    insert(first, last);
  }
  FlatMap(std::initializer_list<value_type> init, const Allocator& = Allocator()) { insert(init.begin(), init.end()); }

  template <class K>
  iterator lower_bound(const K& key) {
    return std::lower_bound(this->begin(), this->end(), key, [](const value_type& m, const K& k) { return m.first < k; });
  }
  template <class K>
  const_iterator lower_bound(const K& key) const {
    return std::lower_bound(this->begin(), this->end(), key, [](const value_type& m, const K& k) { return m.first < k; });
  }

  iterator find(const Key& key) { return found(lower_bound(key), this->end(), key); }
  const_iterator find(const Key& key) const { return found(lower_bound(key), this->end(), key); }
  template <class K>
    requires kLookupKey<K>
  iterator find(K&& key) {
    return found(lower_bound(key), this->end(), key);
  }
  template <class K>
    requires kLookupKey<K>
  const_iterator find(K&& key) const {
    return found(lower_bound(key), this->end(), key);
  }

  size_type count(const Key& key) const { return find(key) != this->end() ? 1 : 0; }
  template <class K>
    requires kLookupKey<K>
  size_type count(K&& key) const {
    return find(key) != this->end() ? 1 : 0;
  }
  bool contains(const Key& key) const { return find(key) != this->end(); }

  // Inserts (key, T(args...)) unless the key is present; as std::map::emplace.
  template <class K, class... Args>
    requires(std::is_same_v<std::remove_cvref_t<K>, Key> || kLookupKey<K>)
  std::pair<iterator, bool> emplace(K&& key, Args&&... args) {
    auto at = lower_bound(key);
    if (at != this->end() && !(key < at->first)) return {at, false};
    return {Container::emplace(at, std::piecewise_construct, std::forward_as_tuple(std::forward<K>(key)),
                               std::forward_as_tuple(std::forward<Args>(args)...)),
            true};
  }

  template <class K, class M>
  std::pair<iterator, bool> insert_or_assign(K&& key, M&& value) {
    auto [at, inserted] = emplace(std::forward<K>(key), std::forward<M>(value));
    if (!inserted) at->second = std::forward<M>(value);
    return {at, inserted};
  }

  std::pair<iterator, bool> insert(value_type&& member) { return emplace(std::move(member.first), std::move(member.second)); }
  std::pair<iterator, bool> insert(const value_type& member) { return emplace(member.first, member.second); }

  // Keys already present, and later copies of a key within the range, are
  // left out, as std::map::insert does.
  template <class It>
    requires std::is_convertible_v<typename std::iterator_traits<It>::iterator_category, std::input_iterator_tag>
  void insert(It first, It last) {
    // Copied aside first: the range may be this map's own members.
    Container added;
    for (; first != last; ++first) added.emplace_back(first->first, first->second);
    const auto old_size = static_cast<std::ptrdiff_t>(this->size());
    Container::insert(this->end(), std::make_move_iterator(added.begin()), std::make_move_iterator(added.end()));
    const auto mid = this->begin() + old_size;
    auto by_key = [](const value_type& a, const value_type& b) { return a.first < b.first; };
    if (std::is_sorted(this->begin(), this->end(), by_key) &&
        std::adjacent_find(this->begin(), this->end(), same_key) == this->end())
      return;
    std::stable_sort(mid, this->end(), by_key);
    std::inplace_merge(this->begin(), mid, this->end(), by_key);
    Container::erase(std::unique(this->begin(), this->end(), same_key), this->end());
  }

  T& operator[](const Key& key) { return emplace(key).first->second; }
  T& operator[](Key&& key) { return emplace(std::move(key)).first->second; }
  template <class K>
    requires kLookupKey<K>
  T& operator[](K&& key) {
    return emplace(std::forward<K>(key)).first->second;
  }
  const T& operator[](const Key& key) const { return at(key); }
  template <class K>
    requires kLookupKey<K>
  const T& operator[](K&& key) const {
    return at(key);
  }

  T& at(const Key& key) { return checked(find(key), this->end())->second; }
  const T& at(const Key& key) const { return checked(find(key), this->end())->second; }
  template <class K>
    requires kLookupKey<K>
  T& at(K&& key) {
    return checked(find(key), this->end())->second;
  }
  template <class K>
    requires kLookupKey<K>
  const T& at(K&& key) const {
    return checked(find(key), this->end())->second;
  }

  using Container::erase;
  size_type erase(const Key& key) { return erase_found(find(key)); }
  template <class K>
    requires kLookupKey<K>
  size_type erase(K&& key) {
    return erase_found(find(key));
  }

 private:
  static bool same_key(const value_type& a, const value_type& b) { return a.first == b.first; }

  template <class It, class K>
  static It found(It at, It end, const K& key) {
    return at != end && !(key < at->first) ? at : end;
  }
  template <class It>
  static It checked(It at, It end) {
    if (at == end) throw std::out_of_range("key not found");
    return at;
  }
  size_type erase_found(iterator at) {
    if (at == this->end()) return 0;
    Container::erase(at);
    return 1;
  }
};

}  // namespace halyn_core::json::internal
