/* The client call family as one list: X(SHAPE, function, API number, input
 * type, output type). Every plain member is generated from its row; members
 * of shape SPECIAL do more than one request and are written out by hand
 * (their rows still give their numbers). "void" marks an unused type; an
 * output type of char is a NUL-terminated text (char** output) that the
 * caller frees with free().
 *
 * Shapes (arguments after the connection, in this order):
 *   IN         In* input
 *   IN_BS      In* input, bytesBuf_t* inputStream
 *   IN_OUT     In* input, Out** output
 *   IN_BSOUT   In* input, bytesBuf_t* outputStream
 *   IN_BS_OUT  In* input, bytesBuf_t* inputStream, Out** output
 *   OUT        Out** output
 */
#ifndef TEVRA_CLIENT_CALL_LIST_H
#define TEVRA_CLIENT_CALL_LIST_H

/* Each row expands X with all five arguments, so any X a consumer defines must take five
   parameters, including for SPECIAL rows, whose types (such as char*) are not tied to the shape
   table. For example, under the IN_OUT shape, the row for rcFileCreate (500) describes a member
   taking the connection, a fileCreateInp_t* input and a fileCreateOut_t** output. Rows whose input
   type is int take an int* input under their shape. The API numbers rise strictly from row to row
   with no repeats. Every row but the last ends in a backslash, so a new row must keep that
   continuation. */
