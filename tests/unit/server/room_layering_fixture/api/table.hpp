// Includes within its own room, spelled without the room, allowed.
#include "handler.hpp"
