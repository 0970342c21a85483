// Every configuration keyword of the system, defined once: the keys of the
// client's JSON environment file, of the server-side configuration files, and
// the names of the plug-in types.
//
// The constants have dynamic initialisers: static initialisers of other units
// must not read them.
#ifndef TEVRA_CONFIGURATION_KEYWORDS_HPP
#define TEVRA_CONFIGURATION_KEYWORDS_HPP

#include <cstddef>
#include <string>

#include <tevra/export.h>

// TEVRA_CONFIGURATION_KEYWORD_LIST(X) expands X(NAME, "keyword") once per
// constant, in definition order.
#define TEVRA_CONFIGURATION_KEYWORD_LIST(X) \
    X(CFG_KERBEROS_NAME_KW, "kerberos_name") \
    X(CFG_KERBEROS_KEYTAB_KW, "kerberos_keytab") \
    X(CFG_PAM_PASSWORD_LENGTH_KW, "password_length") \
    X(CFG_PAM_NO_EXTEND_KW, "no_extend") \
    X(CFG_PAM_PASSWORD_MIN_TIME_KW, "password_min_time") \
    X(CFG_PAM_PASSWORD_MAX_TIME_KW, "password_max_time") \
    X(CFG_DB_HOST_KW, "db_host") \
    X(CFG_DB_PORT_KW, "db_port") \
    X(CFG_DB_NAME_KW, "db_name") \
    X(CFG_DB_ODBC_DRIVER_KW, "db_odbc_driver") \
    X(CFG_DB_USERNAME_KW, "db_username") \
    X(CFG_DB_PASSWORD_KW, "db_password") \
    X(CFG_DB_SSLMODE_KW, "db_sslmode") \
    X(CFG_DB_SSLROOTCERT_KW, "db_sslrootcert") \
    X(CFG_DB_SSLCERT_KW, "db_sslcert") \
    X(CFG_DB_SSLKEY_KW, "db_sslkey") \
    X(CFG_ZONE_NAME_KW, "zone_name") \
    X(CFG_ZONE_KEY_KW, "zone_key") \
    X(CFG_NEGOTIATION_KEY_KW, "negotiation_key") \
    X(CFG_RE_RULEBASE_SET_KW, "re_rulebase_set") \
    X(CFG_RE_NAMESPACE_SET_KW, "rule_engine_namespaces") \
    X(CFG_NAMESPACE_KW, "namespace") \
    X(CFG_RE_FUNCTION_NAME_MAPPING_SET_KW, "re_function_name_mapping_set") \
    X(CFG_RE_DATA_VARIABLE_MAPPING_SET_KW, "re_data_variable_mapping_set") \
    X(CFG_RE_PEP_REGEX_SET_KW, "regexes_for_supported_peps") \
    X(CFG_DEFAULT_DIR_MODE_KW, "default_dir_mode") \
    X(CFG_DEFAULT_FILE_MODE_KW, "default_file_mode") \
    X(CFG_DEFAULT_HASH_SCHEME_KW, "default_hash_scheme") \
    X(CFG_MATCH_HASH_POLICY_KW, "match_hash_policy") \
    X(CFG_FEDERATION_KW, "federation") \
    X(CFG_ENVIRONMENT_VARIABLES_KW, "environment_variables") \
    X(CFG_ADVANCED_SETTINGS_KW, "advanced_settings") \
    X(CFG_SERVER_PORT_RANGE_START_KW, "server_port_range_start") \
    X(CFG_SERVER_PORT_RANGE_END_KW, "server_port_range_end") \
    X(CFG_CLIENT_API_WHITELIST_POLICY_KW, "client_api_whitelist_policy") \
    X(CFG_MAX_SIZE_FOR_SINGLE_BUFFER, "maximum_size_for_single_buffer_in_megabytes") \
    X(CFG_DEF_NUMBER_TRANSFER_THREADS, "default_number_of_transfer_threads") \
    X(CFG_TRANS_CHUNK_SIZE_PARA_TRANS, "transfer_chunk_size_for_parallel_transfer_in_megabytes") \
    X(CFG_TRANS_BUFFER_SIZE_FOR_PARA_TRANS, "transfer_buffer_size_for_parallel_transfer_in_megabytes") \
    X(CFG_DEF_TEMP_PASSWORD_LIFETIME, "default_temporary_password_lifetime_in_seconds") \
    X(CFG_MAX_TEMP_PASSWORD_LIFETIME, "maximum_temporary_password_lifetime_in_seconds") \
    X(CFG_MAX_NUMBER_OF_CONCURRENT_RE_PROCS, "maximum_number_of_concurrent_rule_engine_server_processes") \
    X(DEFAULT_LOG_ROTATION_IN_DAYS, "default_log_rotation_in_days") \
    X(CFG_RE_CACHE_SALT_KW, "reCacheSalt") \
    X(CFG_RE_SERVER_SLEEP_TIME, "rule_engine_server_sleep_time_in_seconds") \
    X(CFG_RE_SERVER_EXEC_TIME, "rule_engine_server_execution_time_in_seconds") \
    X(CFG_DNS_CACHE_KW, "dns_cache") \
    X(CFG_HOSTNAME_CACHE_KW, "hostname_cache") \
    X(CFG_SHARED_MEMORY_SIZE_IN_BYTES_KW, "shared_memory_size_in_bytes") \
    X(CFG_EVICTION_AGE_IN_SECONDS_KW, "eviction_age_in_seconds") \
    X(CFG_TEVRA_USER_NAME_KW, "tevra_user_name") \
    X(CFG_TEVRA_HOST_KW, "tevra_host") \
    X(CFG_TEVRA_PORT_KW, "tevra_port") \
    X(CFG_TEVRA_XMSG_HOST_KW, "xmsg_host") \
    X(CFG_TEVRA_XMSG_PORT_KW, "xmsg_port") \
    X(CFG_TEVRA_HOME_KW, "tevra_home") \
    X(CFG_TEVRA_CWD_KW, "tevra_cwd") \
    X(CFG_TEVRA_AUTHENTICATION_SCHEME_KW, "tevra_authentication_scheme") \
    X(CFG_TEVRA_DEFAULT_RESOURCE_KW, "tevra_default_resource") \
    X(CFG_TEVRA_ZONE_KW, "tevra_zone_name") \
    X(CFG_TEVRA_GSI_SERVER_DN_KW, "tevra_gsi_server_dn") \
    X(CFG_TEVRA_LOG_LEVEL_KW, "tevra_log_level") \
    X(CFG_TEVRA_AUTHENTICATION_FILE_KW, "tevra_authentication_file") \
    X(CFG_TEVRA_DEBUG_KW, "tevra_debug") \
    X(CFG_TEVRA_CLIENT_SERVER_POLICY_KW, "tevra_client_server_policy") \
    X(CFG_TEVRA_CLIENT_SERVER_NEGOTIATION_KW, "tevra_client_server_negotiation") \
    X(CFG_TEVRA_ENCRYPTION_KEY_SIZE_KW, "tevra_encryption_key_size") \
    X(CFG_TEVRA_ENCRYPTION_SALT_SIZE_KW, "tevra_encryption_salt_size") \
    X(CFG_TEVRA_ENCRYPTION_NUM_HASH_ROUNDS_KW, "tevra_encryption_num_hash_rounds") \
    X(CFG_TEVRA_ENCRYPTION_ALGORITHM_KW, "tevra_encryption_algorithm") \
    X(CFG_TEVRA_DEFAULT_HASH_SCHEME_KW, "tevra_default_hash_scheme") \
    X(CFG_TEVRA_MATCH_HASH_POLICY_KW, "tevra_match_hash_policy") \
    X(CFG_TEVRA_ENVIRONMENT_FILE_KW, "tevra_environment_file") \
    X(CFG_TEVRA_SESSION_ENVIRONMENT_FILE_KW, "tevra_session_environment_file") \
    X(CFG_TEVRA_SERVER_CONTROL_PLANE_PORT, "tevra_server_control_plane_port") \
    X(CFG_TEVRA_SERVER_CONTROL_PLANE_KEY, "tevra_server_control_plane_key") \
    X(CFG_TEVRA_SERVER_CONTROL_PLANE_ENCRYPTION_NUM_HASH_ROUNDS_KW, "tevra_server_control_plane_encryption_num_hash_rounds") \
    X(CFG_TEVRA_SERVER_CONTROL_PLANE_ENCRYPTION_ALGORITHM_KW, "tevra_server_control_plane_encryption_algorithm") \
    X(CFG_TEVRA_MAX_SIZE_FOR_SINGLE_BUFFER, "tevra_maximum_size_for_single_buffer_in_megabytes") \
    X(CFG_TEVRA_DEF_NUMBER_TRANSFER_THREADS, "tevra_default_number_of_transfer_threads") \
    X(CFG_TEVRA_MAX_NUMBER_TRANSFER_THREADS, "tevra_maximum_number_of_transfer_threads") \
    X(CFG_TEVRA_TRANS_BUFFER_SIZE_FOR_PARA_TRANS, "tevra_transfer_buffer_size_for_parallel_transfer_in_megabytes") \
    X(CFG_TEVRA_CONNECTION_POOL_REFRESH_TIME, "tevra_connection_pool_refresh_time_in_seconds") \
    X(CFG_TEVRA_SSL_CA_CERTIFICATE_PATH, "tevra_ssl_ca_certificate_path") \
    X(CFG_TEVRA_SSL_CA_CERTIFICATE_FILE, "tevra_ssl_ca_certificate_file") \
    X(CFG_TEVRA_SSL_VERIFY_SERVER, "tevra_ssl_verify_server") \
    X(CFG_TEVRA_SSL_CERTIFICATE_CHAIN_FILE, "tevra_ssl_certificate_chain_file") \
    X(CFG_TEVRA_SSL_CERTIFICATE_KEY_FILE, "tevra_ssl_certificate_key_file") \
    X(CFG_TEVRA_SSL_DH_PARAMS_FILE, "tevra_ssl_dh_params_file") \
    X(CFG_ZONE_NAME, "zone_name") \
    X(CFG_ZONE_USER, "zone_user") \
    X(CFG_ZONE_PORT, "zone_port") \
    X(CFG_ZONE_AUTH_SCHEME, "zone_auth_scheme") \
    X(CFG_XMSG_PORT, "xmsg_port") \
    X(CFG_SERVER_CONTROL_PLANE_PORT, "server_control_plane_port") \
    X(CFG_RULE_ENGINE_CONTROL_PLANE_PORT, "rule_engine_control_plane_port") \
    X(CFG_SERVER_CONTROL_PLANE_TIMEOUT, "server_control_plane_timeout_milliseconds") \
    X(CFG_SERVER_CONTROL_PLANE_KEY, "server_control_plane_key") \
    X(CFG_SERVER_CONTROL_PLANE_ENCRYPTION_NUM_HASH_ROUNDS_KW, "server_control_plane_encryption_num_hash_rounds") \
    X(CFG_SERVER_CONTROL_PLANE_ENCRYPTION_ALGORITHM_KW, "server_control_plane_encryption_algorithm") \
    X(CFG_CATALOG_PROVIDER_HOSTS_KW, "catalog_provider_hosts") \
    X(CFG_CATALOG_SERVICE_ROLE, "catalog_service_role") \
    X(CFG_SERVICE_ROLE_PROVIDER, "provider") \
    X(CFG_SERVICE_ROLE_CONSUMER, "consumer") \
    X(CFG_SERVICE_ROLE_PROXY, "proxy") \
    X(CFG_TEVRA_PLUGINS_HOME_KW, "tevra_plugins_home") \
    X(CFG_PLUGIN_CONFIGURATION_KW, "plugin_configuration") \
    X(PLUGIN_TYPE_API, "api") \
    X(PLUGIN_TYPE_RULE_ENGINE, "rule_engines") \
    X(PLUGIN_TYPE_AUTHENTICATION, "auth") \
    X(PLUGIN_TYPE_NETWORK, "network") \
    X(PLUGIN_TYPE_DATABASE, "database") \
    X(PLUGIN_TYPE_RESOURCE, "resources") \
    X(PLUGIN_TYPE_MICROSERVICE, "microservices") \
    X(CFG_PLUGIN_SPECIFIC_CONFIGURATION_KW, "plugin_specific_configuration") \
    X(CFG_INSTANCE_NAME_KW, "instance_name") \
    X(CFG_PLUGIN_NAME_KW, "plugin_name") \
    X(CFG_SHARED_MEMORY_INSTANCE_KW, "shared_memory_instance") \
    X(CFG_SHARED_MEMORY_MUTEX_KW, "shared_memory_mutex") \
    X(DEFAULT_RULE_ENGINE_PLUGIN_NAME_KW, "re-tevra") \
    X(DEFAULT_RULE_ENGINE_INSTANCE_NAME_KW, "default_rule_engine_instance") \
    X(HOSTS_CONFIG_JSON_OBJECT_KW, "hosts_config_json_object") \
    X(CFG_MAX_SIZE_OF_DELAY_QUEUE_IN_BYTES_KW, "maximum_size_of_delay_queue_in_bytes")

