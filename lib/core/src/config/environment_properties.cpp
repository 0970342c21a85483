// The process-wide settings store and the search for its two files.
#include <tevra/environment_properties.hpp>

#include <unistd.h>

#include <cstdlib>

#include <boost/filesystem/operations.hpp>

#include <tevra/configuration_keywords.hpp>
#include <tevra/default_paths.hpp>
#include <tevra/exception.hpp>
#include <tevra/log.h>

namespace tevra {

namespace {

// Appended by text concatenation: its leading "/" is the separator.
const std::string TEVRA_JSON_ENV_FILE = "/.tevra/tevra_environment.json";

// Where an environment file that is there but cannot be loaded is recorded.
const std::string UNUSABLE_FILE_KEY = "tevra_environment_file_unusable";
const std::string FAILURE_KEY = "tevra_environment_file_failure";

} // namespace

std::string named_json_environment_file() {
    const char* named = std::getenv(to_env(CFG_TEVRA_ENVIRONMENT_FILE_KW).c_str());
    if (named == nullptr || *named == '\0') {
        return {};
    }
    const char* home = std::getenv("HOME");
    if (home == nullptr || *home == '\0') {
        return named;
    }
    // The same file under another spelling ("~/.tevra/../.tevra/...") is the
    // default one still.
    namespace fs = boost::filesystem;
    boost::system::error_code given_error;
    boost::system::error_code standard_error;
    const fs::path given = fs::weakly_canonical(fs::absolute(named), given_error);
    const fs::path standard = fs::weakly_canonical(std::string(home) + TEVRA_JSON_ENV_FILE, standard_error);
    if (!given_error && !standard_error && given == standard) {
        return {};
    }
    return named;
}

error get_json_environment_file(std::string& env_file, std::string& session_file) {
    const std::string parent_pid = std::to_string(getppid());

    std::string env_path;
    try {
        env_path = get_tevra_home_directory().string();
    } catch (const tevra::exception& e) {
        tevra::log(e);
        return TEVRA_ERROR(-1, "failed to get tevra home directory");
    }
    std::string session_path = env_path;

    const std::string override_name = to_env(CFG_TEVRA_ENVIRONMENT_FILE_KW);
    const char* override_value = std::getenv(override_name.c_str());
    if (override_value != nullptr && *override_value != '\0') {
        // Every process shares one session file beside a named file.
        env_path = override_value;
        session_path = env_path + ".cwd";
    } else {
        if (const char* home = std::getenv("HOME")) {
            env_path = home;
        }
        env_path += TEVRA_JSON_ENV_FILE;
        // One session file per shell: the parent of this process.
        session_path = env_path + "." + parent_pid;
    }

    env_file = env_path;
    session_file = session_path;
    return TEVRA_SUCCESS();
}

environment_properties& environment_properties::instance() {
    // Function-local static: constructed once, other first callers wait.
    static environment_properties properties;
    return properties;
}

environment_properties::environment_properties() { capture(); }

void environment_properties::capture() {
    config_props_.remove(UNUSABLE_FILE_KEY);
    config_props_.remove(FAILURE_KEY);
    std::string env_file;
    std::string session_file;
    error found = get_json_environment_file(env_file, session_file);
    if (!found.ok()) {
        tevra::log(TEVRA_PASS(found));
        return;
    }

    if (!boost::filesystem::exists(env_file)) {
        grixLog(LOG_ERROR, "environment_properties::capture: missing environment file. should be at [%s]",
                env_file.c_str());
        return;
    }

    if (const error loaded = config_props_.load(env_file); !loaded.ok()) {
        // Said by whoever reads the settings: a broken file is not a missing
        // one.
        tevra::log(loaded);
        config_props_.set<std::string>(UNUSABLE_FILE_KEY, env_file);
        config_props_.set<int>(FAILURE_KEY, static_cast<int>(loaded.code()));
        return;
    }
    try {
        config_props_.set<std::string>(CFG_TEVRA_ENVIRONMENT_FILE_KW, env_file);
        try {
            capture_json(session_file);
        } catch (const tevra::exception&) {
            // A shell without a session file is the normal case.
        }
        config_props_.set<std::string>(CFG_TEVRA_SESSION_ENVIRONMENT_FILE_KW, session_file);
    } catch (const tevra::exception& e) {
        tevra::log(e);
    }
}

void environment_properties::capture_json(const std::string& file) {
    error loaded = config_props_.load(file);
    if (!loaded.ok()) {
        TEVRA_THROW(loaded.code(), loaded.result());
    }
}

void environment_properties::remove(const std::string& key) { config_props_.remove(key); }

std::string environment_properties::broken_file() const {
    std::string file;
    return config_props_.get(UNUSABLE_FILE_KEY, file).ok() ? file : std::string();
}

int environment_properties::broken_code() const {
    int code = 0;
    return config_props_.get(FAILURE_KEY, code).ok() ? code : 0;
}

} // namespace tevra
