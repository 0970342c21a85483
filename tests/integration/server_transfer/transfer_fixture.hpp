// A running tevrad with logged-in raw sessions and request builders for
// data-object calls.
#ifndef TEVRA_TEST_TRANSFER_FIXTURE_HPP
#define TEVRA_TEST_TRANSFER_FIXTURE_HPP

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <initializer_list>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include <tevra/condition_keywords.h>
#include <tevra/api_structs.h>
#include <tevra/error_codes.h>
#include <tevra/hasher.hpp>

#include "object_client.hpp"
#include "server_fixture.hpp"
#include "wire_client.hpp"

namespace tevra_test {

// A DataObjInp that frees its keywords.
struct object_request {
    // Value-initialised, so every field the constructor leaves alone, such as openFlags and
    // condInput, starts at zero; helpers set openFlags afterwards when they need it.
    dataObjInp_t inp{};
    object_request(const std::string& path, int64_t size = 0,
                   std::initializer_list<std::pair<const char*, const char*>> keywords = {}) {
        // snprintf cuts a path longer than objPath to fit and always ends it with a NUL, so an
        // overlong path is sent shortened rather than written past the field.
        std::snprintf(inp.objPath, sizeof(inp.objPath), "%s", path.c_str());
        inp.dataSize = size;
        // Keywords are added in list order; put_included appends DATA_INCLUDED_KW after any the
        // caller gave.
        for (const auto& [k, v] : keywords) {
            addKeyVal(&inp.condInput, k, v);
        }
    }
    ~object_request() { clearKeyVal(&inp.condInput); }
    // Copying is deleted so that only one object ever runs clearKeyVal on this condInput in its
    // destructor.
    object_request(const object_request&) = delete;
    object_request& operator=(const object_request&) = delete;
};

// The files in the vaults of the server rooted at root.
inline size_t vault_files(const std::string& root) {
    size_t n = 0;
    // Only regular files count, at any depth below root/vaults; the iterator throws if that
    // directory is missing, which fails the calling test.
    for (const auto& e : std::filesystem::recursive_directory_iterator(root + "/vaults")) {
        n += e.is_regular_file() ? 1 : 0;
    }
    return n;
}

inline std::string sha256_text(const std::string& bytes) {
    tevra::Hasher hasher;
    std::string out;
    // The hasher is set to sha256 before any update; its digest text is what the tests compare
    // with checksums the server registers when no hash scheme is set.
    tevra::getHasher("sha256", hasher);
    hasher.update(bytes);
    hasher.digest(out);
    return out;
}

class transfer_test : public server_fixture {
  protected:
    void TearDown() override {
        // Tests set these variables with setenv before restart_server; clearing them here keeps
        // them from reaching a server started by a later test.
        for (const char* v : {"TEVRAD_FAULT", "TEVRAD_PORTAL_THREADS", "TEVRAD_TEST_PORTAL_SECRET"}) {
            ::unsetenv(v);
        }
        server_fixture::TearDown();
    }

    // Restarts tevrad on the same root so that it reads the environment
    // set since.
    bool restart_server() {
        stop_server();
        return start_server();
    }

    std::unique_ptr<wire_client> login(const std::string& user = "admin", const std::string& password = {}) {
        auto client = std::make_unique<wire_client>(connect_to_server());
        // EXPECT rather than ASSERT: a failed start-up or login still returns the client, and the
        // test's later calls then fail with their own statuses.
        EXPECT_EQ(client->start_up(XML_PROT, user, zone()), 0);
        // An empty password selects the admin password, so an empty password can't be sent through
        // this helper.
        EXPECT_EQ(client->login(user, password.empty() ? admin_password() : password), 0);
        return client;
    }

    // For a zone z, home_of("alice") gives /z/home/alice.
    std::string home_of(const std::string& user = "admin") const { return "/" + zone() + "/home/" + user; }

    // 606 with the bytes in the request.
    int put_included(wire_client& c, const std::string& path, const std::string& bytes,
                     std::initializer_list<std::pair<const char*, const char*>> extra = {}, wire_reply* out = nullptr) {
        // The announced size is always bytes.size(); a request whose size disagrees with its bytes
        // has to be built by hand.
        object_request r(path, static_cast<int64_t>(bytes.size()), extra);
        addKeyVal(&r.inp.condInput, DATA_INCLUDED_KW, "");
        wire_reply reply;
        // bytes go as the request's stream beside the packed DataObjInp.
        const int status = c.call(606, &r.inp, "DataObjInp_PI", "PortalOprOut_PI", reply, GrixPackTable, bytes);
        if (out != nullptr) {
            *out = reply;
        }
        return status;
    }

