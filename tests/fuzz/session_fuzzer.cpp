// Feeds a logged-in session of an in-process tevrad a sequence of requests
// built from the input (see session_fuzzer.hpp), in either packing
// protocol, over a socket pair, and drains its replies. The server runs on
// a root of its own made once per process, with portals turned off so that
// every transfer stays on the session's connection.
//
// Once the session has ended, the vaults must agree with the catalog:
// every good replica's file exists with the recorded size, and every
// temporary file belongs to a recorded partial upload (no write of the
// session is still running). A disagreement stops the run.
#include "session_fuzzer.hpp"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <dirent.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <sqlite3.h>

#include <tevra/log.h>
#include <tevra/msg_header.h>
#include <tevra/pack.h>

#include "api/api_handlers.hpp"
#include "catalog/catalog.hpp"
#include "catalog/root_dir.hpp"
#include "base/server_context.hpp"
#include "base/server_limits.hpp"
#include "base/server_log.hpp"
#include "session/session.hpp"
#include "session/transfer_settings.hpp"

namespace tevra::fuzz {

const std::vector<int>& session_apis() {
    // Login (703, 704) is left out: the session is logged in already, and a
    // failed response would only make later ones wait.
    // Later additions go at the end, so that the selectors of the kept
    // corpus keep their meaning.
    static const std::vector<int> apis = {601, 602, 606,   608,   615,   626,   629,   633,   673,  674,
                                          675, 676, 681,   700,   1300,  10204, 10205, 10215, 10216, 9999,
                                          645, 679, 686,   689,   694,   702,   723,   510,   627,   632,
                                          695, 696, 697};
    return apis;
}

std::string session_frame(int api, const std::string& structure, const std::string& stream) {
    const auto& apis = session_apis();
    const auto selector = static_cast<char>(std::find(apis.begin(), apis.end(), api) - apis.begin());
    std::string frame(1, selector);
    for (const std::string* part : {&structure, &stream}) {
        const size_t len = std::min<size_t>(part->size(), 0xffff);
        frame += static_cast<char>(len >> 8);
        frame += static_cast<char>(len & 0xff);
        frame.append(*part, 0, len);
    }
    return frame;
}

} // namespace tevra::fuzz

namespace {

struct fuzz_server {
    tevrad::catalog cat;
    tevrad::server_context ctx;
    std::string dir;
    sqlite3* reader = nullptr; // a read-only look at the catalog
    bool ready = false;

    ~fuzz_server() {
        sqlite3_close(reader);
        cat.close();
        std::error_code ignored;
        std::filesystem::remove_all(dir, ignored);
    }

