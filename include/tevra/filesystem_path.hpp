// The logical path of the grid's namespace: a text of elements separated by
// "/", the root "/" being the first element of an absolute path.
//
// Iterating a path yields the root "/" first (for an absolute path), then
// each name, and an empty last element when the path ends in a separator.
// Runs of separators count as one: "/a//b" yields "/", "a", "b". Nothing is
// looked up and nothing is cleaned: "." and ".." are elements like others.
#ifndef TEVRA_FILESYSTEM_PATH_HPP
#define TEVRA_FILESYSTEM_PATH_HPP

#include <cstddef>
#include <iterator>
#include <string>

#include <tevra/export.h>

namespace tevra {

// The separator of logical paths, as a new string ("/").
TEVRA_EXPORT std::string get_virtual_path_separator();

namespace experimental::filesystem {

class path_iterator;

class TEVRA_EXPORT path {
  public:
    using iterator = path_iterator;
    using const_iterator = path_iterator;
    using reverse_iterator = std::reverse_iterator<path_iterator>;
    static constexpr char separator = '/';

    path() = default;
    path(std::string text) : text_(std::move(text)) {}
    path(const char* text) : text_(text ? text : "") {}

    const std::string& string() const { return text_; }
    const char* c_str() const { return text_.c_str(); }
    bool empty() const { return text_.empty(); }
    bool is_absolute() const { return !text_.empty() && text_[0] == separator; }

    iterator begin() const;
    iterator end() const;
    reverse_iterator rbegin() const;
    reverse_iterator rend() const;

    // The last element: "b" for "/a/b", "" for "/a/b/", "/" for "/".
    path object_name() const;
    // Drops the last element and keeps the separator before it: "/a/b"
    // becomes "/a/", "/a/b/" becomes "/a/b/" (its last element is empty).
    path& remove_object_name();
    // The path without its last element and without the separator before
    // it: "/a/b" gives "/a", "/a" gives "/", "/" gives "/", "a" gives "".
    path parent_path() const;

    // Appends an element with one separator between; an absolute other
    // replaces the path, and appending to an empty path gives other.
    path& operator/=(const path& other);

    // Element by element, each compared as text; negative, 0 or positive.
    int compare(const path& other) const;
    bool operator==(const path& other) const { return compare(other) == 0; }
    bool operator!=(const path& other) const { return compare(other) != 0; }
    bool operator<(const path& other) const { return compare(other) < 0; }

  private:
    std::string text_;
};

inline path operator/(path left, const path& right) { return left /= right; }

// A bidirectional iterator over the elements of a path. It refers to the
// path it came from, which must outlive it. Elements are handed out by
// value, so that a std::reverse_iterator over it (which dereferences a
// temporary copy) never refers into a copy that is gone.
class TEVRA_EXPORT path_iterator {
  public:
    // What operator-> gives: the element, held by value.
    struct arrow_proxy {
        path element;
        const path* operator->() const { return &element; }
    };

    using iterator_concept = std::bidirectional_iterator_tag;
    using iterator_category = std::input_iterator_tag;
    using value_type = path;
    using difference_type = std::ptrdiff_t;
    using pointer = arrow_proxy;
    using reference = path;

    path_iterator() = default;
    path operator*() const { return element_; }
    arrow_proxy operator->() const { return arrow_proxy{element_}; }
    path_iterator& operator++();
    path_iterator operator++(int) { path_iterator old = *this; ++*this; return old; }
    path_iterator& operator--();
    path_iterator operator--(int) { path_iterator old = *this; --*this; return old; }
    bool operator==(const path_iterator& other) const { return text_ == other.text_ && pos_ == other.pos_; }
    bool operator!=(const path_iterator& other) const { return !(*this == other); }

  private:
    friend class path;
    path_iterator(const std::string* text, std::size_t pos);
    void load();

    const std::string* text_ = nullptr;
    std::size_t pos_ = 0; // where the current element starts; npos at the end
    path element_;
};

} // namespace experimental::filesystem
} // namespace tevra

#endif
