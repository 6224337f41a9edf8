// The device's file system: the object store ("\"), the flash
// ("\ResidentFlash") and an inserted update medium ("\Hard Disk").
//
// Device paths are mapped into DeviceRoot()/objstore. Names are matched
// without regard to case, like the device's file system. A path that would
// leave the root (".." above the root, a host path, a link pointing out) is
// refused with ERROR_ACCESS_DENIED (ERROR_INVALID_NAME for a malformed path).
#pragma once

#include <cstdio>
#include <string>

#include "platform/base/ce_types.h"

namespace ce {

// --- host mapping (host-side helpers) ---------------------------------------
namespace host {
// Maps a device path to the host path inside the device root, resolving each
// existing component case-insensitively. Returns false when the path is
// malformed or would leave the root.
bool HostPathOf(const std::u16string& devicePath, std::string* hostPath);
bool HostPathOf(const char* devicePath8, std::string* hostPath);  // 8-bit (cp1251) path

// Names of the device manager ("LPT1:", "COM1:", "NDS0:": three to five
// letters, a digit, a colon) are opened by the opener the device manager
// registers here; CreateFileW passes them on unchanged. Without an opener
// such a name is ERROR_FILE_NOT_FOUND.
using DeviceFileOpener = HANDLE (*)(LPCWSTR deviceName, DWORD access, DWORD shareMode,
                                    DWORD creationDisposition, DWORD flagsAndAttributes);
void SetDeviceFileOpener(DeviceFileOpener opener);
bool IsDeviceFileName(LPCWSTR name);

// A full flash, for trying what the device does when it is full: while the
// file RunFolder()/store-full exists, every write through a stream opened
// for writing in "\ResidentFlash" fails with ENOSPC (fwrite, fflush or
// fclose report it). Opening, truncating, reading, renaming and deleting
// still work; files outside the flash (the object store's RAM) are written.
inline constexpr char kStoreFullFile[] = "store-full";
bool StoreIsFull();
}  // namespace host

// --- stream functions --------------------------------------------------------
// fopen on a device path (8-bit or wide). The text-mode letter "t" is accepted
// and ignored (files keep LF line ends, like the device's text files after
// the CRT's translation). Returns nullptr with errno and the last error set.
// The result is an ordinary FILE*: fgets, fprintf, fread, fwrite, fseek,
// ftell and fclose are the C library's.
std::FILE* fopen(const char* devicePath, const char* mode);
std::FILE* _wfopen(LPCWSTR devicePath, LPCWSTR mode);

// --- file handles -------------------------------------------------------------
inline constexpr DWORD GENERIC_READ = 0x80000000;
inline constexpr DWORD GENERIC_WRITE = 0x40000000;
inline constexpr DWORD FILE_SHARE_READ = 0x00000001;
inline constexpr DWORD FILE_SHARE_WRITE = 0x00000002;
inline constexpr DWORD CREATE_NEW = 1;
inline constexpr DWORD CREATE_ALWAYS = 2;
inline constexpr DWORD OPEN_EXISTING = 3;
inline constexpr DWORD OPEN_ALWAYS = 4;
inline constexpr DWORD TRUNCATE_EXISTING = 5;
inline constexpr DWORD FILE_ATTRIBUTE_READONLY = 0x00000001;
inline constexpr DWORD FILE_ATTRIBUTE_HIDDEN = 0x00000002;
inline constexpr DWORD FILE_ATTRIBUTE_DIRECTORY = 0x00000010;
inline constexpr DWORD FILE_ATTRIBUTE_ARCHIVE = 0x00000020;
inline constexpr DWORD FILE_ATTRIBUTE_NORMAL = 0x00000080;
inline constexpr DWORD INVALID_FILE_ATTRIBUTES = 0xFFFFFFFF;
inline constexpr DWORD INVALID_FILE_SIZE = 0xFFFFFFFF;
inline constexpr DWORD FILE_BEGIN = 0;
inline constexpr DWORD FILE_CURRENT = 1;
inline constexpr DWORD FILE_END = 2;
inline constexpr DWORD INVALID_SET_FILE_POINTER = 0xFFFFFFFF;
inline constexpr DWORD ERROR_NO_MORE_FILES = 18;
inline constexpr DWORD ERROR_NEGATIVE_SEEK = 131;
inline constexpr DWORD FILE_FLAG_OVERLAPPED = 0x40000000;

// Share modes are not enforced: as on the device with share-deny-none, a
// file open for reading by another process can still be rewritten.
// Files only: a name of the device manager ("LPT1:", "RTT1:", "COM1:") is
// opened by the device manager's CreateFileW (platform/devmgr), which falls
// back to this one for every other path.
HANDLE CreateFileW(LPCWSTR devicePath, DWORD access, DWORD shareMode, SECURITY_ATTRIBUTES* attributes,
                   DWORD creationDisposition, DWORD flagsAndAttributes, HANDLE templateFile);
BOOL ReadFile(HANDLE file, LPVOID buffer, DWORD bytesToRead, DWORD* bytesRead, void* overlapped);
BOOL WriteFile(HANDLE file, LPCVOID buffer, DWORD bytesToWrite, DWORD* bytesWritten, void* overlapped);
DWORD SetFilePointer(HANDLE file, LONG distance, LONG* distanceHigh, DWORD moveMethod);
DWORD GetFileSize(HANDLE file, DWORD* sizeHigh);
BOOL FlushFileBuffers(HANDLE file);
BOOL SetEndOfFile(HANDLE file);
BOOL GetFileTime(HANDLE file, FILETIME* creation, FILETIME* lastAccess, FILETIME* lastWrite);
BOOL SetFileTime(HANDLE file, const FILETIME* creation, const FILETIME* lastAccess,
                 const FILETIME* lastWrite);
// CloseHandle (platform/kernel) closes file handles too.

// --- names -----------------------------------------------------------------
BOOL DeleteFileW(LPCWSTR devicePath);
BOOL CreateDirectoryW(LPCWSTR devicePath, SECURITY_ATTRIBUTES* attributes);
BOOL RemoveDirectoryW(LPCWSTR devicePath);
// MoveFileW never replaces: an existing `to` is ERROR_ALREADY_EXISTS.
BOOL MoveFileW(LPCWSTR from, LPCWSTR to);
// MoveFileExW with MOVEFILE_REPLACE_EXISTING puts `from` in place of an
// existing file `to` in one step (rename(2)): at any moment, a crash
// included, `to` is the old file or the new one, never missing. A folder or
// a read-only file as `to` is ERROR_ACCESS_DENIED. MOVEFILE_COPY_ALLOWED lets
// a move between host file systems copy and delete; MOVEFILE_WRITE_THROUGH
// returns only when the move is on the disk. Any other flag is
// ERROR_INVALID_PARAMETER. Without flags it is MoveFileW.
inline constexpr DWORD MOVEFILE_REPLACE_EXISTING = 0x00000001;
inline constexpr DWORD MOVEFILE_COPY_ALLOWED = 0x00000002;
inline constexpr DWORD MOVEFILE_DELAY_UNTIL_REBOOT = 0x00000004;
inline constexpr DWORD MOVEFILE_WRITE_THROUGH = 0x00000008;
BOOL MoveFileExW(LPCWSTR from, LPCWSTR to, DWORD flags);
BOOL CopyFileW(LPCWSTR from, LPCWSTR to, BOOL failIfExists);
DWORD GetFileAttributesW(LPCWSTR devicePath);
BOOL SetFileAttributesW(LPCWSTR devicePath, DWORD attributes);

struct WIN32_FIND_DATAW {
  DWORD dwFileAttributes;
  FILETIME ftCreationTime;
  FILETIME ftLastAccessTime;
  FILETIME ftLastWriteTime;
  DWORD nFileSizeHigh;
  DWORD nFileSizeLow;
  DWORD dwOID;
  WCHAR cFileName[260];
};
using WIN32_FILE_ATTRIBUTE_DATA = WIN32_FIND_DATAW;
enum GET_FILEEX_INFO_LEVELS { GetFileExInfoStandard };
// The pattern's last component may hold '*' and '?' (matched without case).
HANDLE FindFirstFileW(LPCWSTR pattern, WIN32_FIND_DATAW* data);
BOOL FindNextFileW(HANDLE find, WIN32_FIND_DATAW* data);
BOOL FindClose(HANDLE find);
BOOL GetFileAttributesExW(LPCWSTR devicePath, GET_FILEEX_INFO_LEVELS level, WIN32_FILE_ATTRIBUTE_DATA* data);

// --- space -------------------------------------------------------------------
struct ULARGE_INTEGER {
  ULONGLONG QuadPart;
};
BOOL GetDiskFreeSpaceExW(LPCWSTR devicePath, ULARGE_INTEGER* freeToCaller, ULARGE_INTEGER* total,
                         ULARGE_INTEGER* totalFree);
struct STORE_INFORMATION {
  DWORD dwStoreSize;
  DWORD dwFreeSize;
};
BOOL GetStoreInformation(STORE_INFORMATION* info);

}  // namespace ce
