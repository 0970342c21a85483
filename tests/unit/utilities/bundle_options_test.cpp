// What the options of vbun and vphybun become in their requests.
#include <cstring>
#include <map>
#include <string>

#include <gtest/gtest.h>

#include <tevra/client_api.h>
#include <tevra/condition_keywords.h>
#include <tevra/error_codes.h>
#include <tevra/grid_utils.h>
#include <tevra/key_value.h>

#include "keyword_map.hpp"

namespace {

using tevra_test::keywords;
using tevra_test::of;

// What -D names becomes for each utility: vbun maps "bzip2", vphybun only
// "bzip" and sends other texts unchanged.
struct data_type_case {
    const char* given;
    const char* bundle;          // vbun's dataType, null: refused with -126000
    const char* physical_bundle; // vphybun's
};

// The two columns differ in three rows. "bzip2" maps for vbun but passes through unchanged for
// vphybun, "bzip" maps only for vphybun, and "rar" is refused by vbun but passed through by
// vphybun.
const data_type_case data_type_cases[] = {
    {"t", TAR_DT_STR, TAR_BUNDLE_DT_STR},
    {"tar file", TAR_DT_STR, TAR_BUNDLE_DT_STR},
    {"tar", TAR_DT_STR, TAR_BUNDLE_DT_STR},
    {"g", GZIP_TAR_DT_STR, GZIP_TAR_BUNDLE_DT_STR},
    {"gzipTar", GZIP_TAR_DT_STR, GZIP_TAR_BUNDLE_DT_STR},
    {"gzip", GZIP_TAR_DT_STR, GZIP_TAR_BUNDLE_DT_STR},
    {"b", BZIP2_TAR_DT_STR, BZIP2_TAR_BUNDLE_DT_STR},
    {"bzip2Tar", BZIP2_TAR_DT_STR, BZIP2_TAR_BUNDLE_DT_STR},
    {"bzip2", BZIP2_TAR_DT_STR, "bzip2"},
    {"bzip", nullptr, BZIP2_TAR_BUNDLE_DT_STR},
    {"z", ZIP_DT_STR, ZIP_BUNDLE_DT_STR},
    {"zipFile", ZIP_DT_STR, ZIP_BUNDLE_DT_STR},
    {"zip", ZIP_DT_STR, ZIP_BUNDLE_DT_STR},
    {"rar", nullptr, "rar"},
};

// This is a mutable array because resourceString takes a char pointer; several tests share it.
char resource[] = "secondResc";

TEST(bundle_options, data_type_names_map_per_utility)
{
    for (const auto& c : data_type_cases) {
        // The name is copied into a std::string so dataTypeName gets a writable pointer.
        std::string given = c.given;
        grixArguments_t options{};
        options.create = 1;
        // Only with create and dataType both set does vbun consult dataTypeName.
        options.dataType = 1;
        options.dataTypeName = given.data();
        structFileExtAndRegInp_t input{};
        const int status = initCondForBunOpr(nullptr, &options, &input);
        if (c.bundle) {
            ASSERT_EQ(0, status) << c.given;
            EXPECT_EQ(c.bundle, of(input.condInput)[DATA_TYPE_KW]) << c.given;
        }
        else {
            EXPECT_EQ(SYS_INVALID_DATA_TYPE, status) << c.given;
        }
        // input is reused for the vphybun call, so its keywords are cleared first.
        clearKeyVal(&input.condInput);

        grixArguments_t physical{};
        physical.resource = 1;
        physical.resourceString = resource;
        physical.dataTypeName = given.data();
        // vphybun needs -R, so it is set in every row, and every row is expected to succeed, since
        // vphybun refuses no type name.
        ASSERT_EQ(0, initCondForPhybunOpr(&physical, &input)) << c.given;
        EXPECT_EQ(c.physical_bundle, of(input.condInput)[DATA_TYPE_KW]) << c.given;
        clearKeyVal(&input.condInput);
    }
}

TEST(bundle_options, bundle_options_become_keywords_and_operation_types)
{
    // env only supplies grixDefResource, which the first two cases expect as DEF_RESC_NAME_KW.
    grixEnv env{};
    std::strcpy(env.grixDefResource, "demoResc");
    struct option_case {
        const char* name;
        void (*set)(grixArguments_t&);
        keywords expected;
        int opr_type;
    } cases[] = {
        {"create defaults to tar on the default resource", [](grixArguments_t& o) { o.create = 1; },
         {{DATA_TYPE_KW, TAR_DT_STR}, {DEF_RESC_NAME_KW, "demoResc"}}, CREATE_TAR_OPR},
        {"add forces",
         [](grixArguments_t& o) {
             // FORCE_FLAG_KW is expected here even though force stays 0: add alone brings it in.
             o.add = 1;
             o.bulk = 1;
         },
         {{DEF_RESC_NAME_KW, "demoResc"}, {FORCE_FLAG_KW, ""}, {BULK_OPR_KW, ""}}, ADD_TO_TAR_OPR},
        {"extract with a resource and force",
         [](grixArguments_t& o) {
             // With -R, the same text lands in both DEST_RESC_NAME_KW and RESC_NAME_KW, and the
             // operation type stays 0.
             o.extract = 1;
             o.force = 1;
             o.resource = 1;
             o.resourceString = resource;
         },
         {{DEST_RESC_NAME_KW, "secondResc"}, {RESC_NAME_KW, "secondResc"}, {FORCE_FLAG_KW, ""}}, 0},
    };
    for (const auto& c : cases) {
        grixArguments_t options{};
        c.set(options);
        structFileExtAndRegInp_t input{};
        ASSERT_EQ(0, initCondForBunOpr(&env, &options, &input)) << c.name;
        EXPECT_EQ(c.expected, of(input.condInput)) << c.name;
        EXPECT_EQ(c.opr_type, input.oprType) << c.name;
        clearKeyVal(&input.condInput);
    }

    grixArguments_t no_text{};
    no_text.resource = 1;
    structFileExtAndRegInp_t input{};
    // -R without text is a null input, the same as a null input struct.
    EXPECT_EQ(USER__NULL_INPUT_ERR, initCondForBunOpr(&env, &no_text, &input));
    EXPECT_EQ(USER__NULL_INPUT_ERR, initCondForBunOpr(&env, &no_text, nullptr));
}

TEST(bundle_options, physical_bundle_needs_a_resource_and_passes_its_limits)
{
    structFileExtAndRegInp_t input{};
    grixArguments_t none{};
    // A missing -R, -R without text and a null input struct all give USER__NULL_INPUT_ERR.
    EXPECT_EQ(USER__NULL_INPUT_ERR, initCondForPhybunOpr(&none, &input)) << "no -R";
    none.resource = 1;
    EXPECT_EQ(USER__NULL_INPUT_ERR, initCondForPhybunOpr(&none, &input)) << "-R without text";
    EXPECT_EQ(USER__NULL_INPUT_ERR, initCondForPhybunOpr(&none, nullptr));

    char source[] = "demoResc";
    grixArguments_t options{};
    options.resource = 1;
    options.resourceString = resource;
    options.sourceResource = 1;
    options.sourceResourceName = source;
    options.verifyChksumFlag = 1;
    options.count = 1;
    options.countValue = 50;
    options.sizeOnly = 1;
    // 5 << 32 = 21474836480 needs more than 32 bits. The expected MAX_BUN_SIZE_KW text shows the
    // size is written as a full 64-bit number.
    options.sizeBytes = int64_t{5} << 32;
    ASSERT_EQ(0, initCondForPhybunOpr(&options, &input));
    // The source resource becomes RESC_NAME_KW, the -R resource DEST_RESC_NAME_KW, and a count of
    // 50 becomes MAX_SUB_FILE_KW.
    EXPECT_EQ((keywords{{DEST_RESC_NAME_KW, "secondResc"},
                        {RESC_NAME_KW, "demoResc"},
                        {VERIFY_CHKSUM_KW, ""},
                        {MAX_SUB_FILE_KW, "50"},
                        {MAX_BUN_SIZE_KW, "21474836480"}}),
              of(input.condInput));
    clearKeyVal(&input.condInput);
}

TEST(bundle_options, contradictory_or_missing_actions_end_the_run_before_any_request)
{
    // No connection: a request would fail otherwise than with -1.
    grixPath_t sources[1]{};
    grixPath_t destination{};
    grixPathInp_t paths{};
    paths.srcCount = 1;
    paths.srcPath = sources;
    paths.destPath = &destination;
    grixArguments_t both{};
    both.extract = 1;
    both.create = 1;
    // Both extract and create end with -1, as does neither of them, while null paths end with
    // USER__NULL_INPUT_ERR.
    EXPECT_EQ(-1, bunUtil(nullptr, nullptr, &both, &paths));
    grixArguments_t neither{};
    EXPECT_EQ(-1, bunUtil(nullptr, nullptr, &neither, &paths));
    EXPECT_EQ(USER__NULL_INPUT_ERR, bunUtil(nullptr, nullptr, &both, nullptr));

    grixArguments_t bad_type{};
    bad_type.create = 1;
    bad_type.dataType = 1;
    char rar[] = "rar";
    bad_type.dataTypeName = rar;
    // "rar" fails vbun's type mapping with the same code initCondForBunOpr gives, before any
    // request.
    EXPECT_EQ(SYS_INVALID_DATA_TYPE, bunUtil(nullptr, nullptr, &bad_type, &paths));
}

} // namespace
