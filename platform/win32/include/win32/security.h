// Security descriptors, written and read as their SDDL text, and the access
// lists kept with files and registry keys.
//
// A descriptor is the text form "O:<sid>G:<sid>D:<flags>(<ace>)...S:..." in a
// block of our own; ConvertString... checks the text (ACE type A or D, known
// flags, rights as hex or two-letter codes, SIDs as two-letter aliases or
// "S-1-..."). Files and keys keep what is set, component by component; the
// lists are recorded, not enforced: who may write where is the platform's
// rule (machine-wide keys and the printer-driver folder need administrator
// rights, see QvHasAdministratorRights), and setting an access list there
// needs the same rights.
#pragma once

#include "win32/base.h"
#include "win32/registry.h"

#pragma GCC visibility push(default)

using SECURITY_INFORMATION = DWORD;
using PSECURITY_DESCRIPTOR = void*;
#define OWNER_SECURITY_INFORMATION 0x00000001L
#define GROUP_SECURITY_INFORMATION 0x00000002L
#define DACL_SECURITY_INFORMATION 0x00000004L
#define SACL_SECURITY_INFORMATION 0x00000008L
#define SDDL_REVISION_1 1

extern "C" {
// The descriptor in a LocalAlloc block (LocalFree); ERROR_INVALID_PARAMETER
// for a text that is not a descriptor, also for another
// revision.
BOOL WINAPI ConvertStringSecurityDescriptorToSecurityDescriptorW(LPCWSTR text, DWORD revision,
                                                                 PSECURITY_DESCRIPTOR* descriptor, ULONG* size);
// The components named by `information` as text in a LocalAlloc block.
BOOL WINAPI ConvertSecurityDescriptorToStringSecurityDescriptorW(PSECURITY_DESCRIPTOR descriptor, DWORD revision,
                                                                 SECURITY_INFORMATION information, LPWSTR* text,
                                                                 ULONG* length);
BOOL WINAPI SetFileSecurityW(LPCWSTR fileName, SECURITY_INFORMATION information, PSECURITY_DESCRIPTOR descriptor);
// The stored components named by `information` (empty when none was set).
// A short buffer gives FALSE, ERROR_INSUFFICIENT_BUFFER and *needed.
BOOL WINAPI GetFileSecurityW(LPCWSTR fileName, SECURITY_INFORMATION information, PSECURITY_DESCRIPTOR descriptor,
                             DWORD length, LPDWORD needed);
LSTATUS WINAPI RegSetKeySecurity(HKEY key, SECURITY_INFORMATION information, PSECURITY_DESCRIPTOR descriptor);
// *size in: the buffer's size; out: the size needed (ERROR_INSUFFICIENT_BUFFER
// when short).
LSTATUS WINAPI RegGetKeySecurity(HKEY key, SECURITY_INFORMATION information, PSECURITY_DESCRIPTOR descriptor,
                                 LPDWORD size);
}

#pragma GCC visibility pop
