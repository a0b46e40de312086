// The book of a browser's open tabs: which exist, in opening order, which
// one is active (the tab every page operation works on), and the last known
// URL, title and history state of each.
//
// Ids start at 1, only grow and are never reused. Opening a tab makes it
// active. Closing the active tab makes its right-hand neighbour active (the
// entry now at its position), else the one before it, else none.
//
// Thread-safety: none of its own; the backend keeps it under a lock.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace halyn_browser {

template <class Page>
struct TabEntry {
  std::string url;
  std::string title;
  Page page;
  std::uint64_t id = 0;
  bool can_go_back = false;
  bool can_go_forward = false;
};

template <class Page>
class TabRegistry {
 public:
  using Entry = TabEntry<Page>;

  // The new tab's id.
  std::uint64_t open(Page page, std::string url, std::string title) {
    const std::uint64_t id = next_id_++;
    entries_.push_back(Entry{std::move(url), std::move(title), std::move(page), id, false, false});
    active_ = id;
    return id;
  }

  // The closed tab's page; none when no tab has `id`.
  std::optional<Page> close(std::uint64_t id) {
    std::size_t at = 0;
    while (at < entries_.size() && entries_[at].id != id) ++at;
    if (at == entries_.size()) return std::nullopt;
    Page page = std::move(entries_[at].page);
    entries_.erase(entries_.begin() + static_cast<std::ptrdiff_t>(at));
    if (active_ == id) {
      if (entries_.empty()) {
        active_.reset();
      } else {
        active_ = entries_[at < entries_.size() ? at : entries_.size() - 1].id;
      }
    }
    return page;
  }

  // Every tab's page, in opening order; the registry is empty afterwards.
  std::vector<Page> close_all() {
    std::vector<std::uint64_t> ids;
    for (const Entry& entry : entries_) ids.push_back(entry.id);
    std::vector<Page> pages;
    for (std::uint64_t id : ids) {
      if (auto page = close(id)) pages.push_back(std::move(*page));
    }
    return pages;
  }

  // An unknown id changes nothing.
  void update_nav_state(std::uint64_t id, std::string url, std::string title, bool can_go_back, bool can_go_forward) {
    if (Entry* entry = find(id)) {
      entry->url = std::move(url);
      entry->title = std::move(title);
      entry->can_go_back = can_go_back;
      entry->can_go_forward = can_go_forward;
    }
  }

  std::optional<std::uint64_t> active() const { return active_; }
  const std::vector<Entry>& entries() const { return entries_; }
  // The active tab's entry, when there is one.
  const Entry* active_entry() const { return active_ ? find(*active_) : nullptr; }

 private:
  Entry* find(std::uint64_t id) {
    for (Entry& entry : entries_) {
      if (entry.id == id) return &entry;
    }
    return nullptr;
  }
  const Entry* find(std::uint64_t id) const { return const_cast<TabRegistry*>(this)->find(id); }

  std::optional<std::uint64_t> active_;
  std::vector<Entry> entries_;
  std::uint64_t next_id_ = 1;
};

}  // namespace halyn_browser
