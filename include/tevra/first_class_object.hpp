// The root of every object handed to a plug-in (network objects,
// authentication objects): it names the plug-in that serves it and exports
// its state for policy hooks.
#ifndef TEVRA_FIRST_CLASS_OBJECT_HPP
#define TEVRA_FIRST_CLASS_OBJECT_HPP

#include <map>
#include <string>

#include <tevra/error.hpp>
#include <tevra/export.h>
#include <tevra/plugin_base.hpp>

namespace tevra {

// Variable name to value, for policy hooks.
using rule_engine_vars_t = std::map<std::string, std::string>;

class TEVRA_EXPORT first_class_object {
  public:
    virtual ~first_class_object();
    // Finds or loads the plug-in serving interface_name for this object.
    virtual error resolve(const std::string& interface_name, plugin_ptr& plugin) = 0;
    // Writes this object's variables into vars (other keys stay).
    virtual error get_re_vars(rule_engine_vars_t& vars) = 0;
};

} // namespace tevra

#endif