#define TEVRA_CLIENT_CALL_LIST(X)                                                                 \
    X(IN_OUT, rcFileCreate, 500, fileCreateInp_t, fileCreateOut_t)                                \
    X(IN, rcFileOpen, 501, fileOpenInp_t, void)                                                   \
    X(IN_BS, rcFileWrite, 502, fileWriteInp_t, void)                                              \
    X(IN, rcFileClose, 503, fileCloseInp_t, void)                                                 \
    X(IN_OUT, rcFileLseek, 504, fileLseekInp_t, fileLseekOut_t)                                   \
    X(IN_BSOUT, rcFileRead, 505, fileReadInp_t, void)                                             \
    X(IN, rcFileUnlink, 506, fileUnlinkInp_t, void)                                               \
    X(IN, rcFileMkdir, 507, fileMkdirInp_t, void)                                                 \
    X(IN, rcFileChmod, 508, fileChmodInp_t, void)                                                 \
    X(IN, rcFileRmdir, 509, fileRmdirInp_t, void)                                                 \
    X(IN_OUT, rcFileStat, 510, fileStatInp_t, grixStat_t)                                         \
    X(IN_OUT, rcFileGetFsFreeSpace, 514, fileGetFsFreeSpaceInp_t, fileGetFsFreeSpaceOut_t)        \
    X(IN, rcFileOpendir, 515, fileOpendirInp_t, void)                                             \
    X(IN, rcFileClosedir, 516, fileClosedirInp_t, void)                                           \
    X(IN_OUT, rcFileReaddir, 517, fileReaddirInp_t, grixDirent_t)                                 \
    X(IN_BS_OUT, rcFilePut, 518, fileOpenInp_t, filePutOut_t)                                     \
    X(IN_BSOUT, rcFileGet, 519, fileOpenInp_t, void)                                              \
    X(IN_OUT, rcFileChksum, 520, fileChksumInp_t, fileChksumOut_t)                                \
    X(IN, rcChkNVPathPerm, 521, fileOpenInp_t, void)                                              \
    X(IN_OUT, rcFileRename, 522, fileRenameInp_t, fileRenameOut_t)                                \
    X(IN, rcFileTruncate, 523, fileOpenInp_t, void)                                               \
    X(IN, rcFileStageToCache, 524, fileStageSyncInp_t, void)                                      \
    X(IN_OUT, rcFileSyncToArch, 525, fileStageSyncInp_t, fileSyncOut_t)                           \
    X(IN, rcDataObjCreate, 601, dataObjInp_t, void)                                               \
    X(IN, rcDataObjOpen, 602, dataObjInp_t, void)                                                 \
    X(SPECIAL, rcDataObjPut, 606, dataObjInp_t, portalOprOut_t)                                   \
    X(IN_OUT, rcDataPut, 607, dataOprInp_t, portalOprOut_t)                                       \
    X(SPECIAL, rcDataObjGet, 608, dataObjInp_t, portalOprOut_t)                                   \
    X(IN_OUT, rcDataGet, 609, dataOprInp_t, portalOprOut_t)                                       \
    X(IN, rcDataCopy, 611, dataCopyInp_t, void)                                                   \
    X(IN_OUT, rcSimpleQuery, 614, simpleQueryInp_t, simpleQueryOut_t)                             \
    X(IN, rcDataObjUnlink, 615, dataObjInp_t, void)                                               \
    X(SPECIAL, rcRegDataObj, 619, dataObjInfo_t, dataObjInfo_t)                                   \
    X(IN, rcUnregDataObj, 620, unregDataObj_t, void)                                              \
    X(SPECIAL, rcRegReplica, 621, regReplica_t, void)                                             \
    X(SPECIAL, rcModDataObjMeta, 622, modDataObjMeta_t, void)                                     \
    X(IN_OUT, rcRuleExecSubmit, 623, ruleExecSubmitInp_t, char)                                    \
    X(IN, rcRuleExecDel, 624, ruleExecDelInp_t, void)                                             \
    X(SPECIAL, rcExecMyRule, 625, execMyRuleInp_t, msParamArray_t)                                \
    X(SPECIAL, rcOprComplete, 626, int, void)                                                     \
    X(IN, rcDataObjRename, 627, dataObjCopyInp_t, void)                                           \
    X(SPECIAL, rcDataObjRsync, 628, dataObjInp_t, msParamArray_t)                                 \
    X(IN_OUT, rcDataObjChksum, 629, dataObjInp_t, char)                                            \
    X(IN, rcPhyPathReg, 630, dataObjInp_t, void)                                                  \
    X(IN, rcDataObjTrim, 632, dataObjInp_t, void)                                                 \
    X(IN_OUT, rcObjStat, 633, dataObjInp_t, grixObjStat_t)                                        \
    X(IN, rcSubStructFileCreate, 635, subFile_t, void)                                            \
    X(IN, rcSubStructFileOpen, 636, subFile_t, void)                                              \
    X(IN_BSOUT, rcSubStructFileRead, 637, subStructFileFdOprInp_t, void)                          \
    X(IN_BS, rcSubStructFileWrite, 638, subStructFileFdOprInp_t, void)                            \
    X(IN, rcSubStructFileClose, 639, subStructFileFdOprInp_t, void)                               \
    X(IN, rcSubStructFileUnlink, 640, subFile_t, void)                                            \
    X(IN_OUT, rcSubStructFileStat, 641, subFile_t, grixStat_t)                                    \
    X(IN_OUT, rcSubStructFileLseek, 643, subStructFileLseekInp_t, fileLseekOut_t)                 \
    X(IN, rcSubStructFileRename, 644, subStructFileRenameInp_t, void)                             \
    X(IN_OUT, rcQuerySpecColl, 645, dataObjInp_t, genQueryOut_t)                                  \
    X(IN, rcSubStructFileMkdir, 647, subFile_t, void)                                             \
    X(IN, rcSubStructFileRmdir, 648, subFile_t, void)                                             \
    X(IN, rcSubStructFileOpendir, 649, subFile_t, void)                                           \
    X(IN_OUT, rcSubStructFileReaddir, 650, subStructFileFdOprInp_t, grixDirent_t)                 \
    X(IN, rcSubStructFileClosedir, 651, subStructFileFdOprInp_t, void)                            \
    X(IN, rcDataObjTruncate, 652, dataObjInp_t, void)                                             \
    X(IN, rcSubStructFileTruncate, 653, subFile_t, void)                                          \
    X(IN_OUT, rcGetXmsgTicket, 654, getXmsgTicketInp_t, xmsgTicketInfo_t)                         \
    X(IN, rcSendXmsg, 655, sendXmsgInp_t, void)                                                   \
    X(IN_OUT, rcRcvXmsg, 656, rcvXmsgInp_t, rcvXmsgOut_t)                                         \
    X(IN_BSOUT, rcSubStructFileGet, 657, subFile_t, void)                                         \
    X(IN_BS, rcSubStructFilePut, 658, subFile_t, void)                                            \
    X(IN, rcSyncMountedColl, 659, dataObjInp_t, void)                                             \
    X(IN, rcStructFileSync, 660, structFileOprInp_t, void)                                        \
    X(IN, rcCloseCollection, 661, int, void)                                                      \
    X(IN, rcStructFileExtract, 664, structFileOprInp_t, void)                                     \
    X(IN, rcStructFileExtAndReg, 665, structFileExtAndRegInp_t, void)                             \
    X(IN, rcStructFileBundle, 666, structFileExtAndRegInp_t, void)                                \
    X(IN, rcChkObjPermAndStat, 667, chkObjPermAndStat_t, void)                                    \
    X(IN_OUT, rcGetRemoteZoneResc, 668, dataObjInp_t, grixHostAddr_t)                             \
    X(IN_OUT, rcDataObjOpenAndStat, 669, dataObjInp_t, openStat_t)                                \
    X(IN_BSOUT, rcL3FileGetSingleBuf, 670, int, void)                                             \
    X(IN_BS, rcL3FilePutSingleBuf, 671, int, void)                                                \
    X(IN_OUT, rcDataObjCreateAndStat, 672, dataObjInp_t, openStat_t)                              \
    X(IN, rcDataObjClose, 673, openedDataObjInp_t, void)                                          \
    X(IN_OUT, rcDataObjLseek, 674, openedDataObjInp_t, fileLseekOut_t)                            \
    X(IN_BSOUT, rcDataObjRead, 675, openedDataObjInp_t, void)                                     \
    X(IN_BS, rcDataObjWrite, 676, openedDataObjInp_t, void)                                       \
    X(SPECIAL, rcCollRepl, 677, collInp_t, collOprStat_t)                                         \
    X(IN, rcOpenCollection, 678, collInp_t, void)                                                 \
    X(SPECIAL, rcRmColl, 679, collInp_t, collOprStat_t)                                           \
    X(IN, rcModColl, 680, collInp_t, void)                                                        \
    X(IN, rcCollCreate, 681, collInp_t, void)                                                     \
    X(IN, rcDataObjUnlock, 682, dataObjInp_t, void)                                               \
    X(IN, rcRegColl, 683, collInp_t, void)                                                        \
    X(IN, rcPhyBundleColl, 684, structFileExtAndRegInp_t, void)                                   \
    X(IN, rcUnbunAndRegPhyBunfile, 685, dataObjInp_t, void)                                       \
    X(IN_OUT, rcGetHostForPut, 686, dataObjInp_t, char)                                            \
    X(IN_OUT, rcGetRescQuota, 687, getRescQuotaInp_t, rescQuota_t)                                \
    X(IN_OUT, rcBulkDataObjReg, 688, genQueryOut_t, genQueryOut_t)                                \
    X(IN_BS, rcBulkDataObjPut, 689, bulkOprInp_t, void)                                           \
    X(IN_OUT, rcProcStat, 690, procStatInp_t, genQueryOut_t)                                      \
    X(IN_BSOUT, rcStreamRead, 691, fileReadInp_t, void)                                           \
    X(IN_OUT, rcExecCmd, 692, execCmd_t, execCmdOut_t)                                            \
    X(IN, rcStreamClose, 693, fileCloseInp_t, void)                                               \
    X(IN_OUT, rcGetHostForGet, 694, dataObjInp_t, char)                                            \
    X(SPECIAL, rcDataObjRepl, 695, dataObjInp_t, transferStat_t)                                  \
    X(SPECIAL, rcDataObjCopy, 696, dataObjCopyInp_t, transferStat_t)                              \
    X(SPECIAL, rcDataObjPhymv, 697, dataObjInp_t, transferStat_t)                                 \
    X(IN, rcDataObjLock, 699, dataObjInp_t, void)                                                 \
    X(OUT, rcGetMiscSvrInfo, 700, void, miscSvrInfo_t)                                            \
    X(IN, rcGeneralAdmin, 701, generalAdminInp_t, void)                                           \
    X(IN_OUT, rcGenQuery, 702, genQueryInp_t, genQueryOut_t)                                      \
    X(OUT, rcAuthRequest, 703, void, authRequestOut_t)                                            \
    X(IN, rcAuthResponse, 704, authResponseInp_t, void)                                           \
    X(IN_OUT, rcAuthCheck, 705, authCheckInp_t, authCheckOut_t)                                   \
    X(IN, rcModAVUMetadata, 706, modAVUMetadataInp_t, void)                                       \
    X(IN, rcModAccessControl, 707, modAccessControlInp_t, void)                                   \
    X(IN, rcRuleExecMod, 708, ruleExecModInp_t, void)                                             \
    X(OUT, rcGetTempPassword, 709, void, getTempPasswordOut_t)                                    \
    X(IN, rcGeneralUpdate, 710, generalUpdateInp_t, void)                                         \
    X(IN_OUT, rcReadCollection, 713, int, collEnt_t)                                              \
    X(IN, rcUserAdmin, 714, userAdminInp_t, void)                                                 \
    X(IN, rcGeneralRowInsert, 715, generalRowInsertInp_t, void)                                   \
    X(IN, rcGeneralRowPurge, 716, generalRowPurgeInp_t, void)                                     \
    X(IN, rcEndTransaction, 718, endTransactionInp_t, void)                                       \
    X(IN_OUT, rcSpecificQuery, 722, specificQueryInp_t, genQueryOut_t)                            \
    X(IN, rcTicketAdmin, 723, ticketAdminInp_t, void)                                             \
    X(IN_OUT, rcGetTempPasswordForOther, 724, getTempPasswordForOtherInp_t, getTempPasswordForOtherOut_t) \
    X(IN_OUT, rcPamAuthRequest, 725, pamAuthRequestInp_t, pamAuthRequestOut_t)                    \
    X(IN_OUT, rcGetLimitedPassword, 726, getLimitedPasswordInp_t, getLimitedPasswordOut_t)        \
    X(IN, rcSslStart, 1100, sslStartInp_t, void)                                                  \
    X(IN, rcSslEnd, 1101, sslEndInp_t, void)                                                      \
    X(IN_OUT, rcAuthPluginRequest, 1201, authPluginReqInp_t, authPluginReqOut_t)                  \
    X(IN_OUT, rcGetHierarchyForResc, 1203, get_hierarchy_for_resc_inp_t, get_hierarchy_for_resc_out_t) \
    X(IN_OUT, rcGetHierFromLeafId, 1204, get_hier_inp_t, get_hier_out_t)                          \
    X(IN, rcExecRuleExpression, 1206, exec_rule_expression_t, void)                               \
    X(OUT, rcServerReport, 10204, void, bytesBuf_t)                                               \
    X(OUT, rcZoneReport, 10205, void, bytesBuf_t)                                                 \
    X(OUT, rcClientHints, 10215, void, bytesBuf_t)                                                \
    X(OUT, rcIESClientHints, 10216, void, bytesBuf_t)                                             \
    X(SPECIAL, rc_get_file_descriptor_info, 20000, char, char*)                                   \
    X(SPECIAL, rc_data_object_modify_info, 20001, bytesBuf_t, void)                               \
    X(SPECIAL, rc_atomic_apply_metadata_operations, 20002, char, char*)                           \
    X(SPECIAL, rc_replica_open, 20003, dataObjInp_t, char*)                                       \
    X(SPECIAL, rc_replica_close, 20004, char, void)                                               \
    X(SPECIAL, rc_atomic_apply_acl_operations, 20005, char, char*)                                \
    X(SPECIAL, rc_data_object_finalize, 20006, char, char*)                                       \
    X(SPECIAL, rc_touch, 20007, char, void)                                                       \
    X(SPECIAL, rc_register_physical_path, 20008, dataObjInp_t, char*)

#endif
