/*
 * Hasher passes each step to the strategy chosen in init, which also builds the computation's
 * state in context_, so init must come first.
 */
#include <tevra/hasher.hpp>

#include <tevra/error_codes.h>

namespace tevra {

error Hasher::init(const HashStrategy* strategy)
{
    if (!strategy) {
        return TEVRA_ERROR(SYS_INTERNAL_NULL_INPUT_ERR, "Hasher::init: null strategy");
    }
    strategy_ = strategy;
    return strategy_->init(context_);
}

error Hasher::update(const std::string& data)
{
    // Until init has stored a strategy, update and digest fail with a null-input error.
    if (!strategy_) {
        return TEVRA_ERROR(SYS_INTERNAL_NULL_INPUT_ERR, "Hasher::update: no hash strategy");
    }
    return strategy_->update(data, context_);
}

error Hasher::digest(std::string& messageDigest)
{
    if (!strategy_) {
        return TEVRA_ERROR(SYS_INTERNAL_NULL_INPUT_ERR, "Hasher::digest: no hash strategy");
    }
    return strategy_->digest(messageDigest, context_);
}

} // namespace tevra
