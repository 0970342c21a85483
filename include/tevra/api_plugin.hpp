// The contract of a client API plug-in.
//
// An API plug-in is a file <plug-in dir>/api/lib<name>.so whose
// plugin_factory (see plugin_base.hpp) returns an object derived from
// tevra::api_plugin. The object lists the APIs it adds and the packing
// instructions their structures need; init_api_table() copies both into the
// client API table and the API pack table, so the plug-in's APIs are called
// through procApiRequest() like built-in ones.
#ifndef TEVRA_API_PLUGIN_HPP
#define TEVRA_API_PLUGIN_HPP

#include <cstddef>

#include <tevra/export.h>
#include <tevra/pack.h>
#include <tevra/plugin_base.hpp>

extern "C" {
// One API the plug-in adds; the texts must stay valid while the plug-in is
// loaded (plug-ins are never unloaded). A null instruction name means "no
// structure"; a flag above 0 means a byte stream travels that way.
typedef struct tevra_api_plugin_entry {
    int apiNumber;
    const char* inPackInstruct;
    int inBsFlag;
    const char* outPackInstruct;
    int outBsFlag;
    const char* name;
} tevra_api_plugin_entry;
}

namespace tevra {

class TEVRA_EXPORT api_plugin : public plugin_base {
  public:
    api_plugin(const std::string& instance_name, const std::string& context);
    ~api_plugin() override;

    // The plug-in's APIs: *count records at the returned address.
    virtual const tevra_api_plugin_entry* entries(size_t* count) const = 0;
    // The packing instructions of the plug-in's structures, ended by the
    // record named PACK_TABLE_END_PI; null when it needs none.
    virtual const packInstruct_t* pack_instructions() const = 0;
};

} // namespace tevra

// Plug-in type directory of API plug-ins.
#define TEVRA_API_PLUGIN_TYPE "api"

#endif
