// Security descriptors, written and read as their SDDL text, and the access
// lists kept with files and registry keys.
//
// A descriptor is the text form "O:<sid>G:<sid>D:<flags>(<ace>)...S:..." in a
// block of our own, or the platform's self-relative binary form that registry
// values and the COM runtime keep (MakeSelfRelativeSD makes it; every
// function here also takes it); ConvertString... checks the text (ACE type A or D, known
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
#define SE_DACL_PRESENT 0x0004
#define SE_SACL_PRESENT 0x0010
#define SE_DACL_PROTECTED 0x1000
#define SE_SELF_RELATIVE 0x8000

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

// The self-relative binary form of a descriptor block: a 20-byte header
// (revision 1, SE_SELF_RELATIVE and the present bits in the control word,
// offsets of owner, group, SACL and DACL), then the owner's and group's SIDs,
// the SACL and the DACL (ACL revision 2; allow, deny and audit ACEs in their
// order). Two-letter SIDs convert when they name a fixed well-known account
// (not the domain-relative ones), rights become their mask. *bufferLength in:
// the buffer's size, out: the size of the form (a short buffer gives FALSE
// and ERROR_INSUFFICIENT_BUFFER). A descriptor that is already self-relative
// gives ERROR_BAD_DESCRIPTOR_FORMAT; one the form cannot hold (object ACEs,
// domain-relative SIDs) ERROR_INVALID_SECURITY_DESCR.
BOOL WINAPI MakeSelfRelativeSD(PSECURITY_DESCRIPTOR absolute, PSECURITY_DESCRIPTOR selfRelative,
                               LPDWORD bufferLength);
BOOL WINAPI IsValidSecurityDescriptor(PSECURITY_DESCRIPTOR descriptor);
// The bytes the descriptor spans (either form); 0 for one that is not valid.
DWORD WINAPI GetSecurityDescriptorLength(PSECURITY_DESCRIPTOR descriptor);
}

// ---- platform helpers ------------------------------------------------------------------
// True when the `size` bytes (a registry value, say) hold a whole valid
// self-relative descriptor; nothing past them is read.
bool QvValidSelfRelativeDescriptor(const void* descriptor, DWORD size);

#pragma GCC visibility pop
