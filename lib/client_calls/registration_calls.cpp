// Registration calls. A DataObjInfo record may be one of a list linked
// through next; the packing engine would follow the link and send the whole
// list, so each call detaches the record for the request and relinks it after.
#include <tevra/client_api.h>
#include <tevra/pack.h>

namespace {

// Detaches info from its list for as long as it lives.
class detached_record {
  public:
    explicit detached_record(dataObjInfo_t* info) : info_(info)
    {
        if (info_) {
            next_ = info_->next;
            info_->next = nullptr;
        }
    }
    ~detached_record()
    {
        if (info_) {
            info_->next = next_;
        }
    }
    detached_record(const detached_record&) = delete;
    detached_record& operator=(const detached_record&) = delete;

  private:
    dataObjInfo_t* info_;
    dataObjInfo_t* next_ = nullptr;
};

} // namespace

extern "C" {

int rcRegDataObj(rcComm_t* conn, dataObjInfo_t* dataObjInfo, dataObjInfo_t** outDataObjInfo)
{
    int status = 0;
    {
        detached_record detached(dataObjInfo);
        status = procApiRequest(conn, rcRegDataObj_AN, dataObjInfo, nullptr, reinterpret_cast<void**>(outDataObjInfo),
                                nullptr);
    }
    if (status >= 0 && outDataObjInfo && *outDataObjInfo && (*outDataObjInfo)->next) {
        freePackedStruct((*outDataObjInfo)->next, "DataObjInfo_PI", GrixPackTable);
        (*outDataObjInfo)->next = nullptr;
    }
    return status;
}

int rcRegReplica(rcComm_t* conn, regReplica_t* regReplicaInp)
{
    detached_record src(regReplicaInp ? regReplicaInp->srcDataObjInfo : nullptr);
    detached_record dest(regReplicaInp ? regReplicaInp->destDataObjInfo : nullptr);
    return procApiRequest(conn, rcRegReplica_AN, regReplicaInp, nullptr, nullptr, nullptr);
}

int rcModDataObjMeta(rcComm_t* conn, modDataObjMeta_t* modDataObjMetaInp)
{
    detached_record detached(modDataObjMetaInp ? modDataObjMetaInp->dataObjInfo : nullptr);
    return procApiRequest(conn, rcModDataObjMeta_AN, modDataObjMetaInp, nullptr, nullptr, nullptr);
}

} // extern "C"
