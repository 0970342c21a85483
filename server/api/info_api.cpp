// Server information: 700 (misc server info) and the JSON documents of
// 10204 (server report), 10205 (zone report), 10215 and 10216 (client hints),
// all built from the running server and its catalog.
#include <cstdio>

#include <nlohmann/json.hpp>

#include <tevra/api_structs.h>
#include <tevra/error_codes.h>

#include "api/api_handlers.hpp"
#include "catalog/catalog.hpp"

namespace tevrad {

namespace {

using json = nlohmann::json;

// Catalog servers answer 700 with this type.
constexpr int catalog_server_type = 1;
// The same version appears in every JSON document this file builds.
constexpr const char* report_schema_version = "v1";

// The document is dumped with four-space indents. The buffer points into text's own bytes, which
// live only until this function returns.
int reply_json(const json& document, api_reply& reply) {
    const std::string text = document.dump(4);
    bytesBuf_t out{static_cast<int>(text.size()), const_cast<char*>(text.data())};
    return reply.set_output(&out);
}

// status is an out parameter. The counts are read only after the resources were listed. On failure
// the error is added to reply and an empty document comes back, so callers must test status before
// using the result.
json server_document(const server_context& ctx, api_reply& reply, int& status) {
    std::vector<resource_record> resources;
    catalog_counts counts;
    status = ctx.cat->list_resources(resources);
    if (status == 0) {
        status = ctx.cat->counts(counts);
    }
    if (status < 0) {
        reply.add_error(status, "tevrad: cannot read the catalog");
        return {};
    }
    json rescs = json::array();
    for (const resource_record& r : resources) {
        rescs.push_back({{"name", r.name},
                         {"type", r.type},
                         {"host", r.host},
                         {"vault_path", r.vault_path},
                         {"create_time", r.create_time}});
    }
    // Each resource appears with its name, type, host, vault and creation time. The catalog part
    // holds the four row counts.
    return {{"schema_version", report_schema_version},
            {"host_name", ctx.host},
            {"port", ctx.port},
            {"zone_name", ctx.root.zone},
            {"release_version", server_release_version},
            {"api_version", server_api_version},
            {"boot_time", static_cast<int64_t>(ctx.boot_time)},
            {"catalog", {{"type", "sqlite"},
                         {"users", counts.users},
                         {"collections", counts.collections},
                         {"data_objects", counts.data_objects},
                         {"replicas", counts.replicas}}},
            {"resources", rescs}};
}

// Built once on first use and shared by both client-hint documents.
const json& hash_schemes() {
    static const json schemes = {"sha256", "sha512", "sha1", "md5", "adler32"};
    return schemes;
}

} // namespace

int serve_misc_server_info(const server_context& ctx, session&, const void*, const bytesBuf_t*, api_reply& reply) {
    miscSvrInfo_t out{};
    out.serverType = catalog_server_type;
    // The boot time is narrowed to the unsigned int the structure holds.
    out.serverBootTime = static_cast<unsigned int>(ctx.boot_time);
    // Each string is truncated to its fixed field and always terminated.
    std::snprintf(out.relVersion, sizeof(out.relVersion), "%s", server_release_version);
    std::snprintf(out.apiVersion, sizeof(out.apiVersion), "%s", server_api_version);
    std::snprintf(out.grixZone, sizeof(out.grixZone), "%s", ctx.root.zone.c_str());
    return reply.set_output(&out);
}

int serve_server_report(const server_context& ctx, session&, const void*, const bytesBuf_t*, api_reply& reply) {
    int status = 0;
    const json server = server_document(ctx, reply, status);
    return status < 0 ? status : reply_json(server, reply);
}

int serve_zone_report(const server_context& ctx, session&, const void*, const bytesBuf_t*, api_reply& reply) {
    int status = 0;
    const json server = server_document(ctx, reply, status);
    if (status < 0) {
        return status;
    }
    // One zone with one catalog server and no further servers.
    const json zone = {{"zone_name", ctx.root.zone}, {"icat_server", server}, {"servers", json::array()}};
    return reply_json({{"schema_version", report_schema_version}, {"zones", json::array({zone})}}, reply);
}

// Everything except the zone name is fixed. The api_number of the "hello" plug-in matches the API
// number that plug-in serves.
int serve_client_hints(const server_context& ctx, session&, const void*, const bytesBuf_t*, api_reply& reply) {
    const json hints = {{"schema_version", report_schema_version},
                        {"zone_name", ctx.root.zone},
                        {"hash_schemes", hash_schemes()},
                        {"default_hash_scheme", "sha256"},
                        {"match_hash_policy", "compatible"},
                        {"plugins",
                         json::array({{{"name", "native"}, {"type", "auth"}},
                                      {{"name", "tcp"}, {"type", "network"}},
                                      {{"name", "hello"}, {"type", "api"}, {"api_number", 1300}}})},
                        {"rules", json::array()},
                        {"specific_queries", json::array()}};
    return reply_json(hints, reply);
}

// The answer does not depend on the server context, so its argument is unused.
int serve_ies_client_hints(const server_context&, session&, const void*, const bytesBuf_t*, api_reply& reply) {
    const json hints = {{"schema_version", report_schema_version},
                        {"hash_scheme", "sha256"},
                        {"hash_schemes", hash_schemes()},
                        {"plugins", json::array({{{"name", "sqlite"}, {"type", "database"}}})},
                        {"specific_queries", json::array()}};
    return reply_json(hints, reply);
}

} // namespace tevrad
