// Definitions of the configuration keyword constants.
#include <tevra/configuration_keywords.hpp>

namespace tevra {

// Each keyword in the list becomes a std::string constant holding its text.
#define TEVRA_DEFINE_CONFIGURATION_KEYWORD(name_, text_) const std::string name_(text_);
TEVRA_CONFIGURATION_KEYWORD_LIST(TEVRA_DEFINE_CONFIGURATION_KEYWORD)
#undef TEVRA_DEFINE_CONFIGURATION_KEYWORD

namespace {

// Each entry pairs the constant's identifier, spelled as text, with the constant's address, in
// list order.
#define TEVRA_CONFIGURATION_KEYWORD_ENTRY(name_, text_) {#name_, &name_},
const configuration_keyword keyword_table[] = {
    TEVRA_CONFIGURATION_KEYWORD_LIST(TEVRA_CONFIGURATION_KEYWORD_ENTRY)
};
#undef TEVRA_CONFIGURATION_KEYWORD_ENTRY

} // namespace

// The array has static storage, so the returned pointer stays valid; count gets its number of
// entries.
const configuration_keyword* configuration_keywords(std::size_t& count) {
    count = sizeof keyword_table / sizeof keyword_table[0];
    return keyword_table;
}

} // namespace tevra
