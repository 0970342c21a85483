// Failures meant for the user: counted, and handed to the program's callback.
#include <tevra/failure_report.h>

#include <atomic>

namespace {

// Shared by every thread; null means no callback is installed, and failures are then only counted.
std::atomic<grixFailureCallback> g_callback{nullptr};
std::atomic<unsigned long> g_count{0};

} // namespace

extern "C" {

grixFailureCallback setGrixFailureCallback(grixFailureCallback callback) { return g_callback.exchange(callback); }

int grixReportFailure(int status, const char* what, const char* gridPath, const char* localPath, const char* note)
{
    // The count is raised before the callback check, so grixFailureCount also counts failures
    // reported while no callback is set.
    g_count.fetch_add(1, std::memory_order_relaxed);
    grixFailureCallback callback = g_callback.load();
    if (!callback) {
        return 0;
    }
    // A null what becomes "failed" and the other texts pass through, possibly null; failure lives
    // on this stack, so the callback sees it only for the length of the call.
    const grixFailure_t failure{status, what ? what : "failed", gridPath, localPath, note};
    callback(&failure);
    return 1;
}

unsigned long grixFailureCount(void) { return g_count.load(std::memory_order_relaxed); }

} // extern "C"
