// Catalog queries of the listing commands: access lists, inheritance, zone
// type, the zone a query is about, and a resource's hierarchy.
#include <tevra/collection_reader.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include <tevra/client_api.h>
#include <tevra/condition_keywords.h>
#include <tevra/error_codes.h>
#include <tevra/key_value.h>
#include <tevra/log.h>
#include <tevra/pack.h>
#include <tevra/query_columns.h>

#include "filesystem/query_condition.hpp"

namespace {

// Builds and runs single catalog queries for the listing commands: access lists of a data object
// or a collection, a collection's inheritance flag, a zone's type, and a resource hierarchy from a
// leaf id. Most queries go through run, which packs the selected columns, the conditions and an
// optional zone hint into one general query of at most MAX_GEN_QUERY_ROWS rows and always clears
// the packed input afterwards. The caller owns the reply in *out, except in getZoneType, which
// frees its own reply and copies the type out. getZoneHintForGenQuery takes no connection and only
// reads a query already built, to find which zone it is about. get_resc_hier_from_leaf_id uses the
// callback held in a query handle instead of the connection directly.
struct condition {
    int column;
    std::string text;
};

// One query of at most a page of rows: the selected columns, the conditions
// and the zone hint; the reply goes to *out.
int run(rcComm_t* conn, std::initializer_list<int> selects, std::initializer_list<condition> conditions,
        const char* zoneHint, genQueryOut_t** out)
{
    genQueryInp_t inp{};
    int status = 0;
    for (const int column : selects) {
        // Once one add fails, later adds are skipped and the first failure is kept, so the query
        // is never sent half built.
        status = status < 0 ? status : addInxIval(&inp.selectInp, column, 1);
    }
    for (const condition& c : conditions) {
        status = status < 0 ? status : addInxVal(&inp.sqlCondInp, c.column, c.text.c_str());
    }
    // An empty hint adds no zone keyword, just as a null one does.
    if (status == 0 && zoneHint && *zoneHint) {
        status = addKeyVal(&inp.condInput, ZONE_KW, zoneHint);
    }
    inp.maxRows = MAX_GEN_QUERY_ROWS;
    if (status == 0) {
        status = rcGenQuery(conn, &inp, out);
    }
    // Clears the packed input whether or not the query ran, so neither a failed add nor a failed
    // query leaves it allocated.
    clearGenQueryInp(&inp);
    return status;
}

// The access-type namespace that access queries are restricted to.
const std::string access_type = "='access_type'";

} // namespace

