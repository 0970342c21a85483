// Byte buffers: release of the storage, and of the record.
#include <tevra/bytes_buf.h>

#include <cstdlib>

extern "C" int clearBBuf(bytesBuf_t* bbuf) {
    if (bbuf == nullptr) {
        return 0;
    }
    std::free(bbuf->buf);
    bbuf->buf = nullptr;
    bbuf->len = 0;
    return 0;
}

extern "C" int freeBBuf(bytesBuf_t* bbuf) {
    if (bbuf == nullptr) {
        return 0;
    }
    std::free(bbuf->buf);
    std::free(bbuf);
    return 0;
}
