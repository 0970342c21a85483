// One run's use of the collection restart file (-X) across its command
// line: the plan that ties a record to the command that wrote it, the
// sources an interrupted run finished, and the one file it had begun.
#ifndef TEVRA_UTILITIES_RESUMED_RUN_HPP
#define TEVRA_UTILITIES_RESUMED_RUN_HPP

#include <tevra/grix_path.h>
#include <tevra/key_value.h>
#include <tevra/rc_comm.h>
#include <tevra/restart_file.h>

namespace tevra::utilities {

// Called before the targets are resolved; nothing to do without an open
// restart file. A fresh record takes this command's plan (its direction,
// sources and destination, local paths made absolute) and whether the
// destination was a collection or directory, and is written at once, so
// that a run stopped anywhere leaves a record. A record of an interrupted
// run must hold the same plan; its destination then resolves as it was
// found the first time (a collection that run made itself does not turn
// into the parent of a new one). A download's local destination is made
// absolute, so that the record's paths compare whatever way it is typed.
// RESTART_OPR_FAILED, reported, when the record belongs to another command
// or cannot be resumed safely.
int prepare_restart_plan(rcComm_t* conn, grixRestart_t& restart, grixPathInp_t& paths, bool upload);

// Whether the source at index was finished by the interrupted run.
bool finished_before(const grixRestart_t& restart, int index);

// Records that the next source is finished; what follows is done anew.
int record_source_done(grixRestart_t& restart);

// Before the transfer of one file to target (a data object when grid, else
// a local file): removes what the interrupted run left at target when it
// had begun this very file; then, when nothing is at target and the
// transfer would not overwrite, records target as begun, so that a later
// run may remove a partial copy there and nothing else.
void begin_file(rcComm_t* conn, grixRestart_t& restart, const char* target, bool grid, keyValPair_t* condInput);

// Records a bulk batch ending with last as begun.
void begin_batch(grixRestart_t& restart, const char* last);

// The batch begun was refused whole (the server writes all of a batch or
// nothing): a resumed run must not force it over what exists.
void batch_refused(grixRestart_t& restart);

} // namespace tevra::utilities

#endif