    // 608 of a small object: its bytes, or the failure status as text.
    int get_included(wire_client& c, const std::string& path, std::string& bytes, std::string* checksum = nullptr) {
        object_request r(path);
        wire_reply reply;
        const int status = c.call(608, &r.inp, "DataObjInp_PI", "PortalOprOut_PI", reply);
        // bytes is replaced even when the call fails; checksum is only written when the reply
        // carries a portalOprOut_t.
        bytes = reply.stream;
        if (checksum != nullptr && reply.as<portalOprOut_t>() != nullptr) {
            *checksum = reply.as<portalOprOut_t>()->chksum;
        }
        return status;
    }

    int stat(wire_client& c, const std::string& path, grixObjStat_t* out = nullptr) {
        object_request r(path);
        wire_reply reply;
        const int status = c.call(633, &r.inp, "DataObjInp_PI", "GrixObjStat_PI", reply);
        if (out != nullptr && reply.as<grixObjStat_t>() != nullptr) {
            *out = *reply.as<grixObjStat_t>();
            // The copy keeps no pointer taken from the local reply, which is gone once this
            // returns.
            out->specColl = nullptr;
        }
        return status;
    }

    // 602 with forceFlag and open_flags (1: write-only): the descriptor or
    // the failure.
    int open_object(wire_client& c, const std::string& path, int open_flags) {
        // FORCE_FLAG_KW is always sent, whatever open_flags asks for; the status, a descriptor of
        // 3 or more on success, is returned unchanged.
        object_request r(path, 0, {{FORCE_FLAG_KW, ""}});
        r.inp.openFlags = open_flags;
        wire_reply reply;
        return c.call(602, &r.inp, "DataObjInp_PI", nullptr, reply);
    }

    // 674 from the start; the new offset or the failure.
    int64_t seek_object(wire_client& c, int descriptor, int64_t offset) {
        openedDataObjInp_t in{};
        in.l1descInx = descriptor;
        in.offset = offset;
        in.whence = SEEK_SET;
        wire_reply reply;
        const int status = c.call(674, &in, "OpenedDataObjInp_PI", "fileLseekOut_PI", reply);
        // A negative status, or a reply without fileLseekOut_t, is returned as is; otherwise the
        // offset the server reports, which is 64-bit and may exceed an int.
        return status < 0 || reply.as<fileLseekOut_t>() == nullptr ? status : reply.as<fileLseekOut_t>()->offset;
    }

    // 676 calls of at most 4 MiB sending bytes[from, to) at the current
    // offset; 0 or the first failure.
    int write_object(wire_client& c, int descriptor, const std::string& bytes, int64_t from, int64_t to) {
        constexpr int64_t piece = 4 * 1024 * 1024;
        // Example: from 8 MiB to 33 MiB + 5 makes seven calls, six of 4 MiB and a last of 1 MiB +
        // 5; from equal to to makes none and returns 0.
        for (int64_t at = from; at < to; at += piece) {
            openedDataObjInp_t in{};
            in.l1descInx = descriptor;
            in.len = static_cast<int>(std::min(piece, to - at));
            wire_reply reply;
            // The view points into bytes without copying, so bytes must hold at least to bytes.
            const std::string_view part(bytes.data() + at, static_cast<size_t>(in.len));
            const int status = c.call(676, &in, "OpenedDataObjInp_PI", nullptr, reply, GrixPackTable, part);
            // A positive count short of len becomes SYS_COPY_LEN_ERR, so the caller sees a failure
            // rather than a partial success, and the loop stops at the first such call.
            if (status != in.len) {
                return status < 0 ? status : SYS_COPY_LEN_ERR;
            }
        }
        return 0;
    }

    // 673.
    int close_object(wire_client& c, int descriptor, wire_reply* out = nullptr) {
        openedDataObjInp_t in{};
        in.l1descInx = descriptor;
        wire_reply reply;
        const int status = c.call(673, &in, "OpenedDataObjInp_PI", nullptr, reply);
        if (out != nullptr) {
            *out = reply;
        }
        return status;
    }

    // 626 with value.
    int complete(wire_client& c, int value, wire_reply* out = nullptr) {
        wire_reply reply;
        // value is packed as INT_PI; callers pass either the portal's descriptor or a negative
        // number to report that the client's transfer failed.
        const int status = c.call(626, &value, "INT_PI", nullptr, reply);
        if (out != nullptr) {
            *out = reply;
        }
        return status;
    }
};

} // namespace tevra_test

#endif
