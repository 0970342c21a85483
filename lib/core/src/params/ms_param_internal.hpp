// Helpers shared by the parameter units.
#pragma once

#include <string>
#include <vector>

namespace tevra::params {

// True when type names the instruction wanted; false for a null on either side.
bool is_type(const char* type, const char* wanted);

// The pieces of text between separators (empty pieces dropped).
std::vector<std::string> split_list(const std::string& text, char separator);

// Copies text into a fixed field of size bytes (NUL included); fails with
// USER_STRLEN_TOOLONG, the field untouched, when it does not fit.
int copy_field(char* field, size_t size, const char* text);

} // namespace tevra::params
