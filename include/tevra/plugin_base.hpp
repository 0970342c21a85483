// The base of every plug-in loaded at run time, and the one entry point a
// plug-in file provides.
//
// A plug-in file <plug-in dir>/<type>/lib<name>.so defines
//
//   extern "C" TEVRA_EXPORT tevra::plugin_base* plugin_factory(const char* instance_name,
//                                                             const char* context);
//
// which returns a new object of a class derived from the interface of its
// type (tevra::network for "network", tevra::auth for "auth", ...) or null
// on failure; it must not let an exception escape. The loader owns the object
// from then on. Plug-ins are never unloaded while the process runs, so the
// code behind their objects stays valid.
#ifndef TEVRA_PLUGIN_BASE_HPP
#define TEVRA_PLUGIN_BASE_HPP

#include <memory>
#include <string>

#include <tevra/export.h>

namespace tevra {

class TEVRA_EXPORT plugin_base {
  public:
    plugin_base(const std::string& instance_name, const std::string& context);
    virtual ~plugin_base();

    plugin_base(const plugin_base&) = delete;
    plugin_base& operator=(const plugin_base&) = delete;

    const std::string& instance_name() const { return instance_name_; }
    const std::string& context() const { return context_; }

  private:
    std::string instance_name_;
    std::string context_;
};

using plugin_ptr = std::shared_ptr<plugin_base>;

} // namespace tevra

// Name of the factory symbol that every plug-in file exports.
#define TEVRA_PLUGIN_FACTORY_SYMBOL "plugin_factory"

extern "C" {
typedef tevra::plugin_base* (*tevra_plugin_factory_t)(const char* instance_name, const char* context);
}

// Kind of the running process, handed to the plug-in managers.
#define CLIENT_PT 0x01
#define SERVER_PT 0x02

// The process kind; CLIENT_PT unless a server sets it at start-up.
extern "C" TEVRA_EXPORT int ProcessType;

#endif
