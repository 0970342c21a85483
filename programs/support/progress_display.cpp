// Progress of long runs: on a terminal one line, rewritten in place, with
// the files done of the total, the bytes and the rate; in a pipe or a log
// nothing of it (plain progress lines only under -V). Sizes are binary
// (KiB, MiB, GiB), as in every line the programs print.
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <string>

#include <tevra/progress_report.h>
#include <tevra/rc_comm.h>
#include <tevra/runtime_util.h>

#include "program.hpp"

namespace tevra::program {

namespace {

using clock_type = std::chrono::steady_clock;

clock_type::time_point g_start;
clock_type::time_point g_last_draw;
bool g_drawn = false;

std::string binary_size(double bytes)
{
    static const char* const units[] = {"B", "KiB", "MiB", "GiB", "TiB"};
    int unit = 0;
    while (bytes >= 1024.0 && unit < 4) {
        bytes /= 1024.0;
        ++unit;
    }
    char text[32];
    std::snprintf(text, sizeof text, unit == 0 ? "%.0f %s" : "%.1f %s", bytes, units[unit]);
    return text;
}

void draw(operProgress_t* progress)
{
    const auto now = clock_type::now();
    const bool file_done = progress->flag == 2 || progress->curFileSizeDone >= progress->curFileSize;
    // At most ten redraws a second, and always when a file completes.
    if (g_drawn && !file_done && now - g_last_draw < std::chrono::milliseconds(100)) {
        return;
    }
    g_last_draw = now;
    int64_t bytes = progress->totalFileSizeDone;
    if (progress->flag == 1) {
        bytes += progress->curFileSizeDone;
    }
    const double seconds = std::chrono::duration<double>(now - g_start).count();
    const double rate = seconds > 0 ? static_cast<double>(bytes) / seconds : 0.0;
    std::string name = progress->curFileName;
    if (const std::string::size_type slash = name.rfind('/'); slash != std::string::npos) {
        name = name.substr(slash + 1);
    }
    if (name.size() > 30) {
        name = name.substr(0, 27) + "...";
    }
    const std::string files = progress->totalNumFiles > 0
                                  ? std::to_string(progress->totalNumFilesDone) + "/" +
                                        std::to_string(progress->totalNumFiles) + " files"
                                  : std::to_string(progress->totalNumFilesDone) + " files";
    if (bytes == 0 && progress->totalFileSize == 0) {
        // A removal moves no bytes: the count is the progress.
        std::fprintf(stderr, "\r%s  %s\033[K", files.c_str(), name.c_str());
    }
    else {
        std::fprintf(stderr, "\r%s  %s of %s  %s/s  %s\033[K", files.c_str(),
                     binary_size(static_cast<double>(bytes)).c_str(),
                     binary_size(static_cast<double>(progress->totalFileSize)).c_str(), binary_size(rate).c_str(),
                     name.c_str());
    }
    std::fflush(stderr);
    g_drawn = true;
}

void plain_lines(operProgress_t* progress) { vCommandProgStat(progress); }

} // namespace

void clear_progress_line()
{
    if (g_drawn) {
        std::fputs("\r\033[K", stderr);
        g_drawn = false;
    }
}

progress_kind progress_for(bool stderr_is_terminal, const grixArguments_t& options)
{
    if (stderr_is_terminal) {
        // Under -v the per-file lines say as much, and the rewritten line
        // would only cut into them.
        return options.verbose || options.veryVerbose ? progress_kind::none : progress_kind::terminal_line;
    }
    return options.veryVerbose ? progress_kind::plain_lines : progress_kind::none;
}

void program::show_progress()
{
    // The line goes to standard error: standard output may be a pipe (the
    // bytes of "vget obj -") while the person watches the terminal.
    switch (progress_for(isatty(STDERR_FILENO) != 0, options_)) {
    case progress_kind::terminal_line:
        g_start = clock_type::now();
        gGuiProgressCB = draw;
        std::atexit(clear_progress_line);
        break;
    case progress_kind::plain_lines:
        gGuiProgressCB = plain_lines;
        break;
    case progress_kind::none:
        break;
    }
}

} // namespace tevra::program
