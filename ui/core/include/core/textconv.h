// Bounded text conversions between the system code page and UTF-16, and the
// small path helper the settings code shares. Every output is terminated
// within the capacity the caller passes; a capacity of 0 or less writes
// nothing (the caller must always say how large its output is).
#pragma once

#include "win32/base.h"

// 8-bit text in the system (ANSI) code page to UTF-16. At most cchOut - 1
// characters are written, then a terminator; a null input gives an empty
// string. Returns pOut.
LPWSTR AnsiToWide(LPWSTR pOut, LPCSTR pIn, int cchOut);

// UTF-16 to the system code page, at most cbOut - 1 bytes and a terminator;
// a multi-byte character that does not fit whole is left out. Returns pOut.
LPSTR WideToAnsi(LPSTR pOut, LPCWSTR pIn, int cbOut);

// With an output, an input and a non-zero count: copies at most count - 1
// characters, terminates, and zero-fills the rest of the count characters.
void CopyWideZeroFill(LPWSTR pOut, LPCWSTR pIn, DWORD cchOut);

// The address just after the path's last '\', or the path itself.
LPCWSTR FileNamePart(LPCWSTR pPath);
LPWSTR FileNamePart(LPWSTR pPath);

// True when the text is a bare file name: not empty, no '\', '/' or ':',
// and not made of dots only ("." or ".."). Printer-data values that name a file beside the
// driver are accepted only in this form.
BOOL IsBareFileName(LPCWSTR pName);
