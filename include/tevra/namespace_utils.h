/* The listing, collection-making and working-collection utilities behind
 * vls, vmkdir and vcd. Each returns 0 or a negative code (the first
 * failure); failures a user must hear of are reported through
 * grixReportFailure (failure_report.h). */
#ifndef TEVRA_NAMESPACE_UTILS_H
#define TEVRA_NAMESPACE_UTILS_H

#include <tevra/export.h>
#include <tevra/grix_args.h>
#include <tevra/grix_env.h>
#include <tevra/grix_path.h>
#include <tevra/rc_comm.h>

TEVRA_BEGIN_C

/* Lists each source on standard output: a data object as its name (with -l
 * one line per replica: owner, replica number, resource, size, time, "&" for
 * a good replica, name; -L adds the checksum and physical path below), a
 * collection as "COLLECTION:" followed by its data objects and "  C- SUB"
 * for its sub-collections; with -r every collection below as well, each
 * under its own heading. */
TEVRA_EXPORT int lsUtil(rcComm_t* conn, grixEnv* env, grixArguments_t* options, grixPathInp_t* paths);
/* Makes each source collection; with -p also its missing parents, and an
 * existing one is no failure. */
TEVRA_EXPORT int mkdirUtil(rcComm_t* conn, grixArguments_t* options, grixPathInp_t* paths);
/* Makes collection (a resolved path) the working collection of the session:
 * "tevra_cwd" in the session file named by env. It must be a collection. */
TEVRA_EXPORT int cdUtil(rcComm_t* conn, grixEnv* env, const char* collection);

TEVRA_END_C

#endif
