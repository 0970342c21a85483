/*
 * Tests termiosUtil on a pipe, which is not a terminal and must be reported invalid with ENOTTY
 * and refuse both echo changes, and on a pseudo-terminal slave, where echo is switched off and
 * back on. Each change is checked by reading the terminal attributes directly rather than through
 * the class.
 */
#include <tevra/termios_util.hpp>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <unistd.h>

namespace {

// If tcgetattr fails, t stays zero-filled and the result is false.
bool echoIsOn(int fd) {
    struct termios t {};
    tcgetattr(fd, &t);
    return (t.c_lflag & ECHO) != 0;
}

TEST(TermiosUtilTest, NonTerminalIsInvalid) {
    int fds[2];
    // A pipe's read end gives a descriptor that is not a terminal.
    ASSERT_EQ(pipe(fds), 0);
    tevra::termiosUtil tty(fds[0]);
    EXPECT_FALSE(tty.getValid());
    EXPECT_EQ(tty.getError(), ENOTTY);
    EXPECT_FALSE(tty.echoOff());
    EXPECT_FALSE(tty.echoOn());
    close(fds[0]);
    close(fds[1]);
}

TEST(TermiosUtilTest, EchoSwitchesOffAndBack) {
    // O_NOCTTY keeps the new master from becoming the test process's controlling terminal.
    int master = posix_openpt(O_RDWR | O_NOCTTY);
    if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) {
        // The test is skipped, not failed, on systems without pseudo-terminals.
        GTEST_SKIP() << "no pseudo-terminal";
    }
    // The slave is opened by the name ptsname reports, also with O_NOCTTY.
    int slave = open(ptsname(master), O_RDWR | O_NOCTTY);
    ASSERT_GE(slave, 0);
    // A fresh slave is expected to echo, otherwise the later checks would prove nothing.
    ASSERT_TRUE(echoIsOn(slave));

    tevra::termiosUtil tty(slave);
    ASSERT_TRUE(tty.getValid());
    EXPECT_TRUE(tty.echoOff());
    EXPECT_FALSE(echoIsOn(slave));
    // After echoOn the ECHO flag must be set again, read straight from the descriptor.
    EXPECT_TRUE(tty.echoOn());
    EXPECT_TRUE(echoIsOn(slave));

    // The slave is closed before the master it belongs to.
    close(slave);
    close(master);
}

} // namespace
