// The seam between the core (app/, zv/) and the operating system.
//
// The core sees exactly these declarations on every platform. On Windows they
// bind to the real Win32 API and C runtime; on Linux to our own stand-in
// (platform/posix); in the driver tests to a scripted fake (platform/fake).
// Which one is decided at link time. We declare the few types ourselves so the
// core never includes <windows.h> and a fake can take the place of the real calls.
#pragma once

#include <cstdint>
#include <cstdio>

#ifdef _WIN32
#define ZV_WINAPI __stdcall
#else
#define ZV_WINAPI
#endif

extern "C" {

#ifdef _WIN32
typedef unsigned long DWORD;  // 32 bits there, as the API has it
#else
typedef std::uint32_t DWORD;
#endif
typedef int BOOL;
typedef void* HANDLE;
typedef void* HMODULE;
typedef wchar_t WCHAR;  // one UTF-16 code unit, also where wchar_t is 32 bits

#define INVALID_HANDLE_VALUE (reinterpret_cast<HANDLE>(static_cast<std::intptr_t>(-1)))
#define MAX_PATH 260

#define ERROR_FILE_NOT_FOUND 2L
#define ERROR_PATH_NOT_FOUND 3L
#define ERROR_ACCESS_DENIED 5L
#define ERROR_NOT_ENOUGH_MEMORY 8L
#define ERROR_NO_MORE_FILES 18L
#define ERROR_NOT_SUPPORTED 50L
#define ERROR_BAD_NETPATH 53L
#define ERROR_NETNAME_DELETED 64L
#define ERROR_BAD_NET_NAME 67L
#define ERROR_INVALID_PARAMETER 87L
#define ERROR_INSUFFICIENT_BUFFER 122L
#define ERROR_INVALID_NAME 123L
#define ERROR_DIRECTORY 267L
#define ERROR_FILENAME_EXCED_RANGE 206L
#define ERROR_IO_DEVICE 1117L
#define ERROR_LOGON_FAILURE 1326L

// The attribute bits and the symbolic-link reparse tag of a record. Guarded, so a
// file that also sees <windows.h> keeps the system's own definitions.
#ifndef FILE_ATTRIBUTE_READONLY
#define FILE_ATTRIBUTE_READONLY 0x00000001
#define FILE_ATTRIBUTE_HIDDEN 0x00000002
#define FILE_ATTRIBUTE_SYSTEM 0x00000004
#define FILE_ATTRIBUTE_DIRECTORY 0x00000010
#define FILE_ATTRIBUTE_ARCHIVE 0x00000020
#define FILE_ATTRIBUTE_DEVICE 0x00000040
#define FILE_ATTRIBUTE_NORMAL 0x00000080
#define FILE_ATTRIBUTE_TEMPORARY 0x00000100
#define FILE_ATTRIBUTE_SPARSE_FILE 0x00000200
#define FILE_ATTRIBUTE_REPARSE_POINT 0x00000400
#define FILE_ATTRIBUTE_COMPRESSED 0x00000800
#define FILE_ATTRIBUTE_OFFLINE 0x00001000
#define FILE_ATTRIBUTE_NOT_CONTENT_INDEXED 0x00002000
#define FILE_ATTRIBUTE_ENCRYPTED 0x00004000
#define FILE_ATTRIBUTE_VIRTUAL 0x00010000
#endif
#ifndef IO_REPARSE_TAG_SYMLINK
#define IO_REPARSE_TAG_SYMLINK 0xA000000C
#endif

typedef struct _FILETIME {
    DWORD dwLowDateTime;
    DWORD dwHighDateTime;
} FILETIME;

typedef struct _WIN32_FIND_DATAW {
    DWORD dwFileAttributes;
    FILETIME ftCreationTime;
    FILETIME ftLastAccessTime;
    FILETIME ftLastWriteTime;
    DWORD nFileSizeHigh;
    DWORD nFileSizeLow;
    DWORD dwReserved0;
    DWORD dwReserved1;
    WCHAR cFileName[MAX_PATH];
    WCHAR cAlternateFileName[14];
} WIN32_FIND_DATAW;

typedef enum _FINDEX_INFO_LEVELS { FindExInfoStandard, FindExInfoBasic, FindExInfoMaxInfoLevel } FINDEX_INFO_LEVELS;

typedef enum _FINDEX_SEARCH_OPS {
    FindExSearchNameMatch,
    FindExSearchLimitToDirectories,
    FindExSearchLimitToDevices,
    FindExSearchMaxSearchOp
} FINDEX_SEARCH_OPS;

HANDLE ZV_WINAPI FindFirstFileExW(const WCHAR* lpFileName, FINDEX_INFO_LEVELS fInfoLevelId, void* lpFindFileData,
                                  FINDEX_SEARCH_OPS fSearchOp, void* lpSearchFilter, DWORD dwAdditionalFlags);
BOOL ZV_WINAPI FindNextFileW(HANDLE hFindFile, WIN32_FIND_DATAW* lpFindFileData);
BOOL ZV_WINAPI FindClose(HANDLE hFindFile);
DWORD ZV_WINAPI GetModuleFileNameW(HMODULE hModule, WCHAR* lpFilename, DWORD nSize);
DWORD ZV_WINAPI GetLastError(void);
void ZV_WINAPI SetLastError(DWORD dwErrCode);

#ifndef _WIN32
// The C runtime's wide-path open. A mode without "b" gives a text-mode stream:
// every "\n" written reaches the file as "\r\n", as on Windows. The stream is the
// opening thread's alone: stdio takes no lock on it per call.
FILE* _wfopen(const wchar_t* filename, const wchar_t* mode);
#endif
}

#include "platform/runtime.h"
