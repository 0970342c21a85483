// Test helpers: environment variables and temporary directories that are
// restored or removed when the test ends.
#ifndef TEVRA_TESTS_UNIT_CONFIG_SCOPED_ENV_HPP
#define TEVRA_TESTS_UNIT_CONFIG_SCOPED_ENV_HPP

#include <cstdlib>
#include <fstream>
#include <map>
#include <optional>
#include <string>

#include <boost/filesystem.hpp>

namespace tevra_test {

// Sets, clears or unsets variables; every variable touched gets its old
// value (or absence) back on destruction.
class scoped_env {
  public:
    scoped_env() = default;
    scoped_env(const scoped_env&) = delete;
    scoped_env& operator=(const scoped_env&) = delete;
    // Puts back every touched variable as it was at its first touch, setting it again or unsetting
    // it when it had been absent.
    ~scoped_env() {
        for (const auto& [name, old] : saved_) {
            if (old) {
                ::setenv(name.c_str(), old->c_str(), 1);
            } else {
                ::unsetenv(name.c_str());
            }
        }
    }

    void set(const std::string& name, const std::string& value) {
        remember(name);
        ::setenv(name.c_str(), value.c_str(), 1);
    }
    void unset(const std::string& name) {
        remember(name);
        ::unsetenv(name.c_str());
    }

  private:
    // Only the first touch is recorded, so setting a variable twice still restores the value from
    // before the test. The optional tells an unset variable apart from one set to "".
    void remember(const std::string& name) {
        if (saved_.count(name) == 0) {
            const char* old = std::getenv(name.c_str());
            saved_[name] = old ? std::optional<std::string>(old) : std::nullopt;
        }
    }

    std::map<std::string, std::optional<std::string>> saved_;
};

class temp_dir {
  public:
    // Each '%' in the pattern becomes a random hex digit, giving a fresh directory under the
    // system temporary directory.
    temp_dir() : path_(boost::filesystem::temp_directory_path() / boost::filesystem::unique_path("tevra-config-%%%%%%%%")) {
        boost::filesystem::create_directories(path_);
    }
    temp_dir(const temp_dir&) = delete;
    temp_dir& operator=(const temp_dir&) = delete;
    ~temp_dir() {
        // Uses the error_code overload, so the destructor does not throw if removal fails.
        boost::system::error_code ec;
        boost::filesystem::remove_all(path_, ec);
    }

    const boost::filesystem::path& path() const { return path_; }

    // Writes the content byte for byte and returns the full path. Parent directories are not
    // created, so callers make them first.
    std::string write(const std::string& name, const std::string& content) const {
        const boost::filesystem::path file = path_ / name;
        // The temporary stream is flushed and closed at the end of this statement, so the file is
        // complete before anything reads it.
        std::ofstream(file.string(), std::ios::binary) << content;
        return file.string();
    }

  private:
    boost::filesystem::path path_;
};

} // namespace tevra_test

#endif
