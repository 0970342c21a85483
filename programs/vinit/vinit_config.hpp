// Settings that vinit writes, and where and how it writes them.
#ifndef TEVRA_PROGRAMS_VINIT_CONFIG_HPP
#define TEVRA_PROGRAMS_VINIT_CONFIG_HPP

#include <string>

namespace tevra::vinit {

struct settings {
    std::string host;
    int port = 0;
    std::string userName;
    std::string zoneName;
};

// The environment file the environment properties read: the file named by
// TEVRA_ENVIRONMENT_FILE when set and not empty, else
// $HOME/.tevra/tevra_environment.json. False (with a message) without HOME.
bool environmentFilePath(std::string* path, std::string* error);

// A port number 1..65535 written in decimal digits only.
bool parsePort(const std::string& text, int* port);

// Writes the four settings into the JSON file at path, keeping any other
// keys of an existing file. Missing directories are created 0700, the file
// is 0600 and is replaced in one rename, so a failure leaves the old file.
// An existing file that is not a JSON object is left alone (false).
bool writeEnvironmentFile(const std::string& path, const settings& values, std::string* error);

} // namespace tevra::vinit

#endif
