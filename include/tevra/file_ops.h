/* Request and reply records of the low-level file and structured-file
 * operations. Each record is the in-memory form of the packing instruction
 * named in its comment (fields in instruction order, natural alignment). */
#ifndef TEVRA_FILE_OPS_H
#define TEVRA_FILE_OPS_H

#include <tevra/data_object.h>

/* Under C++ this opens an extern "C" block, so the records and their names are the same for C and
   C++ code that shares this header. */
TEVRA_BEGIN_C

/* "fileOpenInp_PI" (also the input of file create). */
typedef struct FileOpenInp {
    /* Field order is the wire order of the named instruction. Moving, adding or resizing a field
       here without changing the instruction makes packing and unpacking disagree, and this holds
       for every record below. */
    char resc_name_[MAX_NAME_LEN];
    char resc_hier_[MAX_NAME_LEN];
    char objPath[MAX_NAME_LEN];
    int otherFlags;
    grixHostAddr_t addr;
    char fileName[MAX_NAME_LEN];
    int flags;
    int mode;
    grixLong_t dataSize;
    keyValPair_t condInput;
    char in_pdmo[MAX_NAME_LEN];
} fileOpenInp_t;
/* Create has no record of its own, so a change to FileOpenInp changes the create input as well. */
typedef fileOpenInp_t fileCreateInp_t;

/* "fileChksumInp_PI" */
typedef struct FileChksumInp {
    grixHostAddr_t addr;
    char fileName[MAX_NAME_LEN];
    char rescHier[MAX_NAME_LEN];
    char objPath[MAX_NAME_LEN];
    int flags;
    char in_pdmo[MAX_NAME_LEN];
    char orig_chksum[NAME_LEN];
    grixLong_t dataSize;
    keyValPair_t condInput;
} fileChksumInp_t;

/* "fileChksumOut_PI" */
typedef struct FileChksumOut {
    char chksumStr[NAME_LEN];
} fileChksumOut_t;

/* "fileLseekInp_PI" */
typedef struct FileLseekInp {
    int fileInx;
    /* Any padding the compiler puts between the int before this field and this field is left as it
       falls, because the records use natural alignment. */
    grixLong_t offset;
    int whence;
} fileLseekInp_t;

/* "fileLseekOut_PI" */
typedef struct FileLseekOut {
    grixLong_t offset;
} fileLseekOut_t;
/* In C the struct tag FileLseekOut is not a type name by itself; this typedef makes it one. The
   other aliases below whose name matches their tag do the same. */
typedef fileLseekOut_t FileLseekOut;

/* "fileStatInp_PI" */
typedef struct FileStatInp {
    grixHostAddr_t addr;
    char fileName[MAX_NAME_LEN];
    char rescHier[MAX_NAME_LEN];
    char objPath[MAX_NAME_LEN];
    grixLong_t rescId;
} fileStatInp_t;

/* "fileUnlinkInp_PI" */
typedef struct FileUnlinkInp {
    grixHostAddr_t addr;
    char fileName[MAX_NAME_LEN];
    char rescHier[MAX_NAME_LEN];
    char objPath[MAX_NAME_LEN];
    char in_pdmo[MAX_NAME_LEN];
} fileUnlinkInp_t;

/* "fileReadInp_PI" */
typedef struct FileReadInp {
    int fileInx;
    /* Read and write inputs have the same two fields but stay separate types, one per instruction,
       so either can change without the other. */
    int len;
} fileReadInp_t;

/* "fileWriteInp_PI" */
typedef struct FileWriteInp {
    int fileInx;
    int len;
} fileWriteInp_t;

/* "fileChmodInp_PI" */
typedef struct FileChmodInp {
    grixHostAddr_t addr;
    char fileName[MAX_NAME_LEN];
    /* mode sits between fileName and rescHier because that is the instruction's order, unlike the
       open record, where mode follows flags. */
    int mode;
    char rescHier[MAX_NAME_LEN];
    char objPath[MAX_NAME_LEN];
} fileChmodInp_t;

/* "fileCloseInp_PI" */
typedef struct FileCloseInp {
    int fileInx;
    char in_pdmo[MAX_NAME_LEN];
} fileCloseInp_t;

/* "fileGetFsFreeSpaceInp_PI" */
typedef struct FileGetFreespaceInp {
    grixHostAddr_t addr;
    char fileName[MAX_NAME_LEN];
    char rescHier[MAX_NAME_LEN];
    char objPath[MAX_NAME_LEN];
    int flag;
} fileGetFsFreeSpaceInp_t;

/* "fileGetFsFreeSpaceOut_PI" */
typedef struct FileGetFreespaceOut {
    grixLong_t size;
} fileGetFsFreeSpaceOut_t;

/* "fileMkdirInp_PI" */
typedef struct FileMkdirInp {
    grixHostAddr_t addr;
    char dirName[MAX_NAME_LEN];
    char rescHier[MAX_NAME_LEN];
    int mode;
    keyValPair_t condInput;
} fileMkdirInp_t;

/* "fileOpendirInp_PI" */
typedef struct FileOpendirInp {
    char resc_name_[MAX_NAME_LEN];
    char resc_hier_[MAX_NAME_LEN];
    char objPath[MAX_NAME_LEN];
    grixHostAddr_t addr;
    char dirName[MAX_NAME_LEN];
} fileOpendirInp_t;

/* "fileReaddirInp_PI" */
typedef struct FileReaddirInp {
    int fileInx;
} fileReaddirInp_t;

