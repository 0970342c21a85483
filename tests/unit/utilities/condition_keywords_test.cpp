// What the options of the grid utilities become in their requests.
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

// The option fields are plain char pointers, so their texts live in writable arrays rather than
// string literals, which C++ will not convert to char*.
char text_5[] = "5";
char text_res[] = "secondResc";

TEST(grid_utility_options, trim_options_become_keywords_and_unregister_the_operation_type)
{
    // Value-initialised, so every option not set below is zero and must add no keyword.
    grixArguments_t options{};
    options.count = 1;
    options.countValue = 3;
    options.admin = 1;
    options.replNum = 1;
    options.replicaNumber = text_5;
    options.age = 1;
    options.ageMinutes = 90;
    options.dryrun = 1;
    options.unregister = 1;
    dataObjInp_t input{};
    ASSERT_EQ(0, initCondForTrim(&options, &input));
    // Flags map to keywords with empty values, while counts and ages become decimal text:
    // countValue 3 gives "3" and ageMinutes 90 gives "90". Unregister adds no keyword at all.
    EXPECT_EQ((keywords{{COPIES_KW, "3"}, {ADMIN_KW, ""}, {REPL_NUM_KW, "5"}, {AGE_KW, "90"}, {DRYRUN_KW, ""}}),
              of(input.condInput));
    EXPECT_EQ(UNREG_OPR, input.oprType);
    // The condition list holds its own copies of keywords and values, so each test releases it.
    clearKeyVal(&input.condInput);
}

TEST(grid_utility_options, removal_and_trash_keywords_go_to_both_inputs)
{
    grixArguments_t options{};
    options.force = 1;
    options.recursive = 1;
    options.unregister = 1;
    options.replNum = 1;
    options.replicaNumber = text_5;
    dataObjInp_t object{};
    collInp_t collection{};
    ASSERT_EQ(0, initCondForRm(&options, &object, &collection));
    EXPECT_EQ((keywords{{FORCE_FLAG_KW, ""}, {RECURSIVE_OPR_KW, ""}, {REPL_NUM_KW, "5"}}), of(object.condInput));
    // Both inputs get force and recursive, but the replica number "5" goes to the data object
    // alone.
    EXPECT_EQ((keywords{{FORCE_FLAG_KW, ""}, {RECURSIVE_OPR_KW, ""}}), of(collection.condInput))
        << "-n is for data objects only";
    EXPECT_EQ(UNREG_OPR, object.oprType);
    EXPECT_EQ(UNREG_OPR, collection.oprType);
    clearKeyVal(&object.condInput);
    clearKeyVal(&collection.condInput);

    // Rmtrash adds force and recursive without being asked, plus admin-trash and the age, and both
    // inputs receive the same set.
    grixArguments_t trash{};
    trash.admin = 1;
    trash.age = 1;
    trash.ageMinutes = 7;
    ASSERT_EQ(0, initCondForRmtrash(&trash, &object, &collection));
    const keywords expected{{FORCE_FLAG_KW, ""}, {RECURSIVE_OPR_KW, ""}, {ADMIN_RM_TRASH_KW, ""}, {AGE_KW, "7"}};
    EXPECT_EQ(expected, of(object.condInput));
    EXPECT_EQ(expected, of(collection.condInput));
    clearKeyVal(&object.condInput);
    clearKeyVal(&collection.condInput);
}

TEST(grid_utility_options, a_resource_option_without_its_text_and_null_inputs_are_refused)
{
    grixArguments_t options{};
    // The resource flag is set while resourceString stays null.
    options.resource = 1; // -R given, its text lost
    dataObjInp_t input{};
    dataObjCopyInp_t copy{};
    // With the resource flag set but no text, repl, phymv and cp each refuse rather than build a
    // keyword from a null string.
    EXPECT_EQ(USER__NULL_INPUT_ERR, initCondForRepl(nullptr, &options, &input, nullptr));
    EXPECT_EQ(USER__NULL_INPUT_ERR, initCondForPhymv(nullptr, &options, &input));
    EXPECT_EQ(USER__NULL_INPUT_ERR, initCondForCp(nullptr, &options, &copy, nullptr));
    // Cleared in case the refused calls added keywords before stopping.
    clearKeyVal(&input.condInput);
    clearKeyVal(&copy.destDataObjInp.condInput);
    clearKeyVal(&copy.srcDataObjInp.condInput);

    // Null output structures are refused, whatever the options are.
    EXPECT_EQ(USER__NULL_INPUT_ERR, initCondForTrim(&options, nullptr));
    EXPECT_EQ(USER__NULL_INPUT_ERR, initCondForRm(&options, nullptr, nullptr));
    EXPECT_EQ(USER__NULL_INPUT_ERR, initCondForMv(nullptr));
    EXPECT_EQ(USER__NULL_INPUT_ERR, rmdirUtil(nullptr, &options, 0, 0, nullptr));

    // Once -R has its text, phymv turns it into the destination resource keyword.
    options.resourceString = text_res;
    ASSERT_EQ(0, initCondForPhymv(nullptr, &options, &input));
    EXPECT_EQ((keywords{{DEST_RESC_NAME_KW, "secondResc"}}), of(input.condInput));
    clearKeyVal(&input.condInput);
}

} // namespace
