// The stretches of a file that are known to hold bytes the client sent. A
// write of an object becomes good only when they cover the whole file, so a
// resumed upload that skipped a stretch the server never received is caught
// instead of leaving zeros in the middle of a good replica.
#ifndef TEVRAD_WRITTEN_RANGES_HPP
#define TEVRAD_WRITTEN_RANGES_HPP

#include <cstdint>
#include <map>
#include <string>

namespace tevrad {

class written_ranges {
  public:
    // More separate stretches than this are refused: a client seeking
    // around must not grow the record (kept in the catalog) without bound.
    static constexpr size_t max_stretches = 4096;

    bool empty() const { return ranges_.empty(); }
    // True when adding [offset, offset + length) keeps the record within
    // max_stretches. Offsets and lengths are non-negative.
    bool can_add(int64_t offset, int64_t length) const;
    // Records [offset, offset + length), merging touching stretches. False,
    // and nothing recorded, when can_add is false or the range overflows.
    bool add(int64_t offset, int64_t length);
    // The first offset below size not covered, or size when [0, size) is.
    int64_t first_gap(int64_t size) const;

    // "offset+length" items separated by ","; from_text accepts only that
    // form with ordered, disjoint stretches and gives false otherwise.
    std::string to_text() const;
    static bool from_text(const std::string& text, written_ranges& out);

  private:
    std::map<int64_t, int64_t> ranges_; // start -> end, disjoint and not touching
};

} // namespace tevrad

#endif
