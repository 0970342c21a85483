// Progress of long runs: on a terminal one line, rewritten in place, with
// the files done of the total, the bytes and the rate; in a pipe or a log
// nothing of it (plain progress lines only under -V).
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
    std::fprintf(stderr, "\r%lld/%lld files  %s of %s  %s/s  %s\033[K",
                 static_cast<long long>(progress->totalNumFilesDone), static_cast<long long>(progress->totalNumFiles),
                 binary_size(static_cast<double>(bytes)).c_str(),
                 binary_size(static_cast<double>(progress->totalFileSize)).c_str(), binary_size(rate).c_str(),
                 name.c_str());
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

void program::show_progress()
{
    const bool terminal = isatty(STDERR_FILENO) && isatty(STDOUT_FILENO);
    if (terminal && !options_.verbose && !options_.veryVerbose) {
        g_start = clock_type::now();
        gGuiProgressCB = draw;
        std::atexit(clear_progress_line);
    }
    else if (!terminal && options_.veryVerbose) {
        gGuiProgressCB = plain_lines;
    }
}

} // namespace tevra::program