    fuzz_server() {
        tevrad::set_log_enabled(false);
        setGrixLogLevel(0);
        // tmpfs when there is one: the server syncs what it writes.
        const char* base = access("/dev/shm", W_OK) == 0 ? "/dev/shm" : std::getenv("TMPDIR");
        std::string pattern = std::string(base != nullptr ? base : "/tmp") + "/tevra-session-fuzz-XXXXXX";
        if (mkdtemp(pattern.data()) == nullptr) {
            return;
        }
        dir = pattern;
        ::setenv("TEVRAD_PORTAL_THREADS", "0", 1);
        ::setenv("TEVRAD_ADMIN_PASSWORD", "fuzz-admin-password", 1);
        if (!tevrad::configure_transfer_settings(nullptr).empty() || !tevrad::configure_server_limits().empty()) {
            return;
        }
        tevrad::root_settings settings;
        settings.root = pattern + "/root";
        settings.admin_user = "admin";
        settings.host = "127.0.0.1";
        std::string message;
        tevrad::password_key key;
        if (tevrad::open_root(settings, cat, ctx.root, message) < 0 ||
            !tevrad::make_password_key("alice-password", key) ||
            cat.add_user("alice", tevrad::user_type::ordinary, key) < 0) {
            std::fprintf(stderr, "session fuzzer: cannot make a root: %s\n", message.c_str());
            return;
        }
        ctx.cat = &cat;
        ctx.host = "127.0.0.1";
        tevrad::register_api_handlers();
        ready = sqlite3_open_v2((ctx.root.root + "/catalog.db").c_str(), &reader, SQLITE_OPEN_READONLY, nullptr) ==
                SQLITE_OK;
    }
};

// The vault files (relative to their vault) of every vault.
std::vector<std::pair<std::string, std::string>> vault_files(const std::string& root) {
    std::vector<std::pair<std::string, std::string>> found;
    std::error_code ec;
    for (const auto& file : std::filesystem::recursive_directory_iterator(root + "/vaults", ec)) {
        if (file.is_regular_file()) {
            const auto& path = file.path();
            found.emplace_back(path.parent_path().parent_path().string(),
                               path.parent_path().filename().string() + "/" + path.filename().string());
        }
    }
    return found;
}

void check_vaults(fuzz_server& fs) {
    std::vector<std::pair<std::string, std::string>> referenced;
    if (fs.cat.referenced_files(referenced) < 0) {
        __builtin_trap();
    }
    const std::set<std::pair<std::string, std::string>> known(referenced.begin(), referenced.end());
    for (const auto& file : vault_files(fs.ctx.root.root)) {
        if (file.second.find(".part-") != std::string::npos && known.count(file) == 0) {
            std::fprintf(stderr, "session fuzzer: %s/%s belongs to nothing\n", file.first.c_str(),
                         file.second.c_str());
            __builtin_trap();
        }
    }
    sqlite3_stmt* st = nullptr;
    sqlite3_prepare_v2(fs.reader,
                       "SELECT s.vault_path, r.phys_path, r.data_size FROM replicas r"
                       " JOIN resources s ON r.resc_id = s.resc_id WHERE r.repl_status = 1",
                       -1, &st, nullptr);
    while (st != nullptr && sqlite3_step(st) == SQLITE_ROW) {
        const std::string path = std::string(reinterpret_cast<const char*>(sqlite3_column_text(st, 0))) + "/" +
                                 reinterpret_cast<const char*>(sqlite3_column_text(st, 1));
        struct stat info {};
        if (::stat(path.c_str(), &info) != 0 || info.st_size != sqlite3_column_int64(st, 2)) {
            std::fprintf(stderr, "session fuzzer: good replica %s is not as recorded\n", path.c_str());
            __builtin_trap();
        }
    }
    sqlite3_finalize(st);
}

fuzz_server& server() {
    static fuzz_server s;
    return s;
}

// The wire form of the requests the frames describe; stops at the first
// incomplete frame.
std::string requests_of(const uint8_t* data, size_t size) {
    const auto& apis = tevra::fuzz::session_apis();
    std::string out;
    size_t at = 0;
    auto take_part = [&](std::string& part) {
        if (size - at < 2) {
            return false;
        }
        const size_t len = std::min<size_t>((size_t{data[at]} << 8) | data[at + 1], size - at - 2);
        part.assign(reinterpret_cast<const char*>(data + at + 2), len);
        at += 2 + len;
        return true;
    };
    while (at < size) {
        const int api = apis[data[at++] % apis.size()];
        std::string structure;
        std::string stream;
        if (!take_part(structure) || !take_part(stream)) {
            break;
        }
        msgHeader_t header{};
        std::snprintf(header.type, sizeof(header.type), "%s", GRIX_API_REQ_T);
        header.msgLen = static_cast<int>(structure.size());
        header.bsLen = static_cast<int>(stream.size());
        header.intInfo = api;
        bytesBuf_t* packed = nullptr;
        if (pack_struct(&header, &packed, "MsgHeader_PI", GrixPackTable, 0, XML_PROT, nullptr) < 0) {
            break;
        }
        const uint32_t len = static_cast<uint32_t>(packed->len);
        const char prefix[4] = {static_cast<char>(len >> 24), static_cast<char>(len >> 16),
                                static_cast<char>(len >> 8), static_cast<char>(len)};
        out.append(prefix, 4);
        out.append(static_cast<const char*>(packed->buf), static_cast<size_t>(packed->len));
        freeBBuf(packed);
        out += structure;
        out += stream;
    }
    return out;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz_server& fs = server();
    if (!fs.ready || size < 1) {
        return 0;
    }
    const TevraProtocol protocol = (data[0] & tevra::fuzz::session_xml) != 0 ? XML_PROT : NATIVE_PROT;
    const bool ordinary = (data[0] & tevra::fuzz::session_ordinary_user) != 0;
    const std::string wire = requests_of(data + 1, size - 1);

    int pair[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) {
        return 0;
    }
    std::thread writer([&] {
        for (size_t done = 0; done < wire.size();) {
            const ssize_t n = ::send(pair[0], wire.data() + done, wire.size() - done, MSG_NOSIGNAL);
            if (n <= 0) {
                break;
            }
            done += static_cast<size_t>(n);
        }
        ::shutdown(pair[0], SHUT_WR);
    });
    std::thread reader([&] {
        char buf[64 * 1024];
        while (::recv(pair[0], buf, sizeof(buf), 0) > 0) {
        }
    });
    {
        tevrad::session s;
        s.fd = pair[1];
        s.peer = "fuzz";
        s.address = "fuzz";
        s.protocol = protocol;
        s.client_version = "tevra-fuzz";
        s.proxy_user = s.client_user = ordinary ? "alice" : "admin";
        s.proxy_zone = s.client_zone = fs.ctx.root.zone;
        s.logged_in = true;
        s.user_name = s.proxy_user;
        s.priv_level = ordinary ? tevrad::priv_level_user : tevrad::priv_level_admin;
        tevrad::serve_requests(fs.ctx, s);
    } // ends the session's open objects
    ::shutdown(pair[1], SHUT_RDWR);
    writer.join();
    reader.join();
    ::close(pair[0]);
    ::close(pair[1]);
    check_vaults(fs);
    return 0;
}
