// getGrixEnv: the flat environment record from the environment properties,
// with environment variables named after the keywords taking precedence.
#include <tevra/grix_env.h>

#include <cerrno>
#include <climits>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <string>

#include <tevra/configuration_keywords.hpp>
#include <tevra/default_paths.hpp>
#include <tevra/environment_properties.hpp>
#include <tevra/error_codes.h>
#include <tevra/exception.hpp>
#include <tevra/log.h>

namespace tevra {
namespace {

// The kind chooses how store writes a value: text is copied with its terminator, number is parsed
// as a decimal int.
enum class field_kind { text, number };

// One setting of the record: its keyword, where it lies and its default.
struct env_field {
    // getGrixEnvAuthFileName finds its field by comparing this pointer with the constant's
    // address, not by comparing text.
    const std::string* keyword;
    field_kind kind;
    // For text fields size is the whole member, terminator included, so the longest value is size
    // - 1 bytes.
    std::size_t offset;
    std::size_t size;
    // Only the default matching kind is read: default_text for text fields, default_number for
    // number fields.
    const char* default_text;
    int default_number;
    // The two file paths record what the properties loaded; a variable does
    // not stand in for them.
    bool variable_overrides;
};

// Each macro fills one entry. FILE_FIELD gives an empty default and turns variable override off,
// and NUMBER_FIELD records sizeof(int) as the size.
#define TEXT_FIELD(kw, member, def) {&kw, field_kind::text, offsetof(grixEnv, member), sizeof(grixEnv::member), def, 0, true}
#define NUMBER_FIELD(kw, member, def) {&kw, field_kind::number, offsetof(grixEnv, member), sizeof(int), nullptr, def, true}
#define FILE_FIELD(kw, member) {&kw, field_kind::text, offsetof(grixEnv, member), sizeof(grixEnv::member), "", 0, false}

// fill_environment walks this table in order, so when two fields fail, the earlier one's code is
// returned. For example, bad port and bad xmsg port values give the port's error.
const env_field env_fields[] = {
    TEXT_FIELD(CFG_TEVRA_USER_NAME_KW, grixUserName, ""),
    TEXT_FIELD(CFG_TEVRA_HOST_KW, grixHost, ""),
    NUMBER_FIELD(CFG_TEVRA_PORT_KW, grixPort, 1247),
    TEXT_FIELD(CFG_TEVRA_XMSG_HOST_KW, xmsgHost, ""),
    NUMBER_FIELD(CFG_TEVRA_XMSG_PORT_KW, xmsgPort, 0),
    TEXT_FIELD(CFG_TEVRA_HOME_KW, grixHome, ""),
    TEXT_FIELD(CFG_TEVRA_CWD_KW, grixCwd, ""),
    TEXT_FIELD(CFG_TEVRA_AUTHENTICATION_SCHEME_KW, grixAuthScheme, "native"),
    TEXT_FIELD(CFG_TEVRA_DEFAULT_RESOURCE_KW, grixDefResource, ""),
    TEXT_FIELD(CFG_TEVRA_ZONE_KW, grixZone, ""),
    NUMBER_FIELD(CFG_TEVRA_LOG_LEVEL_KW, grixLogLevel, 0),
    TEXT_FIELD(CFG_TEVRA_AUTHENTICATION_FILE_KW, grixAuthFile, ""),
    TEXT_FIELD(CFG_TEVRA_DEBUG_KW, grixDebug, ""),
    TEXT_FIELD(CFG_TEVRA_CLIENT_SERVER_POLICY_KW, grixClientServerPolicy, "CS_NEG_REFUSE"),
    TEXT_FIELD(CFG_TEVRA_CLIENT_SERVER_NEGOTIATION_KW, grixClientServerNegotiation, "request_server_negotiation"),
    NUMBER_FIELD(CFG_TEVRA_ENCRYPTION_KEY_SIZE_KW, grixEncryptionKeySize, 32),
    NUMBER_FIELD(CFG_TEVRA_ENCRYPTION_SALT_SIZE_KW, grixEncryptionSaltSize, 8),
    NUMBER_FIELD(CFG_TEVRA_ENCRYPTION_NUM_HASH_ROUNDS_KW, grixEncryptionNumHashRounds, 16),
    TEXT_FIELD(CFG_TEVRA_ENCRYPTION_ALGORITHM_KW, grixEncryptionAlgorithm, "AES-256-CBC"),
    TEXT_FIELD(CFG_TEVRA_DEFAULT_HASH_SCHEME_KW, grixDefaultHashScheme, "sha256"),
    TEXT_FIELD(CFG_TEVRA_MATCH_HASH_POLICY_KW, grixMatchHashPolicy, "compatible"),
    FILE_FIELD(CFG_TEVRA_ENVIRONMENT_FILE_KW, grixEnvFile),
    FILE_FIELD(CFG_TEVRA_SESSION_ENVIRONMENT_FILE_KW, grixSessionEnvFile),
    NUMBER_FIELD(CFG_TEVRA_MAX_SIZE_FOR_SINGLE_BUFFER, grixMaxSizeForSingleBuffer, 32),
    NUMBER_FIELD(CFG_TEVRA_DEF_NUMBER_TRANSFER_THREADS, grixDefaultNumberTransferThreads, 4),
    NUMBER_FIELD(CFG_TEVRA_MAX_NUMBER_TRANSFER_THREADS, grixMaximumNumberTransferThreads, 64),
    NUMBER_FIELD(CFG_TEVRA_TRANS_BUFFER_SIZE_FOR_PARA_TRANS, grixTransBufferSizeForParaTrans, 4),
    NUMBER_FIELD(CFG_TEVRA_CONNECTION_POOL_REFRESH_TIME, grixConnectionPoolRefreshTime, 300),
    TEXT_FIELD(CFG_TEVRA_SSL_CA_CERTIFICATE_PATH, grixSSLCACertificatePath, ""),
    TEXT_FIELD(CFG_TEVRA_SSL_CA_CERTIFICATE_FILE, grixSSLCACertificateFile, ""),
    TEXT_FIELD(CFG_TEVRA_SSL_VERIFY_SERVER, grixSSLVerifyServer, "hostname"),
    TEXT_FIELD(CFG_TEVRA_SSL_CERTIFICATE_CHAIN_FILE, grixSSLCertificateChainFile, ""),
    TEXT_FIELD(CFG_TEVRA_SSL_CERTIFICATE_KEY_FILE, grixSSLCertificateKeyFile, ""),
    TEXT_FIELD(CFG_TEVRA_SSL_DH_PARAMS_FILE, grixSSLDHParamsFile, ""),
    NUMBER_FIELD(CFG_TEVRA_SERVER_CONTROL_PLANE_PORT, grixServerControlPlanePort, 0),
    TEXT_FIELD(CFG_TEVRA_SERVER_CONTROL_PLANE_KEY, grixServerControlPlaneKey, ""),
    NUMBER_FIELD(CFG_TEVRA_SERVER_CONTROL_PLANE_ENCRYPTION_NUM_HASH_ROUNDS_KW,
                 grixServerControlPlaneEncryptionNumHashRounds, 0),
    TEXT_FIELD(CFG_TEVRA_SERVER_CONTROL_PLANE_ENCRYPTION_ALGORITHM_KW, grixServerControlPlaneEncryptionAlgorithm, ""),
    TEXT_FIELD(CFG_TEVRA_GSI_SERVER_DN_KW, grixGsiServerDn, ""),
    TEXT_FIELD(CFG_TEVRA_PLUGINS_HOME_KW, grixPluginsHome, ""),
};

#undef TEXT_FIELD
#undef NUMBER_FIELD
#undef FILE_FIELD

// Only a whole decimal string within int range is accepted: "12" gives 12, "12x" fails the end
// check, "" fails, and "3000000000" fails the range check. strtoll also accepts leading blanks and
// a sign.
bool parse_int(const std::string& text, int& out) {
    if (text.empty()) {
        return false;
    }
    // strtoll sets errno only on overflow, so errno must be cleared first or an old value would
    // reject a good number.
    errno = 0;
    char* end = nullptr;
    const long long value = std::strtoll(text.c_str(), &end, 10);
    if (errno != 0 || *end != '\0' || value < INT_MIN || value > INT_MAX) {
        return false;
    }
    out = static_cast<int>(value);
    return true;
}

// The setting's value as text, from a non-empty variable or the properties.
// Returns false when neither gives one; a value of an unusable JSON type
// sets status.
bool lookup(const configuration_parser& props, const env_field& field, std::string& value, int& status) {
    // A set, non-empty variable wins over the file; an empty variable counts as unset.
    if (field.variable_overrides) {
        const std::string name = to_env(*field.keyword);
        const char* variable = std::getenv(name.c_str());
        if (variable != nullptr && *variable != '\0') {
            value = variable;
            return true;
        }
    }
    if (!props.has_entry(*field.keyword)) {
        return false;
    }
    const configuration_parser::value_type& stored = props.at(*field.keyword);
    // Strings are used as they are and integers as their decimal text, so store parses both alike:
    // 1247 in the file gives "1247". A null counts as absent, so the default applies.
    if (stored.is_string()) {
        value = stored.get<std::string>();
    } else if (stored.is_number_integer()) {
        value = stored.dump();
    } else if (stored.is_null()) {
        return false;
    } else {
        grixLog(LOG_ERROR, "getGrixEnv: setting [%s] has an unusable type", field.keyword->c_str());
        status = SYS_INVALID_INPUT_PARAM;
        return false;
    }
    return true;
}

// Returns 0 or a negative code. When the value fails, the member keeps the zero left by
// fill_environment's memset; the default is not stored in its place.
int store(grixEnv& env, const env_field& field, const std::string& value) {
    char* base = reinterpret_cast<char*>(&env) + field.offset;
    if (field.kind == field_kind::number) {
        int number = 0;
        if (!parse_int(value, number)) {
            grixLog(LOG_ERROR, "getGrixEnv: setting [%s] is not a whole number", field.keyword->c_str());
            return SYS_INVALID_INPUT_PARAM;
        }
        std::memcpy(base, &number, sizeof number);
        return 0;
    }
    // In a 64-byte member a 63-byte value fits with its terminator, while a 64-byte value is
    // rejected with USER_STRLEN_TOOLONG.
    if (value.size() >= field.size) {
        grixLog(LOG_ERROR, "getGrixEnv: setting [%s] is longer than %zu bytes", field.keyword->c_str(),
                field.size - 1);
        return USER_STRLEN_TOOLONG;
    }
    std::memcpy(base, value.c_str(), value.size() + 1);
    return 0;
}

void store_default(grixEnv& env, const env_field& field) {
    char* base = reinterpret_cast<char*>(&env) + field.offset;
    if (field.kind == field_kind::number) {
        std::memcpy(base, &field.default_number, sizeof field.default_number);
    } else {
        // strncpy copies at most size - 1 bytes. The last byte stays zero from fill_environment's
        // memset, so the text is always terminated.
        std::strncpy(base, field.default_text, field.size - 1);
    }
}

// Text that does not fit with its terminator is dropped and dest is left as it was.
void copy_text(char* dest, std::size_t size, const std::string& text) {
    if (text.size() < size) {
        std::memcpy(dest, text.c_str(), text.size() + 1);
    }
}

// Defaults that depend on other settings or on the installation.
void derive_defaults(grixEnv& env) {
    // The home is only derived when both zone and user are known: zone "zone1" and user "user1"
    // give "/zone1/home/user1".
    if (env.grixHome[0] == '\0' && env.grixZone[0] != '\0' && env.grixUserName[0] != '\0') {
        copy_text(env.grixHome, sizeof env.grixHome,
                  std::string("/") + env.grixZone + "/home/" + env.grixUserName);
    }
    if (env.grixCwd[0] == '\0') {
        // The current collection falls back to the home, which may itself be empty.
        std::memcpy(env.grixCwd, env.grixHome, sizeof env.grixCwd);
    }
    if (env.grixPluginsHome[0] == '\0') {
        try {
            std::string dir = get_tevra_default_plugin_directory().string();
            // The derived plugins home always ends with a single '/'.
            if (!dir.empty() && dir.back() != '/') {
                dir += '/';
            }
            copy_text(env.grixPluginsHome, sizeof env.grixPluginsHome, dir);
        } catch (const tevra::exception& e) {
            tevra::log(e);
        }
    }
}

// The loaded properties, or null when the environment file could not even be
// tested for (the filesystem error is logged).
const configuration_parser* loaded_properties() {
    // The first call to instance() constructs the store, and exceptions from that construction are
    // caught here. A function-local static whose construction threw is constructed again on the
    // next call.
    try {
        return &environment_properties::instance().map();
    } catch (const std::exception& e) {
        grixLog(LOG_ERROR, "getGrixEnv: cannot read the environment properties: %s", e.what());
        return nullptr;
    }
}

// Zeroes the record and refuses to fill it when the environment file exists but could not be
// loaded. Otherwise it fills every field from a variable, the file or the default, then derives
// the dependent defaults. Returns 0 or the first negative status, and fields after a failure are
// still filled.
int fill_environment(grixEnv* env, bool verbose) {
    if (env == nullptr) {
        return USER__NULL_INPUT_ERR;
    }
    try {
        // An empty store stands in when the properties cannot be loaded, so variables and defaults
        // still apply.
        static const configuration_parser no_properties;
        const configuration_parser* loaded = loaded_properties();
        const configuration_parser& props = loaded ? *loaded : no_properties;
        if (verbose && !props.has_entry(CFG_TEVRA_ENVIRONMENT_FILE_KW)) {
            grixLog(LOG_DEBUG, "getGrixEnv: no environment file loaded; using environment variables and defaults");
        }

        // The zeroed record is what store_default and copy_text rely on for terminators and for
        // fields they leave alone.
        std::memset(env, 0, sizeof *env);
        if (loaded) {
            const environment_properties& properties = environment_properties::instance();
            if (const std::string broken = properties.broken_file(); !broken.empty()) {
                // Defaults in place of a file the user wrote would connect
                // somewhere else, or nowhere, for a reason nobody sees.
                copy_text(env->grixEnvFile, sizeof env->grixEnvFile, broken);
                // A negative recorded code is passed on, and anything else becomes
                // SYS_INVALID_INPUT_PARAM, so the caller always sees a failure. Only grixEnvFile
                // is filled.
                return properties.broken_code() < 0 ? properties.broken_code() : SYS_INVALID_INPUT_PARAM;
            }
        }
        int status = 0;
        for (const env_field& field : env_fields) {
            std::string value;
            int lookup_status = 0;
            if (lookup(props, field, value, lookup_status)) {
                const int stored = store(*env, field, value);
                // Only the first failure is kept, and later fields are still filled.
                if (stored < 0 && status == 0) {
                    status = stored;
                }
            } else {
                if (lookup_status < 0 && status == 0) {
                    status = lookup_status;
                }
                store_default(*env, field);
            }
        }
        derive_defaults(*env);

        // The log service reads TEVRA_LOG_LEVEL itself; a level from the file
        // applies only when that variable leaves it open.
        const std::string level_variable = to_env(CFG_TEVRA_LOG_LEVEL_KW);
        const char* level_text = std::getenv(level_variable.c_str());
        // The level is applied only when the variable is unset or empty, the level is positive and
        // the file holds the setting, so the value came from the file.
        if ((level_text == nullptr || *level_text == '\0') && env->grixLogLevel > 0 &&
            props.has_entry(CFG_TEVRA_LOG_LEVEL_KW)) {
            setGrixLogLevel(env->grixLogLevel);
        }
        return status;
    } catch (const std::exception& e) {
        grixLog(LOG_ERROR, "getGrixEnv: %s", e.what());
        return SYS_INVALID_INPUT_PARAM;
    }
}

} // namespace
} // namespace tevra

