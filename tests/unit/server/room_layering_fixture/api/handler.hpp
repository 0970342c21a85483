// Includes downward, allowed.
#include "base/upward.hpp"
