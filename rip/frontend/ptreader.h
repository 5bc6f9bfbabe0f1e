// The PrintTicket reader: a namespace-aware expat parse driven by a table of
// element handlers, the ticket tree it builds, the tree operations, the merge
// of one level's ticket onto the level above, and the scope rule. One parse
// at a time, on the RIP thread; every block comes from the front end's pool.
#pragma once

#include <cstdint>

// Node kinds.
enum : int32_t {
  PT_ROOT = 0,
  PT_FEATURE = 1,
  PT_OPTION = 2,
  PT_PARAMETER_REF = 3,
  PT_PARAMETER_INIT = 4,
  PT_SCORED_PROPERTY = 5,
  PT_PROPERTY = 6,
  PT_VALUE = 7,
};

// Value types (only Value nodes carry a value).
enum : int32_t {
  PT_NO_VALUE = 0,
  PT_STRING = 1,
  PT_QNAME = 2,
  PT_INTEGER = 3,
  PT_DECIMAL = 4,
};

// Ticket levels and the scopes of nodes.
enum : int32_t {
  PT_LEVEL_JOB = 0,
  PT_LEVEL_DOCUMENT = 1,
  PT_LEVEL_PAGE = 2,
  PT_NO_SCOPE = -1,
};

// Both strings live in the record's own block (ptQNameFree frees all).
struct PtQName {
  char* ns;     // the URI bound to the prefix where the name was read; null without a binding
  char* local;  // the part after the colon
};

struct PtNode {
  PtNode* next;
  PtNode* parent;  // null only for the root
  PtNode* firstChild;
  PtNode* lastChild;
  int32_t kind;
  PtQName* name;   // null for the root, Value nodes and an Option without a name
  int32_t valueType;
  union {
    char* string;
    PtQName* qname;
    int32_t integer;
    double decimal;
  } value;
};

struct PtTicket {
  int32_t refCount;  // 1 when made
  int32_t reserved;
  PtNode root;       // kind 0, no name
  PtNode* cursor;    // receives the next child; the root whenever the ticket is complete
};

struct PtParseError {
  bool pending;
  int32_t code;       // 1 out of memory, 2 malformed, 3 unrecognised, 4 limits
  int32_t line;       // from 1
  int32_t column;     // from 0
  const char* message;
  int32_t messageLength;
};

// The last page-details record, in 1/96 inch; 0 until a record sets them.
struct PtPageDetails {
  double size[2];        // width, height
  double bleedBox[4];    // x, y, width, height
  double contentBox[4];
};

// ---- The parse ---------------------------------------------------------
// Discards a parser left from before and starts a new parse; clears the
// pending error mark. False when the parser cannot be made.
bool ptParserStart();
// Hands a non-final piece of the document to the parser: 1 when it was
// accepted and no error is pending, else 0 (also without a live parser).
int32_t ptParseChunk(const char* data, int32_t length);
// Ends the parse: the parser is no longer live and every namespace binding
// is freed.
void ptParserEnd();

// The ticket of the last PrintTicket element read (the reader's reference).
PtTicket* ptCurrentTicket();
// Lets the reader's reference go; the current ticket becomes null.
void ptReleaseCurrentTicket();
const PtParseError& ptParseError();
void ptClearParseError();
// Records an error and marks it pending, unless one is pending already.
void ptSetParseError(int32_t code, const char* message);
const PtPageDetails& ptPageDetails();

// ---- Tickets and nodes ---------------------------------------------------
bool ptTicketNew(PtTicket** out);
void ptTicketRelease(PtTicket* ticket);
// Adds a reference; returns the ticket.
PtTicket* ptTicketAddRef(PtTicket* ticket);
bool ptTicketAtRoot(const PtTicket* ticket);

// A node owning `name` (freed with it); null when memory runs out.
PtNode* ptNodeNew(int32_t kind, PtQName* name);
// Frees the node with its name, value and children.
void ptNodeFree(PtNode* node);
void ptNodeFreeChildren(PtNode* node);
// Appends as the last child of the cursor, which then moves to it.
void ptNodeAppend(PtTicket* ticket, PtNode* node);
// Appends a deep copy of the node under the ticket's cursor; the cursor is
// back where it was afterwards.
bool ptNodeCopy(PtTicket* ticket, const PtNode* node);
// The first child of `node` of this kind (and local name, when given); with
// `deep`, each non-matching child's subtree is searched before its next sibling.
PtNode* ptFindNode(const PtNode* node, int32_t kind, const char* local, bool deep);
// 0 job, 1 document, 2 page, -1 none: for a Feature, a ParameterInit and a
// Property whose parent has no name, by the beginning of its local name.
int32_t ptNodeScope(const PtNode* node);
// 0 when both namespaces (null equal to null) and both local names agree.
int32_t ptQNameCompare(const PtQName* a, const PtQName* b);
PtQName* ptQNameCopy(const PtQName* name);
void ptQNameFree(PtQName* name);
// `out` receives the merge of the reader's current ticket onto `parent` for
// the level (the parent itself, shared, when there is no current ticket).
bool ptTicketMerge(PtTicket** out, PtTicket* parent, int32_t level);

// Shorthands.
PtNode* ptTicketFeature(PtTicket* ticket, const char* local);
PtNode* ptTicketParameterInit(PtTicket* ticket, const char* local);
PtNode* ptFindParameterInit(const PtNode* node, const char* local);
int32_t ptNodeValueType(const PtNode* node);
