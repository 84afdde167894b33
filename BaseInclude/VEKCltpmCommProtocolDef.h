// Command header at the start of every request payload that the file object sends to
// the pipe-IPC file service (object 101); written and read through CommHeader.h.
#pragma once

#include "VEKType.h"

typedef struct _tagVEK_COMM_PROTOCOL {
    DWORD dwCmd;
    DWORD dwResult;
    DWORD dwExtendSize;  // payload bytes after this header
} VEK_COMM_PROTOCOL, *PVEK_COMM_PROTOCOL;

#define VEK_COMM_PROTOCOL_SIZE 24

// File-service commands (2 and 3 are not used).
#define VEK_FILE_CMD_OPEN 1
#define VEK_FILE_CMD_SEEK_TO 4
#define VEK_FILE_CMD_SEEK_TO_BEGIN 5
#define VEK_FILE_CMD_SEEK_TO_END 6
#define VEK_FILE_CMD_GET_SIZE 7
#define VEK_FILE_CMD_CLOSE 8
#define VEK_FILE_CMD_READ 9
#define VEK_FILE_CMD_WRITE 10
#define VEK_FILE_CMD_FLUSH 11
#define VEK_FILE_CMD_END_OF_FILE 12
