/* Column numbers of the generic query (API 702): the catalog's columns as they
 * travel in a GenQueryInp's select and condition lists and in the attriInx of
 * a GenQueryOut. Numbers are part of the wire protocol: never renumber.
 *
 * Values are texts: times are decimal seconds since the epoch, zero-padded to
 * 11 digits so that text order is time order; sizes, modes, ids, replica
 * numbers and statuses are decimal. docs/protocol.md ("Generic query")
 * lists which columns a query may combine and the condition syntax. */
#ifndef TEVRA_QUERY_COLUMNS_H
#define TEVRA_QUERY_COLUMNS_H

/* Zone. */
#define COL_ZONE_ID 101
#define COL_ZONE_NAME 102
#define COL_ZONE_TYPE 103

/* Users. */
#define COL_USER_ID 201
#define COL_USER_NAME 202
#define COL_USER_TYPE 203
#define COL_USER_ZONE 204

/* Storage resources. */
#define COL_R_RESC_ID 301
#define COL_R_RESC_NAME 302
#define COL_R_ZONE_NAME 303
#define COL_R_TYPE_NAME 304
#define COL_R_CLASS_NAME 305
#define COL_R_LOC 306
#define COL_R_VAULT_PATH 307

/* Data objects: one row per replica. */
#define COL_D_DATA_ID 401
#define COL_D_COLL_ID 402
#define COL_DATA_NAME 403
#define COL_DATA_REPL_NUM 404
#define COL_DATA_VERSION 405
#define COL_DATA_TYPE_NAME 406
#define COL_DATA_SIZE 407
#define COL_D_RESC_NAME 409
#define COL_D_DATA_PATH 410
#define COL_D_OWNER_NAME 411
#define COL_D_OWNER_ZONE 412
#define COL_D_REPL_STATUS 413
#define COL_D_DATA_STATUS 414
#define COL_D_DATA_CHECKSUM 415
#define COL_D_EXPIRY 416
#define COL_D_MAP_ID 417
#define COL_D_COMMENTS 418
#define COL_D_CREATE_TIME 419
#define COL_D_MODIFY_TIME 420
#define COL_DATA_MODE 421
#define COL_D_RESC_HIER 422
#define COL_D_RESC_ID 423

/* Collections. */
#define COL_COLL_ID 500
#define COL_COLL_NAME 501
#define COL_COLL_PARENT_NAME 502
#define COL_COLL_OWNER_NAME 503
#define COL_COLL_OWNER_ZONE 504
#define COL_COLL_MAP_ID 505
#define COL_COLL_INHERITANCE 506
#define COL_COLL_COMMENTS 507
#define COL_COLL_CREATE_TIME 508
#define COL_COLL_MODIFY_TIME 509
#define COL_COLL_TYPE 510
#define COL_COLL_INFO1 511
#define COL_COLL_INFO2 512

/* Access to data objects and collections. */
#define COL_DATA_ACCESS_NAME 701
#define COL_DATA_TOKEN_NAMESPACE 702
#define COL_DATA_ACCESS_USER_ID 703
#define COL_DATA_ACCESS_DATA_ID 704
#define COL_COLL_ACCESS_NAME 711
#define COL_COLL_TOKEN_NAMESPACE 712
#define COL_COLL_ACCESS_USER_NAME 1300
#define COL_COLL_ACCESS_USER_ZONE 1301

/* Attribute table of a bulk upload (API 689), beside COL_DATA_NAME (the
 * object's full path), COL_DATA_MODE and COL_D_DATA_CHECKSUM: the offset in
 * the byte stream just past the object's last byte. */
#define COL_BULK_DATA_END_OFFSET 10000

/* The largest page of rows one reply carries. */
#define MAX_GEN_QUERY_ROWS 256

#endif
