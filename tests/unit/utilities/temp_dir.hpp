// A temporary directory for a test, removed with everything in it.
#ifndef TEVRA_TESTS_UTILITIES_TEMP_DIR_HPP
#define TEVRA_TESTS_UTILITIES_TEMP_DIR_HPP

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace tevra_test {

// A directory created in the constructor and removed along with its contents in the destructor;
// path() is empty if creation failed.
class temp_dir {
  public:
    temp_dir()
    {
        const char* tmp = std::getenv("TMPDIR");
        // TMPDIR is used only when it is set and not empty; otherwise /tmp is used.
        std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/tevra-unit-XXXXXX";
        // mkdtemp rewrites the XXXXXX in place, so it needs a writable buffer that ends in a
        // terminator.
        std::vector<char> buf(pattern.begin(), pattern.end());
        buf.push_back('\0');
        if (::mkdtemp(buf.data())) {
            path_ = buf.data();
        }
    }
    ~temp_dir()
    {
        // The error code keeps remove_all from throwing in the destructor.
        std::error_code ec;
        std::filesystem::remove_all(path_, ec);
    }
    // Copying is not allowed, so only one object removes the directory.
    temp_dir(const temp_dir&) = delete;
    temp_dir& operator=(const temp_dir&) = delete;

    const std::string& path() const { return path_; }
    // Writes a file below the directory (parents made) and returns its path.
    std::string write(const std::string& relative, const std::string& content) const
    {
        const std::filesystem::path file = std::filesystem::path(path_) / relative;
        std::filesystem::create_directories(file.parent_path());
        std::ofstream(file, std::ios::binary) << content;
        return file.string();
    }
    // Creates the directory and any missing parents, and returns its full path.
    std::string mkdir(const std::string& relative) const
    {
        const std::filesystem::path dir = std::filesystem::path(path_) / relative;
        std::filesystem::create_directories(dir);
        return dir.string();
    }

  private:
    std::string path_;
};

} // namespace tevra_test

#endif
