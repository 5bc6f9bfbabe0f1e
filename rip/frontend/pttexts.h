// PrintTicket to PostScript: the texts that hand a level's merged ticket, as
// a PostScript dictionary, to the kit's procedure set /ZrtXPSPrintTicket.
// Each text is a copy in the front end's pool that the caller frees with
// memFree; null when the copy cannot be made or the text would pass 16 MB.
#pragma once

#include <cstdint>
#include <string>

#include "ptreader.h"

char* ptStartJobText(const PtTicket* ticket);
char* ptStartDocumentText(const PtTicket* ticket);
// Sizes in points: page size {width, height}, bleed and content boxes
// {x, y, width, height}.
char* ptStartPageText(const double* pageSize, const double* bleedBox, const double* contentBox,
                      int32_t signatureValid, const PtNode* root);
// The text the core gets in place of a start text when the level has no ticket.
char* ptNullTicketText();

// "[" the numbers in "%g" form separated by blanks "]".
std::string ptNumberArray(const double* values, int32_t count);
// The text with a backslash before every '(', ')' and backslash.
std::string ptEscapeString(const char* text);
// Appends the dictionary entries of the sibling list that starts at `node`,
// keeping what belongs to `level` and what has no scope.
void ptNodesToPostScript(std::string& out, const PtNode* node, int32_t level);
