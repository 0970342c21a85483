// configuration_parser: an in-memory store of settings read from JSON files.
//
// Keys are texts; values are JSON values (text, number, list, object) as the
// file gave them or as set() stored them. Loading a file adds its top-level
// keys, replacing existing keys of the same name and keeping the others.
// The store has no lock: writers must not run beside readers.
#ifndef TEVRA_CONFIGURATION_PARSER_HPP
#define TEVRA_CONFIGURATION_PARSER_HPP

#include <cstddef>
#include <map>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include <tevra/error.hpp>
#include <tevra/export.h>

namespace tevra {

class TEVRA_EXPORT configuration_parser {
  public:
    using value_type = nlohmann::json;

    configuration_parser() = default;

    // Reads file as one JSON object and merges its top-level keys. A missing
    // or unreadable file, invalid JSON or a document that is not an object
    // give a failure and leave the store unchanged.
    error load(const std::string& file);
    // The same from JSON text already in memory.
    error load_text(const std::string& text, const std::string& origin);

    // Stores a copy of value under key and returns the stored value.
    template <typename T>
    value_type& set(const std::string& key, const T& value) {
        value_type& slot = entries_[key];
        slot = value;
        return slot;
    }

    void remove(const std::string& key) { entries_.erase(key); }
    void clear() { entries_.clear(); }
    bool has_entry(const std::string& key) const { return entries_.count(key) != 0; }
    std::size_t size() const { return entries_.size(); }
    std::vector<std::string> keys() const;

    // The stored value of key; throws tevra::exception (-313000) when the key
    // is missing.
    const value_type& at(const std::string& key) const;

    // Typed read: fails with -313000 when the key is missing and with
    // -126000 when the value does not have type T; value is then unchanged.
    template <typename T>
    error get(const std::string& key, T& value) const {
        auto it = entries_.find(key);
        if (it == entries_.end()) {
            return missing_key(key);
        }
        try {
            value = it->second.template get<T>();
        } catch (const nlohmann::json::exception& e) {
            return wrong_type(key, e.what());
        }
        return TEVRA_SUCCESS();
    }

    // Typed read that throws tevra::exception where the form above fails.
    template <typename T>
    T get(const std::string& key) const {
        T value{};
        throw_on_failure(get(key, value));
        return value;
    }

  private:
    static error missing_key(const std::string& key);
    static error wrong_type(const std::string& key, const std::string& detail);
    static void throw_on_failure(const error& result);

    std::map<std::string, value_type> entries_;
};

// The environment variable that overrides a configuration keyword: the
// keyword in upper case ("tevra_host" gives "TEVRA_HOST").
TEVRA_EXPORT std::string to_env(const std::string& keyword);

} // namespace tevra

#endif
