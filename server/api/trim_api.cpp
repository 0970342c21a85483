// Trim (632): removes surplus replicas of a data object, or unregisters them
// (operation type 26: the catalog forgets them, the stored files stay).
//
// Keywords: "copies" (good replicas to keep, default 2), "replNum" or
// "rescName" (which replicas may go), "age" (only replicas unchanged for that
// many minutes), "dryrun" (count only), "tevraAdmin". Stale replicas go
// first; an object always keeps at least one replica. The reply is the
// number of replicas removed (or that would be).
#include <cstdlib>
#include <ctime>

#include <tevra/api_structs.h>
#include <tevra/client_api.h>
#include <tevra/condition_keywords.h>
#include <tevra/error_codes.h>

#include "api/api_handlers.hpp"
#include "objects/object_access.hpp"
#include "objects/object_table.hpp"
#include "objects/removal.hpp"

namespace tevrad {

namespace {

// A decimal keyword value in [low, high]; absent gives fallback, malformed -1.
long long keyword_number(const keyValPair_t& keywords, const char* key, long long low, long long high,
                         long long fallback) {
    if (!has_keyword(keywords, key)) {
        return fallback;
    }
    const std::string text = keyword_value(keywords, key);
    char* end = nullptr;
    const long long value = std::strtoll(text.c_str(), &end, 10);
    return text.empty() || *end != '\0' || value < low || value > high ? -1 : value;
}

} // namespace

int serve_data_obj_trim(const server_context& ctx, session& s, const void* input, const bytesBuf_t*,
                        api_reply& reply) {
    const auto* in = static_cast<const dataObjInp_t*>(input);
    catalog::object_row row;
    int status = requested_own_object(ctx, s, in, "trim", row, reply);
    if (status < 0) {
        return status;
    }
    const std::string& path = row.path;
    const keyValPair_t& kw = in->condInput;
    const bool copies_given = has_keyword(kw, COPIES_KW);
    const long long copies = keyword_number(kw, COPIES_KW, 1, 1000000, 2);
    const long long repl_num = keyword_number(kw, REPL_NUM_KW, 0, 1000000, -2);
    const long long age = keyword_number(kw, AGE_KW, 0, 100LL * 365 * 24 * 60, 0);
    if (copies < 0 || repl_num == -1 || age < 0) {
        return refuse(reply, SYS_INVALID_INPUT_PARAM, "copies, replNum and age take whole numbers");
    }
    const std::string resource = keyword_value(kw, RESC_NAME_KW);
    if (repl_num >= 0 && !resource.empty()) {
        return refuse(reply, USER_INPUT_OPTION_ERR, "a replica number and a resource cannot be given together");
    }
    resource_record known;
    if (!resource.empty() && ctx.cat->find_resource(resource, known) < 0) {
        return refuse(reply, SYS_INVALID_RESC_INPUT, "no resource " + resource.substr(0, NAME_LEN));
    }
    if (repl_num >= 0 && numbered_replica(row, static_cast<int>(repl_num)) == nullptr) {
        return refuse(reply, SYS_INVALID_INPUT_PARAM, path + " has no replica " + std::to_string(repl_num));
    }

    const int64_t newest_allowed = static_cast<int64_t>(std::time(nullptr)) - age * 60;
    auto candidate = [&](const catalog::replica_row& r) {
        return (repl_num < 0 || r.repl_num == repl_num) && (resource.empty() || r.resource == resource) &&
               (age == 0 || r.modify_time <= newest_allowed) && r.status != catalog::replica_intermediate &&
               !replica_claimed(row.id, r.repl_num);
    };
    long long good = 0;
    for (const auto& r : row.replicas) {
        good += r.status == catalog::replica_good ? 1 : 0;
    }
    std::vector<int> doomed;
    size_t left = row.replicas.size();
    for (const int wanted : {catalog::replica_stale, catalog::replica_good}) {
        // The last replicas first: the first ones are the oldest copies.
        for (auto it = row.replicas.rbegin(); it != row.replicas.rend() && left > 1; ++it) {
            if (it->status != wanted || !candidate(*it)) {
                continue;
            }
            if (wanted == catalog::replica_good) {
                if (good <= copies) {
                    if (repl_num >= 0 && copies_given) {
                        return refuse(reply, SYS_NOT_ALLOWED,
                                      "replica " + std::to_string(repl_num) + " of " + path + " is one of the " +
                                          std::to_string(copies) + " copies to keep");
                    }
                    break;
                }
                --good;
            }
            doomed.push_back(it->repl_num);
            --left;
        }
    }
    if (has_keyword(kw, DRYRUN_KW)) {
        return static_cast<int>(doomed.size());
    }
    const bool unregister = in->oprType == UNREG_OPR;
    for (const int n : doomed) {
        if ((status = ctx.cat->remove_replica(row.id, n)) < 0) {
            return refuse(reply, status, "cannot trim replica " + std::to_string(n) + " of " + path);
        }
        if (!unregister) {
            remove_object_files(ctx, row, n);
        }
    }
    return static_cast<int>(doomed.size());
}

} // namespace tevrad
