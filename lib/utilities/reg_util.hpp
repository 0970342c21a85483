// What registration and mounting share.
#ifndef TEVRA_UTILITIES_REG_UTIL_HPP
#define TEVRA_UTILITIES_REG_UTIL_HPP

#include <tevra/grix_args.h>
#include <tevra/grix_env.h>
#include <tevra/key_value.h>

namespace tevra::utilities {

// "destRescName" from -R, else from the environment's default resource when
// it has one. -R without a text logs "CALLER: NULL resourceString error" and
// gives USER__NULL_INPUT_ERR.
int add_destination_resource(const char* caller, grixEnv* env, const grixArguments_t& options, keyValPair_t* kw);

} // namespace tevra::utilities

#endif
