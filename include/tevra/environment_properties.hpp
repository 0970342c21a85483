// environment_properties: the process-wide store of the client's settings.
//
// On first use it loads the user's JSON environment file and, on top of it,
// the session file of the calling shell, and records where both were found
// under "tevra_environment_file" and "tevra_session_environment_file", or an
// environment file that is there but cannot be loaded under
// "tevra_environment_file_unusable" with the code of the failure under
// "tevra_environment_file_failure".
#ifndef TEVRA_ENVIRONMENT_PROPERTIES_HPP
#define TEVRA_ENVIRONMENT_PROPERTIES_HPP

#include <string>

#include <tevra/configuration_parser.hpp>
#include <tevra/error.hpp>
#include <tevra/export.h>

namespace tevra {

// Computes the environment file and the session file paths. The variable
// to_env("tevra_environment_file"), when set and not empty, names the file
// and the session file is that path + ".cwd"; otherwise the file is $HOME
// (or the installation's home directory when HOME is unset) +
// "/.tevra/tevra_environment.json" and the session file is that path + "." +
// the parent process id. On failure both out-parameters are unchanged.
TEVRA_EXPORT error get_json_environment_file(std::string& env_file, std::string& session_file);

// The environment file named by to_env("tevra_environment_file") when that
// is set, not empty and another file than the default one ($HOME +
// "/.tevra/tevra_environment.json"); else empty. Such a file belongs to an
// account of its own, which keeps its password file beside it.
TEVRA_EXPORT std::string named_json_environment_file();

class TEVRA_EXPORT environment_properties {
  public:
    // The one instance; the first call constructs it and runs capture().
    static environment_properties& instance();

    environment_properties(const environment_properties&) = delete;
    environment_properties& operator=(const environment_properties&) = delete;

    // Loads the environment file and the session file on top of the current
    // entries. Problems are logged, never thrown as tevra::exception.
    void capture();
    // Loads one JSON file into the store; throws tevra::exception on failure.
    void capture_json(const std::string& file);
    void remove(const std::string& key);

    // The environment file when it is there but could not be loaded (not a
    // JSON object, unreadable), and the code of the failure; an empty name
    // and 0 when it loaded or there is none. capture() records them in the
    // store, beside where the files were found.
    std::string broken_file() const;
    int broken_code() const;

    // The settings, for typed reads and set<T>.
    configuration_parser& map() { return config_props_; }
    const configuration_parser& map() const { return config_props_; }

    template <typename T>
    configuration_parser::value_type& set(const std::string& key, const T& value) {
        return config_props_.set<T>(key, value);
    }
    template <typename T>
    T get(const std::string& key) const {
        return config_props_.get<T>(key);
    }

  private:
    environment_properties();
    ~environment_properties() = default;

    configuration_parser config_props_;
};

} // namespace tevra

#endif
