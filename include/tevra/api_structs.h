/* Every record that crosses the wire, in the in-memory form that its packing
 * instruction describes. The shared records (message header, error stack,
 * key-value list, byte buffer, generic query, version, transfer statistics,
 * restart info) keep their own headers and are included here. */
#ifndef TEVRA_API_STRUCTS_H
#define TEVRA_API_STRUCTS_H

#include <tevra/bytes_buf.h>
#include <tevra/data_object.h>
#include <tevra/error_stack.h>
#include <tevra/file_ops.h>
#include <tevra/gen_query.h>
#include <tevra/key_value.h>
#include <tevra/misc_structs.h>
#include <tevra/ms_param.h>
#include <tevra/msg_header.h>
#include <tevra/rc_comm.h>

#endif
