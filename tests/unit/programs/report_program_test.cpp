// Pieces of the report and API test programs that need no server.
#include <gtest/gtest.h>

#include <string>

#include <tevra/error_codes.h>

#include "report_program.hpp"

namespace {

using tevra::programs::program_name_element;
using tevra::programs::status_text;

// vapitest sets "spOption" to this element whenever it is not empty, also
// for a name without any "/".
TEST(ProgramName, LastElementWithOrWithoutADirectory)
{
    struct name_case {
        const char* program;
        const char* element;
    };
    const name_case cases[] = {
        {"/usr/bin/vapitest", "vapitest"},
        {"./vapitest", "vapitest"},
        {"vapitest", "vapitest"},
        {"bin/", ""},
        {"/", ""},
        {"", ""},
        {nullptr, ""},
    };
    for (const name_case& c : cases) {
        SCOPED_TRACE(c.program ? c.program : "(null)");
        EXPECT_EQ(c.element, program_name_element(c.program));
    }
    // A name longer than a path buffer gives nothing rather than a cut name.
    const std::string long_name = "/x/" + std::string(2000, 'n');
    EXPECT_EQ("", program_name_element(long_name.c_str()));
}

TEST(ProgramName, StatusTextNamesTheCode)
{
    EXPECT_EQ("-13000 (SYS_NO_API_PRIV)", status_text(SYS_NO_API_PRIV));
    EXPECT_EQ("-510002 (UNIX_FILE_OPEN_ERR)", status_text(UNIX_FILE_OPEN_ERR - 2));
}

} // namespace
