// Forms: the platform's built-in paper sizes and the forms added by drivers
// and users, shared by every printer and kept in the registry.
#include "internal.h"

namespace qvspl {
namespace {

// Serves the spooler's form calls from two sources: a fixed table and the values under kFormsKey,
// which are read afresh on every call. AllForms joins both into plain Form records, which
// EnumFormsW and GetFormW hand to PackAnswer through FillForm. AddFormW checks a new form and
// stores it as a StoredForm under its name; AddedForms reads such values back and applies the same
// SaneForm test. Changing the forms needs a handle opened with administer access, while reading
// them needs just a live one.
struct BuiltinForm {
  const char16_t* name;
  LONG cx, cy;  // microns
};

// In the order of their DMPAPER numbers (1-47, 50-70; 48 and 49 are unused).
constexpr BuiltinForm kBuiltin[] = {
    {u"Letter", 215900, 279400},
    {u"Letter Small", 215900, 279400},
    {u"Tabloid", 279400, 431800},
    {u"Ledger", 431800, 279400},
    {u"Legal", 215900, 355600},
    {u"Statement", 139700, 215900},
    {u"Executive", 184150, 266700},
    {u"A3", 297000, 420000},
    {u"A4", 210000, 297000},
    {u"A4 Small", 210000, 297000},
    {u"A5", 148000, 210000},
    {u"B4 (JIS)", 257000, 364000},
    {u"B5 (JIS)", 182000, 257000},
    {u"Folio", 215900, 330200},
    {u"Quarto", 215000, 275000},
    {u"10x14", 254000, 355600},
    {u"11x17", 279400, 431800},
    {u"Note", 215900, 279400},
    {u"Envelope #9", 98425, 225425},
    {u"Envelope #10", 104775, 241300},
    {u"Envelope #11", 114300, 263525},
    {u"Envelope #12", 120650, 279400},
    {u"Envelope #14", 127000, 292100},
    {u"C size sheet", 431800, 558800},
    {u"D size sheet", 558800, 863600},
    {u"E size sheet", 863600, 1117600},
    {u"Envelope DL", 110000, 220000},
    {u"Envelope C5", 162000, 229000},
    {u"Envelope C3", 324000, 458000},
    {u"Envelope C4", 229000, 324000},
    {u"Envelope C6", 114000, 162000},
    {u"Envelope C65", 114000, 229000},
    {u"Envelope B4", 250000, 353000},
    {u"Envelope B5", 176000, 250000},
    {u"Envelope B6", 176000, 125000},
    {u"Envelope", 110000, 230000},
    {u"Envelope Monarch", 98425, 190500},
    {u"6 3/4 Envelope", 92075, 165100},
    {u"US Std Fanfold", 377825, 279400},
    {u"German Std Fanfold", 215900, 304800},
    {u"German Legal Fanfold", 215900, 330200},
    {u"B4 (ISO)", 250000, 353000},
    {u"Japanese Postcard", 100000, 148000},
    {u"9x11", 228600, 279400},
    {u"10x11", 254000, 279400},
    {u"15x11", 381000, 279400},
    {u"Envelope Invite", 220000, 220000},
    {u"Letter Extra", 241300, 304800},
    {u"Legal Extra", 241300, 381000},
    {u"Tabloid Extra", 304800, 457200},
    {u"A4 Extra", 235458, 322326},
    {u"Letter Transverse", 215900, 279400},
    {u"A4 Transverse", 210000, 297000},
    {u"Letter Extra Transverse", 241300, 304800},
    {u"Super A", 227000, 356000},
    {u"Super B", 305000, 487000},
    {u"Letter Plus", 215900, 322326},
    {u"A4 Plus", 210000, 330000},
    {u"A5 Transverse", 148000, 210000},
    {u"B5 (JIS) Transverse", 182000, 257000},
    {u"A3 Extra", 322000, 445000},
    {u"A5 Extra", 174000, 235000},
    {u"B5 (ISO) Extra", 201000, 276000},
    {u"A2", 420000, 594000},
    {u"A3 Transverse", 297000, 420000},
    {u"A3 Extra Transverse", 322000, 445000},
    {u"Japanese Double Postcard", 200000, 148000},
    {u"A6", 105000, 148000},
};

// The stored record of an added form (REG_BINARY, little-endian).
#pragma pack(push, 1)
struct StoredForm {
  int32_t cx, cy;
  int32_t left, top, right, bottom;
  uint32_t flags;
};
#pragma pack(pop)
// The struct's bytes go into the registry and come back by memcpy, so its layout is the storage
// format: seven 4-byte fields, 28 bytes, no padding. Changing it would make AddedForms skip the
// forms already stored.
static_assert(sizeof(StoredForm) == 28);
static_assert(offsetof(StoredForm, cy) == 4);
static_assert(offsetof(StoredForm, left) == 8);
static_assert(offsetof(StoredForm, top) == 12);
static_assert(offsetof(StoredForm, right) == 16);
static_assert(offsetof(StoredForm, bottom) == 20);
static_assert(offsetof(StoredForm, flags) == 24);

// In UTF-16 units, without the terminator: 63 pass and 64 are refused. Tested when a form is
// added, not when it is read back.
constexpr size_t kMaxFormName = 63;

struct Form {
  std::u16string name;
  DWORD flags;
  SIZEL size;
  RECTL area;
};

// The area must be non-empty and lie within the sheet; its edges may touch the sheet's. For a
// 210000 x 297000 sheet, {0, 0, 210000, 297000} passes, while a right edge of 210001 or a left
// equal to right fails.
bool SaneForm(const SIZEL& s, const RECTL& a) {
  return s.cx > 0 && s.cy > 0 && a.left >= 0 && a.top >= 0 && a.left < a.right && a.top < a.bottom &&
         a.right <= s.cx && a.bottom <= s.cy;
}

// Each value's name is the form's name and its data a StoredForm. Values that don't fit are passed
// over silently, so one bad value doesn't spoil the rest of the list.
std::vector<Form> AddedForms() {
  std::vector<Form> out;
  Key k = Key::Open(HKEY_LOCAL_MACHINE, kFormsKey, false);
  for (auto& name : k.ValueNames()) {
    DWORD type = 0;
    auto b = k.Binary(name, &type);
    if (!b || type != REG_BINARY || b->size() != sizeof(StoredForm)) continue;  // not ours: skipped
    StoredForm f;
    std::memcpy(&f, b->data(), sizeof f);
    // Any stored flag other than FORM_PRINTER reads as FORM_USER, so a registry value can't
    // present itself as a built-in form.
    Form form{name, f.flags == FORM_PRINTER ? FORM_PRINTER : FORM_USER, {f.cx, f.cy},
              {f.left, f.top, f.right, f.bottom}};
    // A form dropped here is also unseen by the duplicate test in AddFormW, so adding one under
    // the same name overwrites the bad value.
    if (SaneForm(form.size, form.area)) out.push_back(std::move(form));
  }
  return out;
}

std::vector<Form> AllForms() {
  std::vector<Form> out;
  // Built-in forms come first and are printable to the sheet's edge. Their index follows the
  // DMPAPER number only up to 47: "Letter Extra", at index 47, is number 50.
  for (auto& b : kBuiltin) out.push_back(Form{b.name, FORM_BUILTIN, {b.cx, b.cy}, {0, 0, b.cx, b.cy}});
  for (auto& f : AddedForms()) out.push_back(std::move(f));
  return out;
}

bool IsBuiltin(std::u16string_view name) {
  for (auto& b : kBuiltin)
    if (EqualNoCase(b.name, name)) return true;
  return false;
}

// Runs once to measure, with a null out, and once to write. The name must go through the packer
// both times, or the measured size would leave it out.
void FillForm(Packer& pk, FORM_INFO_1W* out, const Form& f) {
  LPWSTR n = pk.Str(f.name);
  if (out) *out = FORM_INFO_1W{f.flags, n, f.size, f.area};
}

}  // namespace
}  // namespace qvspl

