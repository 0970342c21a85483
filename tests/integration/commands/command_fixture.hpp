// The user commands against tevrad: running them, and local trees to move.
#ifndef TEVRA_TESTS_COMMANDS_COMMAND_FIXTURE_HPP
#define TEVRA_TESTS_COMMANDS_COMMAND_FIXTURE_HPP

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include <stdlib.h>
#include <unistd.h>

#include <tevra/api_table.hpp>
#include <tevra/client_api.h>
#include <tevra/connection.h>
#include <tevra/grix_env.h>

#include "server_fixture.hpp"

namespace tevra_test {

// What a local tree holds: relative path -> "dir" or the file's bytes.
using tree_contents = std::map<std::string, std::string>;

inline tree_contents read_tree(const std::string& top)
{
    namespace fs = std::filesystem;
    tree_contents contents;
    for (auto it = fs::recursive_directory_iterator(top); it != fs::recursive_directory_iterator(); ++it) {
        const std::string relative = fs::relative(it->path(), top).string();
        if (it->is_directory()) {
            contents[relative] = "dir";
        }
        else {
            std::ifstream in(it->path(), std::ios::binary);
            std::ostringstream bytes;
            bytes << in.rdbuf();
            contents[relative] = "file:" + bytes.str();
        }
    }
    return contents;
}

// Writes the files and directories of a tree below top ("name/" makes a
// directory).
inline void write_tree(const std::string& top, const std::map<std::string, std::string>& entries)
{
    namespace fs = std::filesystem;
    fs::create_directories(top);
    for (const auto& [name, bytes] : entries) {
        const fs::path path = fs::path(top) / name;
        if (!name.empty() && name.back() == '/') {
            fs::create_directories(path);
            continue;
        }
        fs::create_directories(path.parent_path());
        std::ofstream(path, std::ios::binary) << bytes;
    }
}

class command_fixture : public server_fixture {
  protected:
    void SetUp() override
    {
        server_fixture::SetUp();
        work_ = root() + "/../work";
        std::filesystem::create_directories(work_);
        // The working collection of earlier tests stays behind in the shared
        // session file.
        std::filesystem::remove(std::string(std::getenv("TEVRA_ENVIRONMENT_FILE")) + ".cwd");
    }

    // Runs build/bin/program in the work directory with extra environment
    // settings ("NAME=value").
    run_result run(const std::string& program, const std::vector<std::string>& args,
                   const std::vector<std::string>& settings = {}, int timeout_s = 120)
    {
        std::vector<std::string> argv = {"/usr/bin/env", "-C", work_};
        argv.insert(argv.end(), settings.begin(), settings.end());
        argv.push_back(build_dir() + "/bin/" + program);
        argv.insert(argv.end(), args.begin(), args.end());
        return run_program(argv, {}, timeout_s);
    }

    // Restarts tevrad on the same root, with the fault switch when given.
    void restart_with_fault(const std::string& fault)
    {
        stop_server();
        if (fault.empty()) {
            ::unsetenv("TEVRAD_FAULT");
        }
        else {
            ::setenv("TEVRAD_FAULT", fault.c_str(), 1);
        }
        ASSERT_TRUE(start_server());
        ::unsetenv("TEVRAD_FAULT");
    }

    std::string home_collection() const { return "/" + zone() + "/home/admin"; }

    // The file that holds an object's replica in its vault: the last word of
    // "vls -L"; empty when the object cannot be listed.
    std::string stored_file(const std::string& object)
    {
        const run_result listing = run("vls", {"-L", object});
        std::string text = listing.out;
        while (!text.empty() && text.back() == '\n') {
            text.pop_back();
        }
        const size_t space = text.find_last_of(" \n");
        return listing.exit_code == 0 && space != std::string::npos ? text.substr(space + 1) : std::string();
    }
    const std::string& work() const { return work_; }

  private:
    std::string work_;
};

// The command fixture with a logged-in connection of the library's own.
class connected_fixture : public command_fixture {
  protected:
    void SetUp() override
    {
        command_fixture::SetUp();
        ASSERT_EQ(0, getGrixEnv(&env_));
        rErrMsg_t error{};
        conn_ = rcConnect(env_.grixHost, env_.grixPort, env_.grixUserName, env_.grixZone, 0, &error);
        ASSERT_NE(nullptr, conn_) << error.msg;
        init_client_api_table();
        ASSERT_EQ(0, clientLogin(conn_, nullptr, nullptr));
    }
    void TearDown() override
    {
        if (conn_) {
            rcDisconnect(conn_);
        }
        command_fixture::TearDown();
    }

    grixEnv env_{};
    rcComm_t* conn_ = nullptr;
};

} // namespace tevra_test

#endif