/* "fileClosedirInp_PI" */
typedef struct FileClosedirInp {
    int fileInx;
} fileClosedirInp_t;

/* "fileRenameInp_PI" */
typedef struct FileRenameInp {
    grixHostAddr_t addr;
    char oldFileName[MAX_NAME_LEN];
    char newFileName[MAX_NAME_LEN];
    char rescHier[MAX_NAME_LEN];
    char objPath[MAX_NAME_LEN];
} fileRenameInp_t;

/* "fileRmdirInp_PI" */
typedef struct FileRmdirInp {
    int flag;
    grixHostAddr_t addr;
    char dirName[MAX_NAME_LEN];
    char rescHier[MAX_NAME_LEN];
} fileRmdirInp_t;

/* "fileStageSyncInp_PI" */
typedef struct FileStageSyncInp {
    int mode;
    int flags;
    grixLong_t dataSize;
    grixHostAddr_t addr;
    char filename[MAX_NAME_LEN];
    char cacheFilename[MAX_NAME_LEN];
    char objPath[MAX_NAME_LEN];
    char rescHier[MAX_NAME_LEN];
    keyValPair_t condInput;
} fileStageSyncInp_t;

/* "fileSyncOut_PI", "fileRenameOut_PI", "fileCreateOut_PI", "filePutOut_PI":
 * one physical file name each. */
typedef struct FileSyncOut {
    /* The four output records share one layout yet are distinct types, so a pointer to one does
       not convert to another without a cast. */
    char file_name[MAX_NAME_LEN];
} fileSyncOut_t;
typedef struct FileRenameOut {
    char file_name[MAX_NAME_LEN];
} fileRenameOut_t;
typedef struct FileCreateOut {
    char file_name[MAX_NAME_LEN];
} fileCreateOut_t;
typedef struct FilePutOut {
    char file_name[MAX_NAME_LEN];
} filePutOut_t;

/* File status ("GrixStat_PI"); times are seconds since the epoch. */
typedef struct GrixStat {
    /* Only the size is grixLong_t; every other field, the times included, is int, so a wider value
       is narrowed when it is assigned into one of them. */
    grixLong_t st_size;
    int st_dev;
    int st_ino;
    int st_mode;
    int st_nlink;
    int st_uid;
    int st_gid;
    int st_rdev;
    int st_atim;
    int st_mtim;
    int st_ctim;
    int st_blksize;
    int st_blocks;
} grixStat_t;
typedef grixStat_t grixStat;

/* One directory entry ("GrixDirent_PI"). */
typedef struct GrixDirent {
    int d_offset;
    int d_ino;
    int d_reclen;
    int d_namlen;
    /* Names in a directory entry use LONG_NAME_LEN, not the MAX_NAME_LEN of the path fields. */
    char d_name[LONG_NAME_LEN];
} grixDirent_t;
typedef grixDirent_t grixDirent;

/* A file inside a structured file ("SubFile_PI"). */
typedef struct SubFile {
    grixHostAddr_t addr;
    char subFilePath[MAX_NAME_LEN];
    int mode;
    int flags;
    grixLong_t offset;
    /* This is a pointer, not an embedded record. Assigning or memcpy-ing a subFile_t copies only
       the address, so both copies share one specColl_t. */
    specColl_t* specColl;
} subFile_t;
/* Subfile differs from the tag SubFile in case, so it is a third spelling beside subFile_t and
   struct SubFile; all three name one type. */
typedef subFile_t Subfile;

/* "SubStructFileFdOpr_PI" */
typedef struct SubStructFileFdOpr {
    grixHostAddr_t addr;
    int type;
    int fd;
    int len;
} subStructFileFdOprInp_t;
typedef subStructFileFdOprInp_t SubStructFileFdOpr;

/* "SubStructFileLseekInp_PI" */
typedef struct SubStructFileLseekInp {
    grixHostAddr_t addr;
    int type;
    int fd;
    grixLong_t offset;
    int whence;
} subStructFileLseekInp_t;
typedef subStructFileLseekInp_t SubStructFileLseekInp;

/* "SubStructFileRenameInp_PI" */
typedef struct SubStructFileRenameInp {
    /* The subFile is embedded by value, so this record carries its specColl pointer along, shared
       in the same way as on any copy. */
    subFile_t subFile;
    char newSubFilePath[MAX_NAME_LEN];
    char resc_hier[MAX_NAME_LEN];
} subStructFileRenameInp_t;
typedef subStructFileRenameInp_t SubStructFileRenameInp;

/* "StructFileOprInp_PI" */
typedef struct StructFileOprInp {
    grixHostAddr_t addr;
    int oprType;
    int flags;
    specColl_t* specColl;
    keyValPair_t condInput;
} structFileOprInp_t;
typedef structFileOprInp_t StructFileOprInp;

/* "StructFileExtAndRegInp_PI" */
typedef struct StructFileExtAndRegInp {
    char objPath[MAX_NAME_LEN];
    char collection[MAX_NAME_LEN];
    int oprType;
    int flags;
    keyValPair_t condInput;
} structFileExtAndRegInp_t;
typedef structFileExtAndRegInp_t StructFileExtAndRegInp;

/* This closes the block opened by TEVRA_BEGIN_C. The two must stay paired, or C++ builds of every
   file that includes this header fail on the unbalanced brace. */
TEVRA_END_C

#endif
