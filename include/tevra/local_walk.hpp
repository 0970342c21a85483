// Which local paths a command walks, which command lines it refuses before
// it moves anything, and the heading line of a directory being filled.
//
// is_path_valid_for_recursion says no (the path is skipped, a notice logged)
// to:
//   - a symbolic link when the options carry --link (links not followed);
//   - a symbolic link that leads nowhere;
//   - a symbolic link to a directory that holds the link (the link itself, its
//     parent or any ancestor): following it would walk in a circle;
//   - a socket, a FIFO, a character or block device (after links).
// Regular files and directories, and paths that no longer exist (the caller
// reports those), are accepted. It throws tevra::exception when a path
// cannot be examined (no permission on a directory on the way).
#ifndef TEVRA_LOCAL_WALK_HPP
#define TEVRA_LOCAL_WALK_HPP

#include <map>
#include <string>

#include <tevra/export.h>
#include <tevra/grix_args.h>
#include <tevra/grix_path.h>

namespace tevra {

TEVRA_EXPORT bool is_path_valid_for_recursion(const grixArguments_t* options, const std::string& path);

// A command line whose sources include a local or logical directory while
// -r was not given: USER_INPUT_OPTION_ERR, reported before anything moves
// (otherwise the files before it would move and the run fail at it). 0 when
// accepted.
TEVRA_EXPORT int disallow_file_dir_mix_on_command_line(const grixArguments_t* options, const grixPathInp_t* paths);

// Local sources that are one file or directory given twice (by device and
// inode) are refused with USER_INPUT_PATH_ERR: the second copy would
// overwrite the first. seen maps "device:inode" to the first path given.
TEVRA_EXPORT int file_system_sanity_check(std::map<std::string, std::string>& seen, const grixArguments_t* options,
                                          const grixPathInp_t* paths);

// A directory of the current local walk, by device and inode, for as long
// as the object lives: a directory reached again through a link or a mount
// while it is still being walked is not entered a second time. The chain is
// the calling thread's, so nested walks of one run share it.
class TEVRA_EXPORT local_dir_visit {
  public:
    explicit local_dir_visit(const std::string& dir);
    ~local_dir_visit();
    local_dir_visit(const local_dir_visit&) = delete;
    local_dir_visit& operator=(const local_dir_visit&) = delete;

    // False when dir is already on the chain (a notice is logged) or cannot
    // be examined; the walk then skips it.
    bool entered() const { return entered_; }

  private:
    bool entered_ = false;
};

} // namespace tevra

extern "C" {
// With verbose options, "C- dir:" for a collection or "D- dir:" for a local
// directory about to be filled. Returns 0.
TEVRA_EXPORT int printCollOrDir(const char* dir, int objType, const grixArguments_t* options,
                                const struct SpecColl* specColl);
}

#endif
