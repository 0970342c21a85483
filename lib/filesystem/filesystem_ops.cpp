// Questions about single logical paths over a client connection.
#include <tevra/collection_iterator.hpp>

#include <cstdlib>
#include <cstring>

#include <tevra/client_api.h>
#include <tevra/collection_reader.h>
#include <tevra/condition_keywords.h>
#include <tevra/error_codes.h>
#include <tevra/exception.hpp>
#include <tevra/key_value.h>
#include <tevra/pack.h>

namespace tevra::experimental::filesystem::client {

namespace {

// Answers questions about one logical path over a client connection by stat'ing it: status maps
// the reply to not found, data object or collection with its size, and treats the catalog's
// "absent" codes as not found rather than throwing. exists, is_collection and is_data_object each
// make one status call. is_empty adds a listing for collections, and remove picks unlink or
// collection removal by the type status reports, with a force keyword when trash is skipped. Any
// other failure throws with its status code.
bool is_absence(int status)
{
    return status == USER_FILE_DOES_NOT_EXIST || status == OBJ_PATH_DOES_NOT_EXIST ||
           status == CAT_UNKNOWN_COLLECTION || status == CAT_UNKNOWN_FILE;
}

void copy_object_path(char* dest, const path& p)
{
    // The path must fit MAX_NAME_LEN with its terminator; the message quotes only its first 64
    // characters.
    if (p.string().size() >= MAX_NAME_LEN) {
        TEVRA_THROW(USER_PATH_EXCEEDS_MAX, "path too long: " + p.string().substr(0, 64) + "...");
    }
    std::strcpy(dest, p.c_str());
}

} // namespace

object_status status(RcComm& conn, const path& p)
{
    dataObjInp_t inp{};
    copy_object_path(inp.objPath, p);
    grixObjStat_t* stat = nullptr;
    const int code = rcObjStat(&conn, &inp, &stat);
    object_status result;
    if (code < 0) {
        // The reply is freed on the failure path too, whether or not it was filled.
        freePackedStruct(stat, "GrixObjStat_PI", nullptr);
        if (is_absence(code)) {
            result.type = object_type::not_found;
            return result;
        }
        TEVRA_THROW(code, "cannot look up " + p.string());
    }
    // An object type other than data object or collection also counts as not found.
    result.type = !stat                            ? object_type::not_found
                  : stat->objType == OBJ_DATA       ? object_type::data_object
                  : stat->objType == OBJ_COLLECTION ? object_type::collection
                                                    : object_type::not_found;
    result.size = stat ? stat->objSize : 0;
    freePackedStruct(stat, "GrixObjStat_PI", nullptr);
    return result;
}

bool exists(RcComm& conn, const path& p) { return status(conn, p).type != object_type::not_found; }

bool is_collection(RcComm& conn, const path& p) { return status(conn, p).type == object_type::collection; }

bool is_data_object(RcComm& conn, const path& p) { return status(conn, p).type == object_type::data_object; }

bool is_empty(RcComm& conn, const path& p)
{
    const object_status s = status(conn, p);
    switch (s.type) {
    case object_type::collection:
        // A collection is empty when its listing iterator equals the end iterator at once.
        return collection_iterator(conn, p) == collection_iterator();
    case object_type::data_object:
        return s.size == 0;
    default:
        // A missing path throws here, unlike exists, which returns false.
        TEVRA_THROW(OBJ_PATH_DOES_NOT_EXIST, "no such path: " + p.string());
    }
}

bool remove(RcComm& conn, const path& p, remove_options options)
{
    const object_status s = status(conn, p);
    const bool no_trash = (static_cast<unsigned>(options) & static_cast<unsigned>(remove_options::no_trash)) != 0;
    int code = 0;
    if (s.type == object_type::data_object) {
        dataObjInp_t inp{};
        copy_object_path(inp.objPath, p);
        // Skipping the trash is asked for with the force keyword and an empty value.
        if (no_trash) {
            addKeyVal(&inp.condInput, FORCE_FLAG_KW, "");
        }
        code = rcDataObjUnlink(&conn, &inp);
        clearKeyVal(&inp.condInput);
    }
    else if (s.type == object_type::collection) {
        collInp_t inp{};
        copy_object_path(inp.collName, p);
        if (no_trash) {
            addKeyVal(&inp.condInput, FORCE_FLAG_KW, "");
        }
        code = rcRmColl(&conn, &inp, 0);
        clearKeyVal(&inp.condInput);
    }
    else {
        return false;
    }
    if (code < 0) {
        // A path that vanished between the stat and the removal gives false, not an exception.
        if (is_absence(code)) {
            return false;
        }
        TEVRA_THROW(code, "cannot remove " + p.string());
    }
    return true;
}

} // namespace tevra::experimental::filesystem::client
