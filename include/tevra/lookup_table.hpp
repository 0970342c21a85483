// A thin wrapper over an unordered map, keyed by instruction name or API
// number; the API pack table and the client API table are its instances.
#ifndef TEVRA_LOOKUP_TABLE_HPP
#define TEVRA_LOOKUP_TABLE_HPP

#include <cstdint>
#include <string>
#include <unordered_map>

namespace tevra {

template <typename Value, typename Key = std::string, typename Hash = std::hash<Key>>
class lookup_table {
  public:
    using map_type = std::unordered_map<Key, Value, Hash>;
    using iterator = typename map_type::iterator;
    using const_iterator = typename map_type::const_iterator;

    Value& operator[](const Key& key) { return table_[key]; }
    iterator find(const Key& key) { return table_.find(key); }
    const_iterator find(const Key& key) const { return table_.find(key); }
    iterator begin() { return table_.begin(); }
    iterator end() { return table_.end(); }
    const_iterator begin() const { return table_.begin(); }
    const_iterator end() const { return table_.end(); }
    bool has_entry(const Key& key) const { return table_.find(key) != table_.end(); }
    size_t size() const { return table_.size(); }
    void erase(const Key& key) { table_.erase(key); }

  private:
    map_type table_;
};

} // namespace tevra

#endif
