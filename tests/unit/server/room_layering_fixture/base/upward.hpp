// A base header that reaches up into the API room: the layering check must
// name this file and this include.
#include "api/handler.hpp"
