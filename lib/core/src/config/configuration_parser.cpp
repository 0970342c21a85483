// JSON loading for the settings store.
#include <tevra/configuration_parser.hpp>

#include <cctype>
#include <fstream>
#include <sstream>

#include <tevra/error_codes.h>
#include <tevra/exception.hpp>

namespace tevra {

// The whole file is read as bytes into one string and passed to load_text, with the file name as
// the origin for messages. An open failure and a stream read failure return different codes.
error configuration_parser::load(const std::string& file) {
    std::ifstream in(file, std::ios::binary);
    if (!in) {
        return TEVRA_ERROR(UNIX_FILE_OPEN_ERR, "cannot open configuration file [" + file + "]");
    }
    std::ostringstream text;
    text << in.rdbuf();
    if (in.bad()) {
        return TEVRA_ERROR(UNIX_FILE_READ_ERR, "cannot read configuration file [" + file + "]");
    }
    return load_text(text.str(), file);
}

error configuration_parser::load_text(const std::string& text, const std::string& origin) {
    // Parse without exceptions: a discarded result marks invalid JSON.
    value_type document = value_type::parse(text, nullptr, false);
    if (document.is_discarded()) {
        return TEVRA_ERROR(SYS_INVALID_INPUT_PARAM, "invalid JSON in [" + origin + "]");
    }
    if (!document.is_object()) {
        return TEVRA_ERROR(SYS_INVALID_INPUT_PARAM, "configuration in [" + origin + "] is not a JSON object");
    }
    // Top-level keys are merged into entries_. A key already present is replaced and keys absent
    // from this text are kept, so loading a second file layers it over the first.
    for (auto& [key, value] : document.items()) {
        entries_[key] = std::move(value);
    }
    return TEVRA_SUCCESS();
}

std::vector<std::string> configuration_parser::keys() const {
    std::vector<std::string> out;
    out.reserve(entries_.size());
    for (const auto& entry : entries_) {
        out.push_back(entry.first);
    }
    return out;
}

// A missing key becomes an UNMATCHED_KEY_OR_INDEX exception through throw_on_failure, so the
// caller never gets a reference to an absent entry.
const configuration_parser::value_type& configuration_parser::at(const std::string& key) const {
    auto it = entries_.find(key);
    if (it == entries_.end()) {
        throw_on_failure(missing_key(key));
    }
    return it->second;
}

error configuration_parser::missing_key(const std::string& key) {
    return TEVRA_ERROR(UNMATCHED_KEY_OR_INDEX, "key \"" + key + "\" not found");
}

error configuration_parser::wrong_type(const std::string& key, const std::string& detail) {
    return TEVRA_ERROR(SYS_INVALID_DATA_TYPE, "key \"" + key + "\" has another type: " + detail);
}

// A successful result does nothing; a failure is thrown with its own code and message.
void configuration_parser::throw_on_failure(const error& result) {
    if (!result.ok()) {
        TEVRA_THROW(result.code(), result.result());
    }
}

// The environment variable name of a keyword is the keyword upper-cased byte by byte. The unsigned
// char cast keeps toupper defined for bytes above 127.
std::string to_env(const std::string& keyword) {
    std::string name = keyword;
    for (char& c : name) {
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    }
    return name;
}

} // namespace tevra
