// The failure lines of the programs: every code has a meaning a person
// understands, and the system's reason is never dropped for a note.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <string>

#include <tevra/error_codes.h>

#include "failure_lines.hpp"

namespace {

using tevra::program::explanation_of;
using tevra::program::reason_of;

struct named_code {
    const char* name;
    int code;
};

const named_code every_code[] = {
#define TEVRA_TEST_NAMED_CODE(name, value) {#name, value},
    TEVRA_ERROR_CODE_LIST(TEVRA_TEST_NAMED_CODE)
#undef TEVRA_TEST_NAMED_CODE
};

// A command passes on whatever its utility or the server answered, so every
// code of the table can end a failure line.
TEST(FailureLines, EveryCodeHasAMeaning)
{
    for (const named_code& c : every_code) {
        SCOPED_TRACE(c.name);
        const char* meaning = explanation_of(c.code);
        ASSERT_NE(nullptr, meaning);
        EXPECT_NE('\0', meaning[0]);
    }
    // With an errno part the base's meaning applies.
    EXPECT_STREQ(explanation_of(UNIX_FILE_WRITE_ERR), explanation_of(UNIX_FILE_WRITE_ERR - ENOSPC));
}

TEST(FailureLines, ReasonKeepsTheSystemTextBeforeANote)
{
    const std::string no_space = std::strerror(ENOSPC);
    const std::string holding = "cannot write x: " + no_space;
    struct reason_case {
        const char* what;
        int status;
        const char* note;
        std::string reason;
    };
    const reason_case cases[] = {
        {"system text alone", UNIX_FILE_WRITE_ERR - ENOSPC, nullptr, no_space},
        {"system text, then the note", UNIX_FILE_WRITE_ERR - ENOSPC, "nothing was written under a.txt",
         no_space + "; nothing was written under a.txt"},
        {"a note that repeats the system text once", UNIX_FILE_WRITE_ERR - ENOSPC, no_space.c_str(), no_space},
        {"a note that holds the system text", UNIX_FILE_WRITE_ERR - ENOSPC, holding.c_str(), holding},
        {"the meaning without a note", CAT_COLLECTION_NOT_EMPTY, nullptr, "the collection is not empty"},
        {"a note in place of the meaning", OVERWRITE_WITHOUT_FORCE_FLAG, "the local file exists; use -f",
         "the local file exists; use -f"},
        {"an empty note", SAME_SRC_DEST_PATHS_ERR, "", "the source and the target are the same"},
    };
    for (const reason_case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(c.reason, reason_of(c.status, c.note));
    }
}

} // namespace
