// Plug-in managers: one per plug-in interface type, handing out loaded
// plug-ins as their interface class. netwk_mgr serves network plug-ins
// (directory "network"), auth_mgr authentication plug-ins ("auth").
#ifndef TEVRA_PLUGINS_PLUGIN_MANAGER_HPP
#define TEVRA_PLUGINS_PLUGIN_MANAGER_HPP

#include <memory>
#include <string>
#include <utility>

#include <tevra/auth_plugin.hpp>
#include <tevra/error.hpp>
#include <tevra/error_codes.h>
#include <tevra/network_plugin.hpp>

#include "core/src/plugins/plugin_loader.hpp"

namespace tevra {

template <typename Plugin>
class plugin_manager {
  public:
    explicit plugin_manager(std::string interface_type) : interface_type_(std::move(interface_type)) {}

    // The plug-in already loaded under name.
    error resolve(const std::string& name, std::shared_ptr<Plugin>& plugin)
    {
        plugin_ptr base;
        if (error ret = find_plugin(interface_type_, name, base); !ret.ok()) {
            return TEVRA_PASS(ret);
        }
        return narrow(base, plugin);
    }

    // Loads lib<type>.so of this manager's directory as instance_name (once
    // per process) and hands it out. process_type is kept for plug-ins that
    // serve only one side; every plug-in here serves both.
    error init_from_type(int process_type, const std::string& type, const std::string& name,
                         const std::string& instance_name, const std::string& context,
                         std::shared_ptr<Plugin>& plugin)
    {
        (void)process_type;
        (void)name;
        plugin_ptr base;
        if (error ret = load_plugin(interface_type_, type, instance_name, context, base); !ret.ok()) {
            return TEVRA_PASS(ret);
        }
        return narrow(base, plugin);
    }

    const std::string& interface_type() const { return interface_type_; }

  private:
    error narrow(const plugin_ptr& base, std::shared_ptr<Plugin>& plugin)
    {
        auto typed = std::dynamic_pointer_cast<Plugin>(base);
        if (!typed) {
            return TEVRA_ERROR(SYS_PLUGIN_LOAD_ERR,
                               "plugin [" + base->instance_name() + "] is not a " + interface_type_ + " plugin");
        }
        plugin = std::move(typed);
        return TEVRA_SUCCESS();
    }

    std::string interface_type_;
};

class network_manager : public plugin_manager<network> {
  public:
    network_manager() : plugin_manager<network>("network") {}
};

class auth_manager : public plugin_manager<auth> {
  public:
    auth_manager() : plugin_manager<auth>("auth") {}
};

extern network_manager netwk_mgr;
extern auth_manager auth_mgr;

} // namespace tevra

#endif
