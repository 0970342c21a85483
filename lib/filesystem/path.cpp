// The logical path class and its element iterator.
#include <tevra/filesystem_path.hpp>

namespace tevra {

// Splits a logical path's text into elements through an iterator that keeps a position in the
// path's string: position 0 of a text starting with the separator is the root, a position equal to
// the size is the empty element after a trailing separator, and npos is the end. With the
// separator written as /, "/a/b/" gives "/", "a", "b" and "". operator++ and operator-- move
// between element starts, and load builds the element at the current position. object_name,
// remove_object_name and parent_path work from last_element_start, and compare goes element by
// element.
std::string get_virtual_path_separator() { return std::string(1, experimental::filesystem::path::separator); }

namespace experimental::filesystem {

namespace {

constexpr char sep = path::separator;
constexpr std::size_t npos = std::string::npos;

// The root exists only at position 0 of a text that starts with the separator.
bool is_root_position(const std::string& text, std::size_t pos) { return pos == 0 && !text.empty() && text[0] == sep; }

std::size_t skip_separators(const std::string& text, std::size_t pos)
{
    while (pos < text.size() && text[pos] == sep) {
        ++pos;
    }
    return pos;
}

// Where the last element starts: size() for an empty last element, 0 for
// the root of a path made only of separators; npos for an empty path.
std::size_t last_element_start(const std::string& text)
{
    if (text.empty()) {
        return npos;
    }
    // "/a/b/" gives 5, its size; "///" gives 0, the root; "/a/b" gives 3; "a" gives 0.
    if (text.back() == sep) {
        return text.find_first_not_of(sep) == npos ? 0 : text.size();
    }
    const std::size_t before = text.find_last_of(sep);
    return before == npos ? 0 : before + 1;
}

// Where the element before the one at pos starts; pos is not the first.
std::size_t previous_element_start(const std::string& text, std::size_t pos)
{
    std::size_t end = pos;
    // From "/a/b" at 3, trailing separators take end to 2, and the separator at 0 gives 1; from 1,
    // end reaches 0 and the root is returned.
    while (end > 0 && text[end - 1] == sep) {
        --end;
    }
    if (end == 0) {
        return 0; // the root
    }
    const std::size_t before = text.find_last_of(sep, end - 1);
    return before == npos ? 0 : before + 1;
}

} // namespace

path_iterator::path_iterator(const std::string* text, std::size_t pos) : text_(text), pos_(pos) { load(); }

void path_iterator::load()
{
    // A null text or npos makes the element empty, as at the end.
    if (!text_ || pos_ == npos) {
        element_ = path();
        return;
    }
    const std::string& text = *text_;
    if (is_root_position(text, pos_)) {
        element_ = path(std::string(1, sep));
    }
    else if (pos_ >= text.size()) {
        element_ = path();
    }
    else {
        const std::size_t end = text.find(sep, pos_);
        element_ = path(text.substr(pos_, (end == npos ? text.size() : end) - pos_));
    }
}

path_iterator& path_iterator::operator++()
{
    const std::string& text = *text_;
    if (is_root_position(text, pos_)) {
        const std::size_t next = skip_separators(text, 0);
        // A text of only separators, like "///", has the root as its only element.
        pos_ = next >= text.size() ? npos : next;
    }
    else if (pos_ >= text.size()) {
        pos_ = npos; // past the empty last element
    }
    else {
        const std::size_t end = text.find(sep, pos_);
        if (end == npos) {
            pos_ = npos;
        }
        else {
            const std::size_t next = skip_separators(text, end);
            // Separators at the end lead to the empty last element rather than straight to the
            // end.
            pos_ = next >= text.size() ? text.size() : next;
        }
    }
    load();
    return *this;
}

path_iterator& path_iterator::operator--()
{
    const std::string& text = *text_;
    // Stepping back from the end lands on the last element.
    pos_ = pos_ == npos ? last_element_start(text) : previous_element_start(text, pos_);
    load();
    return *this;
}

// An empty path has no elements, so begin equals end.
path::iterator path::begin() const { return text_.empty() ? end() : iterator(&text_, 0); }

path::iterator path::end() const { return iterator(&text_, npos); }

path::reverse_iterator path::rbegin() const { return reverse_iterator(end()); }

path::reverse_iterator path::rend() const { return reverse_iterator(begin()); }

path path::object_name() const
{
    if (text_.empty()) {
        return path();
    }
    // "/a/b" gives "b", "/a/b/" an empty path, "/" the root.
    return *iterator(&text_, last_element_start(text_));
}

path& path::remove_object_name()
{
    // Drops the last element but keeps the separator before it: "/a/b" becomes "/a/"; a text
    // ending in a separator, the root included, is left as it is.
    if (!text_.empty() && text_.back() != sep) {
        text_.erase(last_element_start(text_));
    }
    return *this;
}

path path::parent_path() const
{
    if (text_.empty()) {
        return path();
    }
    const std::size_t last = last_element_start(text_);
    // The root's parent is the root.
    if (is_root_position(text_, last)) {
        return path(std::string(1, sep));
    }
    std::string parent = text_.substr(0, last);
    // Trailing separators are dropped: "/a/b" gives "/a", "/a/b/" gives "/a/b", and "/a" gives ""
    // which becomes the root below.
    while (!parent.empty() && parent.back() == sep) {
        parent.pop_back();
    }
    if (parent.empty() && is_absolute()) {
        parent = std::string(1, sep);
    }
    return path(std::move(parent));
}

path& path::operator/=(const path& other)
{
    // An absolute right side replaces the path, as it does when this path is empty; otherwise one
    // separator joins them, so "/a" and "/a/" each joined with "b" give "/a/b".
    if (other.is_absolute() || text_.empty()) {
        text_ = other.text_;
        return *this;
    }
    if (text_.back() != sep) {
        text_ += sep;
    }
    text_ += other.text_;
    return *this;
}

int path::compare(const path& other) const
{
    iterator a = begin();
    iterator b = other.begin();
    const iterator a_end = end();
    const iterator b_end = other.end();
    // Elements are compared as strings, so repeated separators do not matter: "/a//b" equals
    // "/a/b".
    for (; a != a_end && b != b_end; ++a, ++b) {
        if (const int c = a->string().compare(b->string()); c != 0) {
            return c;
        }
    }
    // A path that is a prefix of the other, element by element, is smaller: "/a" comes before
    // "/a/b".
    if (a == a_end) {
        return b == b_end ? 0 : -1;
    }
    return 1;
}

} // namespace experimental::filesystem
} // namespace tevra
