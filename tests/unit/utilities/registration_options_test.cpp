// What the options of registration and mounts become in their requests.
#include <cstdio>
#include <functional>
#include <map>
#include <string>

#include <gtest/gtest.h>

#include <tevra/condition_keywords.h>
#include <tevra/error_codes.h>
#include <tevra/grid_utils.h>
#include <tevra/key_value.h>

#include "keyword_map.hpp"

namespace {

using tevra_test::keywords;
using tevra_test::of;

// Writable arrays that the cases point option texts at; the empty one shows that an empty -D text
// is treated like no text at all.
char text_resc[] = "secondResc";
char text_group[] = "group1";
char text_type[] = "text";
char text_empty[] = "";
char text_pattern[] = "*.tmp";
// "tar" and "t" both lead to the tar collection type, while "nfs" is a kind the mount code does
// not know.
char kind_tar[] = "tar";
char kind_t[] = "t";
char kind_msso[] = "msso";
char kind_haaw[] = "h";
char kind_f[] = "f";
char kind_link[] = "link";
char kind_other[] = "nfs";

// One row of a table: what names the case in failure messages, set edits zeroed options, status is
// the expected return, and expected and opr_type are compared only when status is 0.
struct option_case {
    const char* what;
    std::function<void(grixArguments_t&)> set;
    int status;
    keywords expected; // checked when status is 0
    int opr_type = 0;
};

// The default resource is copied with snprintf, which cuts it to the field's size and always ends
// it with a terminator; every other field stays zero.
grixEnv env_with_default(const char* resource)
{
    grixEnv env{};
    std::snprintf(env.grixDefResource, sizeof env.grixDefResource, "%s", resource);
    return env;
}

TEST(registration_options, register_options_become_keywords)
{
    // With nothing set the data type is "generic". With -R and -G together only the resource name
    // is sent, not the group. With -k and -K both set only the register-checksum keyword appears.
    // Every flag whose text is missing returns USER__NULL_INPUT_ERR.
    const option_case cases[] = {
        {"nothing: the generic type", [](grixArguments_t&) {}, 0, {{DATA_TYPE_KW, "generic"}}},
        {"-D text", [](grixArguments_t& o) { o.dataType = 1; o.dataTypeName = text_type; }, 0,
         {{DATA_TYPE_KW, "text"}}},
        {"-D with an empty text", [](grixArguments_t& o) { o.dataType = 1; o.dataTypeName = text_empty; }, 0,
         {{DATA_TYPE_KW, "generic"}}},
        {"-C -f --repl", [](grixArguments_t& o) { o.collectionMode = o.force = o.regRepl = 1; }, 0,
         {{DATA_TYPE_KW, "generic"}, {COLLECTION_KW, ""}, {FORCE_FLAG_KW, ""}, {REG_REPL_KW, ""}}},
        {"-R with -G", [](grixArguments_t& o) {
             o.resource = o.rescGroup = 1;
             o.resourceString = text_resc;
             o.rescGroupString = text_group;
         }, 0, {{DATA_TYPE_KW, "generic"}, {DEST_RESC_NAME_KW, "secondResc"}}},
        {"-k wins over -K", [](grixArguments_t& o) { o.regChksumFlag = o.verifyChksumFlag = 1; }, 0,
         {{DATA_TYPE_KW, "generic"}, {REG_CHKSUM_KW, ""}}},
        {"-K", [](grixArguments_t& o) { o.verifyChksumFlag = 1; }, 0,
         {{DATA_TYPE_KW, "generic"}, {VERIFY_CHKSUM_KW, ""}}},
        {"--exclude-from", [](grixArguments_t& o) { o.excludeFile = 1; o.excludeFileString = text_pattern; }, 0,
         {{DATA_TYPE_KW, "generic"}, {EXCLUDE_FILE_KW, "*.tmp"}}},
        {"-R without its text", [](grixArguments_t& o) { o.resource = 1; }, USER__NULL_INPUT_ERR, {}},
        {"-G without -R", [](grixArguments_t& o) { o.rescGroup = 1; o.rescGroupString = text_group; },
         USER__NULL_INPUT_ERR, {}},
        {"-G without its text", [](grixArguments_t& o) { o.resource = o.rescGroup = 1; o.resourceString = text_resc; },
         USER__NULL_INPUT_ERR, {}},
        {"--exclude-from without its text", [](grixArguments_t& o) { o.excludeFile = 1; }, USER__NULL_INPUT_ERR, {}},
    };
    for (const option_case& c : cases) {
        grixArguments_t options{};
        // Each case starts from zero-initialised options, so only the flags its lambda sets are in
        // play.
        c.set(options);
        dataObjInp_t input{};
        // A null environment means no default resource is available, so any keyword can only come
        // from the options.
        EXPECT_EQ(c.status, initCondForReg(nullptr, &options, &input)) << c.what;
        if (c.status == 0) {
            // For a refused case only the status is checked, not the keywords.
            EXPECT_EQ(c.expected, of(input.condInput)) << c.what;
        }
        // Cleared for refused cases too, so that any keywords added before the refusal are freed.
        clearKeyVal(&input.condInput);
    }
}

TEST(registration_options, the_default_resource_is_sent_unless_r_names_one)
{
    grixEnv env = env_with_default("envResc");
    // Both initialisers take the same arguments, so one loop checks the default resource rule for
    // registration and for mounts.
    for (auto* init : {initCondForReg, initCondForMcoll}) {
        grixArguments_t options{};
        // Without an action initCondForMcoll returns USER_INPUT_OPTION_ERR, as the "no action"
        // case below shows.
        options.unregister = 1; // a mount needs an action
        dataObjInp_t input{};
        ASSERT_EQ(0, init(&env, &options, &input));
        // No -R was given, so the environment's "envResc" is sent as the destination.
        EXPECT_EQ("envResc", of(input.condInput)[DEST_RESC_NAME_KW]);
        // The same input is reused for the second call, so its keywords are cleared first.
        clearKeyVal(&input.condInput);
        options.resource = 1;
        options.resourceString = text_resc;
        ASSERT_EQ(0, init(&env, &options, &input));
        // Once -R names "secondResc", it replaces the environment default.
        EXPECT_EQ("secondResc", of(input.condInput)[DEST_RESC_NAME_KW]);
        clearKeyVal(&input.condInput);
    }
}

TEST(registration_options, mount_options_choose_the_collection_type)
{
    // -U wins over the mount kind and sends an unmount. "h", "f" and "link" add no data type. -p
    // alone sends no keyword but sets oprType to 1 << 1, which is 2.
    const option_case cases[] = {
        {"-m tar", [](grixArguments_t& o) { o.mount = 1; o.mountKind = kind_tar; }, 0,
         {{COLLECTION_TYPE_KW, TAR_STRUCT_FILE_STR}, {DATA_TYPE_KW, "tar file"}}},
        {"-m t", [](grixArguments_t& o) { o.mount = 1; o.mountKind = kind_t; }, 0,
         {{COLLECTION_TYPE_KW, TAR_STRUCT_FILE_STR}, {DATA_TYPE_KW, "tar file"}}},
        {"-m msso", [](grixArguments_t& o) { o.mount = 1; o.mountKind = kind_msso; }, 0,
         {{COLLECTION_TYPE_KW, MSSO_STRUCT_FILE_STR}, {DATA_TYPE_KW, "msso file"}}},
        {"-m h", [](grixArguments_t& o) { o.mount = 1; o.mountKind = kind_haaw; }, 0,
         {{COLLECTION_TYPE_KW, HAAW_STRUCT_FILE_STR}}},
        {"-m f", [](grixArguments_t& o) { o.mount = 1; o.mountKind = kind_f; }, 0,
         {{COLLECTION_TYPE_KW, MOUNT_POINT_STR}}},
        {"-m link", [](grixArguments_t& o) { o.mount = 1; o.mountKind = kind_link; }, 0,
         {{COLLECTION_TYPE_KW, LINK_POINT_STR}}},
        {"-m of an unknown kind sends no type", [](grixArguments_t& o) { o.mount = 1; o.mountKind = kind_other; }, 0,
         {}},
        {"-U with -m unmounts", [](grixArguments_t& o) { o.mount = o.unregister = 1; o.mountKind = kind_f; }, 0,
         {{COLLECTION_TYPE_KW, UNMOUNT_STR}}},
        {"-C -U", [](grixArguments_t& o) { o.collectionMode = o.unregister = 1; }, 0,
         {{COLLECTION_KW, ""}, {COLLECTION_TYPE_KW, UNMOUNT_STR}}},
        {"-p alone synchronises, bit 1 set", [](grixArguments_t& o) { o.physicalPath = 1; }, 0, {}, 1 << 1},
        {"-s alone synchronises", [](grixArguments_t& o) { o.sizeOnly = 1; }, 0, {}},
        {"no action", [](grixArguments_t&) {}, USER_INPUT_OPTION_ERR, {}},
        {"-R without its text", [](grixArguments_t& o) { o.resource = o.unregister = 1; }, USER__NULL_INPUT_ERR, {}},
    };
    for (const option_case& c : cases) {
        grixArguments_t options{};
        c.set(options);
        dataObjInp_t input{};
        EXPECT_EQ(c.status, initCondForMcoll(nullptr, &options, &input)) << c.what;
        if (c.status == 0) {
            EXPECT_EQ(c.expected, of(input.condInput)) << c.what;
            // Every case except -p expects the default opr_type of 0.
            EXPECT_EQ(c.opr_type, input.oprType) << c.what;
        }
        clearKeyVal(&input.condInput);
    }
}

TEST(registration_options, null_inputs_are_refused_before_any_request)
{
    grixArguments_t options{};
    EXPECT_EQ(USER__NULL_INPUT_ERR, initCondForReg(nullptr, &options, nullptr));
    EXPECT_EQ(USER__NULL_INPUT_ERR, initCondForMcoll(nullptr, &options, nullptr));
    dataObjInp_t input{};
    // Null options with a valid input count as "no action", not as a null input.
    EXPECT_EQ(USER_INPUT_OPTION_ERR, initCondForMcoll(nullptr, nullptr, &input));
    // The registration and mount utilities refuse a null path input before any request is sent.
    EXPECT_EQ(USER__NULL_INPUT_ERR, regUtil(nullptr, nullptr, &options, nullptr));
    EXPECT_EQ(USER__NULL_INPUT_ERR, mcollUtil(nullptr, nullptr, &options, nullptr));
}

} // namespace
