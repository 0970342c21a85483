// Terminal echo control for password prompts.
#ifndef TEVRA_TERMIOS_UTIL_HPP
#define TEVRA_TERMIOS_UTIL_HPP

#include <termios.h>

#include <tevra/export.h>

namespace tevra {

// Valid only when the descriptor is a terminal whose attributes could be
// read; otherwise getError() holds the errno of the failure. A failed
// change makes the object invalid.
class TEVRA_EXPORT termiosUtil {
  public:
    explicit termiosUtil(int fd);
    virtual ~termiosUtil() = default;

    // Clears the echo bit at once; false when invalid or on failure.
    bool echoOff();
    // Restores the local-mode flags saved at construction.
    bool echoOn();

    int getError() const { return errorNumber_; }
    bool getValid() const { return valid_; }

  private:
    bool apply();

    bool valid_ = false;
    int errorNumber_ = 0;
    int fd_ = -1;
    struct termios tty_ {};
    tcflag_t savedLocalFlags_ = 0;
};

} // namespace tevra

#endif
