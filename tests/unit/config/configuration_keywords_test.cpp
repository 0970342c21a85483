/*
 * Checks the table that configuration_keywords returns: its length, that every constant name
 * appears once and no keyword text is empty, and that exactly two texts are shared between pairs
 * of constants. It also pins a set of constants whose text does not follow from the constant's
 * name, so renaming either side is caught.
 */
#include <tevra/configuration_keywords.hpp>

#include <set>
#include <string>

#include <gtest/gtest.h>

namespace {

TEST(ConfigurationKeywords, ListHasEveryConstantOnce) {
    std::size_t count = 0;
    const tevra::configuration_keyword* keywords = tevra::configuration_keywords(count);
    // The count comes back through the out-parameter alongside the array pointer. Pinning it at
    // 123 makes any added or dropped constant fail here until the number is updated.
    ASSERT_EQ(count, 123u);

    std::set<std::string> names;
    std::set<std::string> texts;
    for (std::size_t i = 0; i < count; ++i) {
        names.insert(keywords[i].constant_name);
        texts.insert(*keywords[i].keyword);
        EXPECT_FALSE(keywords[i].keyword->empty()) << keywords[i].constant_name;
    }
    EXPECT_EQ(names.size(), 123u);
    // Exactly two texts are shared by two constants: "zone_name" and "xmsg_port".
    EXPECT_EQ(texts.size(), 121u);
}

TEST(ConfigurationKeywords, SharedTexts) {
    EXPECT_EQ(tevra::CFG_ZONE_NAME_KW, "zone_name");
    EXPECT_EQ(tevra::CFG_ZONE_NAME, tevra::CFG_ZONE_NAME_KW);
    EXPECT_EQ(tevra::CFG_TEVRA_XMSG_PORT_KW, "xmsg_port");
    EXPECT_EQ(tevra::CFG_XMSG_PORT, tevra::CFG_TEVRA_XMSG_PORT_KW);
}

TEST(ConfigurationKeywords, TextsThatDoNotFollowTheirNames) {
    // The member is a reference bound straight to each library constant, so the comparison reads
    // the constant itself.
    const struct {
        const std::string& constant;
        const char* text;
    } cases[] = {
        {tevra::CFG_TEVRA_XMSG_HOST_KW, "xmsg_host"},
        {tevra::CFG_TEVRA_ZONE_KW, "tevra_zone_name"},
        {tevra::CFG_RE_NAMESPACE_SET_KW, "rule_engine_namespaces"},
        {tevra::CFG_RE_PEP_REGEX_SET_KW, "regexes_for_supported_peps"},
        {tevra::DEFAULT_RULE_ENGINE_PLUGIN_NAME_KW, "re-tevra"},
        {tevra::CFG_RE_CACHE_SALT_KW, "reCacheSalt"},
        {tevra::PLUGIN_TYPE_RULE_ENGINE, "rule_engines"},
        {tevra::PLUGIN_TYPE_RESOURCE, "resources"},
        {tevra::PLUGIN_TYPE_MICROSERVICE, "microservices"},
        {tevra::CFG_TEVRA_ENVIRONMENT_FILE_KW, "tevra_environment_file"},
        {tevra::CFG_TEVRA_TRANS_BUFFER_SIZE_FOR_PARA_TRANS,
         "tevra_transfer_buffer_size_for_parallel_transfer_in_megabytes"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.constant, c.text);
    }
}

} // namespace