extern "C" {

int queryDataObjAcl(rcComm_t* conn, const char* dataId, const char* zoneHint, genQueryOut_t** out)
{
    if (!conn || !dataId || !out) {
        return USER__NULL_INPUT_ERR;
    }
    return run(conn, {COL_USER_NAME, COL_USER_ZONE, COL_DATA_ACCESS_NAME},
               {{COL_DATA_ACCESS_DATA_ID, tevra::query::equals(dataId)}, {COL_DATA_TOKEN_NAMESPACE, access_type}},
               zoneHint, out);
}

int queryCollAcl(rcComm_t* conn, const char* collection, const char* zoneHint, genQueryOut_t** out)
{
    if (!conn || !collection || !out) {
        return USER__NULL_INPUT_ERR;
    }
    *out = nullptr;
    return run(conn, {COL_COLL_ACCESS_USER_NAME, COL_COLL_ACCESS_USER_ZONE, COL_COLL_ACCESS_NAME},
               {{COL_COLL_TOKEN_NAMESPACE, access_type}, {COL_COLL_NAME, tevra::query::equals(collection)}},
               zoneHint, out);
}

int queryCollInheritance(rcComm_t* conn, const char* collection, genQueryOut_t** out)
{
    if (!conn || !collection || !out) {
        return USER__NULL_INPUT_ERR;
    }
    *out = nullptr;
    return run(conn, {COL_COLL_INHERITANCE}, {{COL_COLL_NAME, tevra::query::equals(collection)}}, nullptr, out);
}

int queryCollAclSpecific(rcComm_t* conn, const char* collection, const char* zoneHint, genQueryOut_t** out)
{
    if (!conn || !collection || !out) {
        return USER__NULL_INPUT_ERR;
    }
    *out = nullptr;
    specificQueryInp_t inp{};
    // A named specific query on the server, with the collection as its only argument.
    inp.sql = const_cast<char*>("ShowCollAcls");
    inp.args[0] = const_cast<char*>(collection);
    inp.maxRows = MAX_GEN_QUERY_ROWS;
    if (zoneHint && *zoneHint) {
        addKeyVal(&inp.condInput, ZONE_KW, zoneHint);
    }
    const int status = rcSpecificQuery(conn, &inp, out);
    // Only the keyword list was allocated here; sql and args point at a literal and at the
    // caller's string.
    clearKeyVal(&inp.condInput);
    return status;
}

int getZoneType(rcComm_t* conn, const char* zoneHint, const char* zoneName, char* zoneType)
{
    if (!conn || !zoneName || !zoneType) {
        return USER__NULL_INPUT_ERR;
    }
    genQueryOut_t* out = nullptr;
    int status = run(conn, {COL_ZONE_NAME, COL_ZONE_TYPE}, {{COL_ZONE_NAME, tevra::query::equals(zoneName)}},
                     zoneHint, &out);
    if (status >= 0) {
        sqlResult_t* type = getSqlResultByInx(out, COL_ZONE_TYPE);
        // A reply with no rows, or an empty type, counts as no match; the reply is still freed
        // below.
        if (!type || !type->value || type->len <= 0 || out->rowCnt < 1) {
            grixLog(LOG_NOTICE, "getZoneInfo: getSqlResultByInx for COL_ZONE_TYPE failed");
            status = UNMATCHED_KEY_OR_INDEX;
        }
        else {
            const size_t n = strnlen(type->value, static_cast<size_t>(type->len));
            // zoneType must hold MAX_NAME_LEN bytes: a type of MAX_NAME_LEN bytes or more is cut
            // to MAX_NAME_LEN - 1 and terminated.
            const size_t kept = n < MAX_NAME_LEN ? n : MAX_NAME_LEN - 1;
            std::memcpy(zoneType, type->value, kept);
            zoneType[kept] = '\0';
        }
    }
    freeGenQueryOut(&out);
    return status;
}

const char* getZoneHintForGenQuery(genQueryInp_t* genQueryInp)
{
    if (!genQueryInp) {
        return nullptr;
    }
    // An explicit zone keyword wins over anything found in the conditions.
    if (const char* zone = getValByKey(&genQueryInp->condInput, ZONE_KW)) {
        return zone;
    }
    const inxValPair_t& conditions = genQueryInp->sqlCondInp;
    for (int i = 0; i < conditions.len; ++i) {
        const int column = conditions.inx[i];
        const char* text = conditions.value[i];
        // Only collection, parent-collection and zone-name conditions name a zone; the catch-all
        // "<>'/'" names none, so it is skipped.
        if ((column != COL_COLL_NAME && column != COL_COLL_PARENT_NAME && column != COL_ZONE_NAME) || !text ||
            std::strcmp(text, "<>'/'") == 0) {
            continue;
        }
        const char* slash = std::strchr(text, '/');
        // Returns the condition text from its first slash on, or the whole text when it has no
        // slash, taken from the first matching condition.
        return slash ? slash : text;
    }
    return nullptr;
}

int get_resc_hier_from_leaf_id(queryHandle_t* queryHandle, grixLong_t rescId, char* hierOut)
{
    if (!queryHandle) {
        grixLog(LOG_ERROR, "null query_handle ptr");
        return SYS_INTERNAL_NULL_INPUT_ERR;
    }
    if (!hierOut) {
        grixLog(LOG_ERROR, "null resc_hier ptr");
        return SYS_INTERNAL_NULL_INPUT_ERR;
    }
    if (rescId <= 0) {
        grixLog(LOG_ERROR, "resc_id is invalid");
        return SYS_INVALID_INPUT_PARAM;
    }
    if (!queryHandle->getHierFromLeafId) {
        return SYS_INTERNAL_NULL_INPUT_ERR;
    }
    get_hier_inp_t inp{};
    inp.resc_id_ = rescId;
    get_hier_out_t* out = nullptr;
    int status = queryHandle->getHierFromLeafId(queryHandle->conn, &inp, &out);
    if (status >= 0) {
        if (!out) {
            status = SYS_INTERNAL_NULL_INPUT_ERR;
        }
        else {
            // The reply's text is terminated at its last byte before MAX_NAME_LEN bytes are
            // copied, so hierOut must hold MAX_NAME_LEN bytes.
            out->hier_[sizeof out->hier_ - 1] = '\0';
            std::memcpy(hierOut, out->hier_, MAX_NAME_LEN);
        }
    }
    // The reply is freed on every path; free does nothing when it stayed null.
    std::free(out);
    return status;
}

} // extern "C"