// getGrixEnv and _getGrixEnv differ only in the debug line about a missing environment file.
extern "C" int getGrixEnv(grixEnv* env) { return tevra::fill_environment(env, true); }

extern "C" int _getGrixEnv(grixEnv* env) { return tevra::fill_environment(env, false); }

// Returns the authentication file path from the variable or the file. Null is returned when the
// setting is unset, empty, too long for MAX_NAME_LEN, of an unusable type, or when an exception
// occurs; no default is used.
extern "C" char* getGrixEnvAuthFileName(void) {
    // One buffer per thread: the text stays put until the caller's next call
    // on the same thread.
    thread_local char auth_file[MAX_NAME_LEN];
    try {
        const tevra::configuration_parser* loaded = tevra::loaded_properties();
        static const tevra::configuration_parser no_properties;
        for (const tevra::env_field& field : tevra::env_fields) {
            // The field is matched by the address of its keyword constant.
            if (field.keyword != &tevra::CFG_TEVRA_AUTHENTICATION_FILE_KW) {
                continue;
            }
            std::string value;
            int status = 0;
            // The lookup status is not checked: an unusable JSON type gives null, just as an
            // absent setting does.
            if (!tevra::lookup(loaded ? *loaded : no_properties, field, value, status) || value.empty() ||
                value.size() >= sizeof auth_file) {
                return nullptr;
            }
            std::memcpy(auth_file, value.c_str(), value.size() + 1);
            return auth_file;
        }
    } catch (const std::exception& e) {
        grixLog(LOG_ERROR, "getGrixEnvAuthFileName: %s", e.what());
    }
    return nullptr;
}
