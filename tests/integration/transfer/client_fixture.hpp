// A running tevrad, a logged-in client connection of the library and a
// local work directory: what the put and get tests against tevrad share.
#ifndef TEVRA_TEST_TRANSFER_CLIENT_FIXTURE_HPP
#define TEVRA_TEST_TRANSFER_CLIENT_FIXTURE_HPP

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <tevra/api_table.hpp>
#include <tevra/checksum.h>
#include <tevra/client_api.h>
#include <tevra/connection.h>
#include <tevra/key_value.h>

#include "server_fixture.hpp"

namespace tevra_test {

// 1048576, typed int64_t so that products such as 160 * MiB stay in 64 bits.
constexpr int64_t MiB = 1 << 20;

// Writes size pseudo-random bytes in 1 MiB pieces.
inline void write_random_file(const std::string& path, int64_t size, uint64_t seed)
{
    // A fixed seed gives the same bytes on every run; tests use different seeds for different
    // files.
    std::mt19937_64 gen(seed);
    // 131072 words of eight bytes make up one MiB, refilled on each pass.
    std::vector<uint64_t> piece(MiB / 8);
    FILE* out = std::fopen(path.c_str(), "wb");
    ASSERT_NE(nullptr, out);
    for (int64_t left = size; left > 0;) {
        for (uint64_t& word : piece) {
            word = gen();
        }
        // The last piece is cut short: 64 MiB + 1 writes 64 full pieces and then 1 byte. A size of
        // 0 skips the loop and leaves an empty file.
        const size_t n = static_cast<size_t>(std::min<int64_t>(left, MiB));
        ASSERT_EQ(n, std::fwrite(piece.data(), 1, n, out));
        left -= static_cast<int64_t>(n);
    }
    std::fclose(out);
}

inline std::string sha256_of(const std::string& path)
{
    // The zeroed buffer means a failed checksum call returns an empty string.
    char out[NAME_LEN] = {};
    EXPECT_EQ(0, chksumLocFile(path.c_str(), out, "sha256")) << path;
    return out;
}

// A DataObjInp that frees its keywords.
struct object_request {
    dataObjInp_t inp{};
    explicit object_request(const std::string& path, int threads = 0)
    {
        // snprintf cuts an overlong path to fit and always ends it with a terminator.
        std::snprintf(inp.objPath, sizeof inp.objPath, "%s", path.c_str());
        inp.numThreads = threads;
    }
    // The keywords that with() adds belong to this object and are freed here.
    ~object_request() { clearKeyVal(&inp.condInput); }
    // Returns *this so calls can be chained; flag keywords use the empty default value.
    object_request& with(const char* key, const char* value = "")
    {
        addKeyVal(&inp.condInput, key, value);
        return *this;
    }
};

class client_fixture : public server_fixture {
  protected:
    void SetUp() override
    {
        server_fixture::SetUp(); // starts tevrad
        init_client_api_table();
        // The work directory is a sibling of the server root, for example root-client, so scans
        // below root() never see client files.
        work_ = root() + "-client";
        std::filesystem::create_directories(work_);
    }

    void TearDown() override
    {
        // The connection is closed before the server stops, and the test variables are unset so
        // the next test starts tevrad with defaults.
        disconnect();
        for (const char* v : {"TEVRAD_FAULT", "TEVRAD_TEST_PORTAL_SECRET", "TEVRAD_PORTAL_THREADS"}) {
            ::unsetenv(v);
        }
        std::error_code ignored;
        std::filesystem::remove_all(work_, ignored);
        server_fixture::TearDown();
    }

    // The fixture started tevrad; a test-only variable needs a new start.
    bool restart_server_with(const char* variable, const std::string& value)
    {
        // The variable is set between stop and start, so only the new process sees it.
        stop_server();
        ::setenv(variable, value.c_str(), 1);
        return start_server();
    }

    bool connect()
    {
        rErrMsg_t err{};
        conn_ = rcConnect(host().c_str(), port(), "admin", zone().c_str(), 0, &err);
        if (!conn_) {
            ADD_FAILURE() << "rcConnect: " << err.status;
            return false;
        }
        // A failed login leaves conn_ set; TearDown still closes it.
        if (clientLogin(conn_, nullptr, nullptr) != 0) {
            ADD_FAILURE() << "login failed";
            return false;
        }
        return true;
    }

    void disconnect()
    {
        if (conn_) {
            rcDisconnect(conn_);
            conn_ = nullptr;
        }
    }

    std::string object(const std::string& name) const { return "/" + zone() + "/home/admin/" + name; }
    std::string local(const std::string& name) const { return work_ + "/" + name; }

    rcComm_t* conn_ = nullptr;
    std::string work_;
};

} // namespace tevra_test

#endif
