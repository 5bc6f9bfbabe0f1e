// Starting programs, and the sessions and the console user's token of the
// terminal services.
//
// A program is a host executable under the system root, started with
// posix_spawn. Its arguments are the command line split by the rules of the
// Windows C runtime (QvSplitCommandLine). It has the identity of the process
// that starts it (the settings as they stand, which live in the environment),
// never a thread's acting-as-system state; CreateProcessAsUserW gives it the
// token's user and session instead (QV_USER, QV_SESSION, and QV_ADMIN 0
// unless the console user is an administrator). Process and thread handles
// are waitable and signalled when the program ends.
//
// Sessions are settings: QV_SESSION is this process's (default 1; the
// spooler's own processes run in 0), QV_CONSOLE_SESSION the active console
// session (default 1; -1 for none), QV_CONSOLE_USER its user (default the
// setting QV_USER) and QV_CONSOLE_ADMIN "1" when that user is an
// administrator. WTSGetActiveConsoleSessionId is also exported by the
// built-in "Kernel32.dll", WTSQueryUserToken by "Wtsapi32.dll".
#pragma once

#include <string>
#include <vector>

#include "win32/base.h"
#include "win32/sync.h"

#pragma GCC visibility push(default)

#define DEBUG_PROCESS 0x00000001
#define DETACHED_PROCESS 0x00000008
#define CREATE_NEW_CONSOLE 0x00000010
#define NORMAL_PRIORITY_CLASS 0x00000020
#define CREATE_UNICODE_ENVIRONMENT 0x00000400
#define CREATE_NO_WINDOW 0x08000000
#define STARTF_USESHOWWINDOW 0x00000001
#ifndef SW_SHOWNORMAL
#define SW_SHOWNORMAL 1
#endif

struct STARTUPINFOW {
  DWORD cb;
  LPWSTR lpReserved;
  LPWSTR lpDesktop;
  LPWSTR lpTitle;
  DWORD dwX;
  DWORD dwY;
  DWORD dwXSize;
  DWORD dwYSize;
  DWORD dwXCountChars;
  DWORD dwYCountChars;
  DWORD dwFillAttribute;
  DWORD dwFlags;
  WORD wShowWindow;
  WORD cbReserved2;
  LPBYTE lpReserved2;
  HANDLE hStdInput;
  HANDLE hStdOutput;
  HANDLE hStdError;
};
using LPSTARTUPINFOW = STARTUPINFOW*;

struct PROCESS_INFORMATION {
  HANDLE hProcess;
  HANDLE hThread;
  DWORD dwProcessId;
  DWORD dwThreadId;
};
using LPPROCESS_INFORMATION = PROCESS_INFORMATION*;

extern "C" {
// The program is the application name (a Windows path) when given, else the
// command line's first argument: a path, or a bare name looked up in the
// system folder, the Windows folder and the PATH folders (".exe" added when
// it has no extension). Without a command line the application name is it.
// `environment` must be null (the child gets the process's); STARTUPINFOW's
// window fields are accepted and ignored, as are the handle attributes.
// ERROR_FILE_NOT_FOUND for a missing program, ERROR_ACCESS_DENIED for one
// that may not run, ERROR_BAD_EXE_FORMAT for one the system cannot start.
BOOL WINAPI CreateProcessW(LPCWSTR applicationName, LPWSTR commandLine, LPSECURITY_ATTRIBUTES processAttributes,
                           LPSECURITY_ATTRIBUTES threadAttributes, BOOL inheritHandles, DWORD creationFlags,
                           LPVOID environment, LPCWSTR currentDirectory, LPSTARTUPINFOW startupInfo,
                           LPPROCESS_INFORMATION processInformation);
// The same in the user and session of a token of WTSQueryUserToken (another
// handle: ERROR_INVALID_HANDLE); only the local system may (else
// ERROR_PRIVILEGE_NOT_HELD).
BOOL WINAPI CreateProcessAsUserW(HANDLE token, LPCWSTR applicationName, LPWSTR commandLine,
                                 LPSECURITY_ATTRIBUTES processAttributes, LPSECURITY_ATTRIBUTES threadAttributes,
                                 BOOL inheritHandles, DWORD creationFlags, LPVOID environment,
                                 LPCWSTR currentDirectory, LPSTARTUPINFOW startupInfo,
                                 LPPROCESS_INFORMATION processInformation);
// A started program is taken to be idle at once (no program of this system
// waits for a message loop of another): 0 for a process handle, WAIT_FAILED
// (ERROR_INVALID_HANDLE) for anything else.
DWORD WINAPI WaitForInputIdle(HANDLE process, DWORD milliseconds);
// STILL_ACTIVE while it runs; a program ended by a signal gives 0xC000013A
// (or the code TerminateProcess gave).
BOOL WINAPI GetExitCodeProcess(HANDLE process, LPDWORD exitCode);
// A handle of a running process, to wait for its end (WaitForSingleObject;
// signalled when it has ended). Only SYNCHRONIZE is granted (other rights:
// ERROR_ACCESS_DENIED); a process that does not exist (or has ended and been
// reaped) gives ERROR_INVALID_PARAMETER. CloseHandle frees it.
HANDLE WINAPI OpenProcess(DWORD desiredAccess, BOOL inheritHandle, DWORD processId);
BOOL WINAPI TerminateProcess(HANDLE process, UINT exitCode);
DWORD WINAPI GetProcessId(HANDLE process);
// This process's session, or that of a program it started (others:
// ERROR_INVALID_PARAMETER).
BOOL WINAPI ProcessIdToSessionId(DWORD processId, DWORD* sessionId);
// 0xFFFFFFFF when no session is attached to the console.
DWORD WINAPI WTSGetActiveConsoleSessionId();
// A token of the console session's user (CloseHandle frees it). Only the
// local system may ask (else ERROR_PRIVILEGE_NOT_HELD); another session than
// the console's gives ERROR_NO_TOKEN.
BOOL WINAPI WTSQueryUserToken(ULONG sessionId, PHANDLE token);
}

// ---- platform helpers ------------------------------------------------------------------
// The arguments of a command line as the Windows C runtime splits it: the
// first runs to a blank outside double quotes (which are dropped, with no
// escapes); the others are separated by blanks and tabs outside double
// quotes; 2n backslashes before a double quote give n and the quote opens or
// closes a quoted part, 2n+1 give n and a literal quote; "" inside a quoted
// part is a literal quote; other backslashes are literal.
std::vector<std::u16string> QvSplitCommandLine(LPCWSTR commandLine);
// One argument in double quotes such that QvSplitCommandLine gives it back
// whole (not for the program's name): backslashes before a quote and at the
// end are doubled, a quote is escaped.
std::u16string QvQuoteArgument(const std::u16string& argument);

#pragma GCC visibility pop
