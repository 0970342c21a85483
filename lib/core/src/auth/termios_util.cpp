/*
 * Turns terminal echo off and back on for one descriptor. The constructor reads the terminal
 * settings once and keeps the original local flags, and echoOn restores those flags whole. A
 * failed read or write records errno and leaves the object invalid, so later calls return false.
 */
#include <tevra/termios_util.hpp>

#include <cerrno>
#include <unistd.h>

namespace tevra {

termiosUtil::termiosUtil(int fd) : fd_(fd) {
    if (!isatty(fd_)) {
        errorNumber_ = errno;
        return;
    }
    if (tcgetattr(fd_, &tty_) != 0) {
        errorNumber_ = errno;
        return;
    }
    savedLocalFlags_ = tty_.c_lflag;
    valid_ = true;
}

bool termiosUtil::apply() {
    if (tcsetattr(fd_, TCSANOW, &tty_) != 0) {
        errorNumber_ = errno;
        valid_ = false;
        return false;
    }
    return true;
}

bool termiosUtil::echoOff() {
    if (!valid_) {
        return false;
    }
    tty_.c_lflag &= ~static_cast<tcflag_t>(ECHO);
    return apply();
}

bool termiosUtil::echoOn() {
    if (!valid_) {
        return false;
    }
    tty_.c_lflag = savedLocalFlags_;
    return apply();
}

} // namespace tevra