using namespace qvspl;

extern "C" {

BOOL WINAPI EnumFormsW(HANDLE hPrinter, DWORD Level, LPBYTE pForm, DWORD cbBuf, LPDWORD pcbNeeded,
                       LPDWORD pcReturned) {
  if (!LookupLive(hPrinter)) return FALSE;
  if (!pcReturned) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  *pcReturned = 0;
  if (Level != 1) {
    SetLastError(ERROR_INVALID_LEVEL);
    return FALSE;
  }
  // Read once, before packing, so the measuring and the writing pass see the same list even if the
  // registry changes in between.
  std::vector<Form> forms = AllForms();
  BOOL ok = PackAnswer(pForm, cbBuf, pcbNeeded, forms.size() * sizeof(FORM_INFO_1W), [&](Packer& pk, LPBYTE out) {
    // The measuring pass has no buffer, so the record's address is worked out only when there is
    // one.
    for (size_t i = 0; i < forms.size(); ++i)
      FillForm(pk, out ? reinterpret_cast<FORM_INFO_1W*>(out) + i : nullptr, forms[i]);
  });
  // When the buffer is too small the count stays 0, and *pcbNeeded alone tells the caller what to
  // allocate.
  if (ok) *pcReturned = static_cast<DWORD>(forms.size());
  return ok;
}

BOOL WINAPI GetFormW(HANDLE hPrinter, LPCWSTR pFormName, DWORD Level, LPBYTE pForm, DWORD cbBuf, LPDWORD pcbNeeded) {
  if (!LookupLive(hPrinter)) return FALSE;
  if (Level != 1) {
    SetLastError(ERROR_INVALID_LEVEL);
    return FALSE;
  }
  if (!pFormName) {
    SetLastError(ERROR_INVALID_FORM_NAME);
    return FALSE;
  }
  // The first match wins, ignoring case, so a built-in form hides a stored one of the same name.
  for (auto& f : AllForms()) {
    if (!EqualNoCase(f.name, pFormName)) continue;
    return PackAnswer(pForm, cbBuf, pcbNeeded, sizeof(FORM_INFO_1W), [&](Packer& pk, LPBYTE out) {
      FillForm(pk, reinterpret_cast<FORM_INFO_1W*>(out), f);
    });
  }
  SetLastError(ERROR_INVALID_FORM_NAME);
  return FALSE;
}

BOOL WINAPI AddFormW(HANDLE hPrinter, DWORD Level, LPBYTE pForm) {
  PrinterHandle* p = LookupLive(hPrinter);
  if (!p) return FALSE;
  if (Level != 1) {
    SetLastError(ERROR_INVALID_LEVEL);
    return FALSE;
  }
  auto f = reinterpret_cast<const FORM_INFO_1W*>(pForm);
  // FORM_BUILTIN is refused: callers can add just user and printer forms.
  if (!f || (f->Flags != FORM_USER && f->Flags != FORM_PRINTER)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  // Judged by the access granted when the handle was opened, not by who is calling now.
  if (!HasAdminAccess(*p)) {
    SetLastError(ERROR_ACCESS_DENIED);
    return FALSE;
  }
  // A null name becomes an empty one and is refused by the next test.
  std::u16string name = f->pName ? f->pName : u"";
  if (name.empty() || name.size() > kMaxFormName || name.find(u'\\') != std::u16string::npos) {
    SetLastError(ERROR_INVALID_FORM_NAME);
    return FALSE;
  }
  if (!SaneForm(f->Size, f->ImageableArea)) {
    SetLastError(ERROR_INVALID_FORM_SIZE);
    return FALSE;
  }
  // Built-in names count too: adding "a4" fails because of "A4".
  for (auto& existing : AllForms()) {
    if (EqualNoCase(existing.name, name)) {
      SetLastError(ERROR_FILE_EXISTS);
      return FALSE;
    }
  }
  // Filled by position, so this order must follow the fields of StoredForm. Swapping two of them
  // would still compile and pass the size and offset checks.
  StoredForm s{f->Size.cx,          f->Size.cy,          f->ImageableArea.left, f->ImageableArea.top,
               f->ImageableArea.right, f->ImageableArea.bottom, f->Flags};
  LONG rc = 0;
  Key k = Key::Create(HKEY_LOCAL_MACHINE, kFormsKey, &rc);
  // The value is written only if the key could be created; rc carries the error of either step to
  // the one test below.
  if (k) rc = k.SetValue(name, REG_BINARY, &s, sizeof s);
  if (rc != ERROR_SUCCESS) {
    SetLastError(static_cast<DWORD>(rc));
    return FALSE;
  }
  return TRUE;
}

BOOL WINAPI DeleteFormW(HANDLE hPrinter, LPCWSTR pFormName) {
  PrinterHandle* p = LookupLive(hPrinter);
  if (!p) return FALSE;
  if (!pFormName) {
    SetLastError(ERROR_INVALID_FORM_NAME);
    return FALSE;
  }
  // Tested before the access, so a built-in name gives ERROR_INVALID_PARAMETER even on a handle
  // without administer rights.
  if (IsBuiltin(pFormName)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  if (!HasAdminAccess(*p)) {
    SetLastError(ERROR_ACCESS_DENIED);
    return FALSE;
  }
  Key k = Key::Open(HKEY_LOCAL_MACHINE, kFormsKey, true);
  // Searches the valid stored forms only. A value that AddedForms skips can't be deleted here and
  // ends in ERROR_INVALID_FORM_NAME.
  for (auto& f : AddedForms()) {
    if (!EqualNoCase(f.name, pFormName)) continue;
    // Deletes by the stored spelling, which may differ in case from the caller's.
    LONG rc = k.Delete(f.name);
    if (rc != ERROR_SUCCESS) {
      SetLastError(static_cast<DWORD>(rc));
      return FALSE;
    }
    return TRUE;
  }
  SetLastError(ERROR_INVALID_FORM_NAME);
  return FALSE;
}

}  // extern "C"
