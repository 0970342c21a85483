/*
 * Keeps the written stretches in a map from start to exclusive end, merged on insertion so that no
 * two stretches overlap or touch. add checks can_add first, so the max_stretches cap and the
 * overflow check hold for every path into the map. from_text enforces the same shape when it reads
 * back what to_text wrote.
 */
#include "storage/written_ranges.hpp"

#include <algorithm>
#include <iterator>
#include <limits>
#include <utility>

#include "base/decimal_count.hpp"

namespace tevrad {

namespace {

bool valid_range(int64_t offset, int64_t length) {
    // The test is written as a subtraction, so offset + length is never computed when it would
    // overflow.
    return offset >= 0 && length >= 0 && offset <= std::numeric_limits<int64_t>::max() - length;
}

} // namespace

bool written_ranges::can_add(int64_t offset, int64_t length) const {
    if (!valid_range(offset, length)) {
        return false;
    }
    if (length == 0 || ranges_.size() < max_stretches) {
        return true;
    }
    // Full: only a range that touches an existing stretch keeps the count.
    const int64_t end = offset + length;
    // lower_bound gives the first stretch starting at or after offset, which touches when it
    // starts by end; the stretch before it touches when it ends at or after offset.
    auto next = ranges_.lower_bound(offset);
    if (next != ranges_.end() && next->first <= end) {
        return true;
    }
    return next != ranges_.begin() && std::prev(next)->second >= offset;
}

bool written_ranges::add(int64_t offset, int64_t length) {
    if (!can_add(offset, length)) {
        return false;
    }
    if (length == 0) {
        return true;
    }
    int64_t start = offset;
    int64_t end = offset + length;
    auto it = ranges_.lower_bound(start);
    // Steps back when the previous stretch reaches start: with {0→10, 20→30}, add(10, 10) begins
    // at 0→10, absorbs both stretches and leaves 0→30.
    if (it != ranges_.begin() && std::prev(it)->second >= start) {
        --it;
    }
    while (it != ranges_.end() && it->first <= end) {
        start = std::min(start, it->first);
        end = std::max(end, it->second);
        it = ranges_.erase(it);
    }
    ranges_.emplace(start, end);
    return true;
}

int64_t written_ranges::first_gap(int64_t size) const {
    int64_t covered = 0;
    for (const auto& [start, end] : ranges_) {
        // Stops at the first hole: with {0→10, 12→20} and size 20, covered reaches 10, then 12 >
        // 10 ends the walk and 10 is returned; an empty record gives 0.
        if (start > covered || covered >= size) {
            break;
        }
        covered = std::max(covered, end);
    }
    return std::min(covered, size);
}

std::string written_ranges::to_text() const {
    std::string text;
    for (const auto& [start, end] : ranges_) {
        if (!text.empty()) {
            text += ',';
        }
        text += std::to_string(start) + '+' + std::to_string(end - start);
    }
    return text;
}

bool written_ranges::from_text(const std::string& text, written_ranges& out) {
    written_ranges parsed;
    int64_t previous_end = -1;
    for (size_t at = 0; at < text.size();) {
        size_t comma = text.find(',', at);
        if (comma == std::string::npos) {
            comma = text.size();
        }
        const std::string item = text.substr(at, comma - at);
        const size_t plus = item.find('+');
        int64_t offset = 0;
        int64_t length = 0;
        // offset <= previous_end also refuses touching items, which to_text never writes:
        // "0+10,10+5" fails.
        if (plus == std::string::npos || !parse_count(item.substr(0, plus), offset) ||
            !parse_count(item.substr(plus + 1), length) || length == 0 || !valid_range(offset, length) ||
            offset <= previous_end || parsed.ranges_.size() >= max_stretches) {
            return false;
        }
        parsed.ranges_.emplace(offset, offset + length);
        previous_end = offset + length;
        at = comma + 1;
        if (comma + 1 == text.size()) {
            return false; // a trailing comma
        }
    }
    // out is replaced only after the whole text parses; empty text gives an empty record.
    out = std::move(parsed);
    return true;
}

} // namespace tevrad
