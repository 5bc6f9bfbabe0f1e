// Copies and collation: the settings record of the feature DocumentCollate,
// the parameter JobCopiesAllDocuments and the maker's CollateData /
// CollateField, which carries the private DEVMODE's copy mode.
#pragma once

#include "printschema/records.h"

inline constexpr char16_t kCollateFeatureName[] = u"DocumentCollate";
inline constexpr char16_t kJobCollateFeatureName[] = u"JobCollateAllDocuments";
inline constexpr char16_t kCopiesParameterName[] = u"JobCopiesAllDocuments";
inline constexpr char16_t kCollateDataName[] = u"CollateData";
inline constexpr char16_t kCollateFieldName[] = u"CollateField";
inline constexpr UINT kCollateDisplayId = 10518;  // "Collat&e"

inline constexpr OptionEntry kCollateTable[] = {{1, u"Uncollated", 10030}, {1, u"Collated", 10044}};
// CollateField texts by copy mode: 0 unsupported, 1 supported, 2 indeterminate.
inline constexpr LPCWSTR kCollateFieldNames[] = {u"Unsupported", u"Supported", u"Indeterminate"};

inline constexpr IntParameterDef kCopiesParameter = {"JobCopiesAllDocuments", 0, 1, 1, 999, 1, "copies"};
// The copies a ticket can ask for: dmCopies is a signed 16-bit field.
inline constexpr LONG kTicketCopiesMin = 1;
inline constexpr LONG kTicketCopiesMax = 32767;

struct PTCopiesCollateSettings {
  DWORD collate = 0;   // kCollateTable row: 0 Uncollated, 1 Collated
  SHORT copies = 1;
  DWORD copyMode = 1;  // kCollateFieldNames index

  // By index: E_FAIL above the table (unchanged).
  HRESULT SetCollate(DWORD index);
  // The first offered row of that exact name, else E_FAIL (unchanged).
  HRESULT SetCollateByName(LPCWSTR name);
};
