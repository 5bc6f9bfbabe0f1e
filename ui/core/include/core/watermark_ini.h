// The watermark INI (the Windows folder's "qvwmark.INI", which every printer
// of the driver shares) and the model's watermark template of the same
// format: the merge of the template's watermarks into the INI (the walk of
// their ":qnwatermark:" list is core/watermarklist.h's, which the driver core
// and the PrintSchema library share).
//
// The list section ":qnwatermark:" holds the titles of the defined watermarks
// under the keys "0", "1", "2", ... in order; a reader stops at the first key
// that is missing or empty. Each watermark has a section named by its title.
#pragma once

#include <string>
#include <vector>

#include "core/watermarklist.h"
#include "win32/base.h"

// The model's watermark template: the printer-driver folder, "\3\" and the
// printer-data string "Watermark" (a bare file name of fewer than 32
// characters), else "qvwin73.ini". FALSE with an empty buffer when the path
// does not fit MAX_PATH characters.
BOOL GetWatermarkTemplatePath(HANDLE hPrinter, LPWSTR pPath);

// Brings every watermark of the model's template that the INI at pIniPath
// lacks (no keys under its title there) into the INI: its section copied
// whole and, unless the INI's list names it already (letter case aside), its
// title appended to the list under the next number. A template section
// without keys gives nothing. 1 when anything was added, else 0 (also when
// the template cannot be read). Sections the INI has are never overwritten;
// the list is written once, before the sections.
BOOL MergeWatermarkIni(HANDLE hPrinter, LPCWSTR pIniPath);