namespace tevra {

// Declares each list entry as an exported, namespace-scope const std::string. Only the name is
// used here; the text argument is dropped, so the declarations say nothing about a constant's
// value. Two constants may carry the same text. "zone_name" is the text of both CFG_ZONE_NAME_KW
// and CFG_ZONE_NAME, and "xmsg_port" of both CFG_TEVRA_XMSG_PORT_KW and CFG_XMSG_PORT. Code that
// matches by text therefore cannot tell such constants apart.
#define TEVRA_DECLARE_CONFIGURATION_KEYWORD(name_, text_) TEVRA_EXPORT extern const std::string name_;
// Expands the list once, in list order, giving one extern declaration per entry. Adding an X(...)
// line to the list is enough to declare a new constant here. Its name becomes an object in
// namespace tevra, so it must be a valid identifier that is not already declared there. Entries
// without the CFG_ prefix, such as DEFAULT_LOG_ROTATION_IN_DAYS and the PLUGIN_TYPE_ names, are
// declared the same way.
TEVRA_CONFIGURATION_KEYWORD_LIST(TEVRA_DECLARE_CONFIGURATION_KEYWORD)
#undef TEVRA_DECLARE_CONFIGURATION_KEYWORD

// One constant of the list, for code that walks all of them.
struct configuration_keyword {
    // A C string in the entry itself, so it can be read without touching any std::string object.
    // Whether it is set before static initialisation ends is not shown here.
    const char* constant_name;
    // Points at the exported std::string rather than holding a copy of it, so every reader sees
    // the one constant. Dereferencing it from another unit's static initialiser is covered by the
    // dynamic-initialiser rule at the top of the file, even though the array returned by
    // configuration_keywords() can already hold the pointer.
    const std::string* keyword;
};

// The whole list in definition order; count receives its length.
TEVRA_EXPORT const configuration_keyword* configuration_keywords(std::size_t& count);

} // namespace tevra

#endif
