// Job spooling: the settings record of the maker's feature JobSpooling (with
// its nested JobSpoolingReprint and JobSpoolingUseSystemName), its user- and
// job-name parameters and the maker's property JobSpoolingData (the
// secure-print password, the code page, the default user name and the
// computer name).
#pragma once

#include "com/atlbase.h"
#include "printschema/records.h"

inline constexpr char16_t kJobSpoolingFeatureName[] = u"JobSpooling";
inline constexpr char16_t kJobSpoolingReprintName[] = u"JobSpoolingReprint";
inline constexpr char16_t kJobSpoolingUseSystemNameName[] = u"JobSpoolingUseSystemName";
inline constexpr char16_t kJobSpoolingDataName[] = u"JobSpoolingData";
inline constexpr char16_t kJobSpoolingPasswordName[] = u"JobSpoolingPassword";
inline constexpr char16_t kJobSpoolingCodePageName[] = u"JobSpoolingCodePage";
inline constexpr char16_t kJobSpoolingDefaultUserName[] = u"JobSpoolingDefaultUserName";
inline constexpr char16_t kJobSpoolingComputerName[] = u"JobSpoolingComputerName";

inline constexpr OptionEntry kJobSpoolingTable[] = {{1, u"Off", 10030}, {1, u"On", 10044}};
enum : DWORD { kLastJobReprint = 0, kSecurePrint = 1 };
inline constexpr OptionEntry kJobSpoolingReprintTable[] = {{1, u"LastJobReprint", 20030}, {1, u"SecurePrint", 0}};
inline constexpr OptionEntry kJobSpoolingUseSystemNameTable[] = {{1, u"On", 10044}, {1, u"Off", 10030}};
// JobSpoolingUserName and JobSpoolingJobName.
inline constexpr StringParameterDef kJobSpoolingParameters[] = {
    {"JobSpoolingUserName", 1, "", 0, 80, "Characters"}, {"JobSpoolingJobName", 1, "", 0, 80, "Characters"}};
// A secure-print password: four decimal digits, or none.
inline constexpr SHORT kNoPassword = -1;
inline constexpr SHORT kMaxPassword = 9999;

struct PTJobSpoolingSettings {
  CComBSTR UserName;         // JobSpoolingUserName
  CComBSTR JobName;          // JobSpoolingJobName
  CComBSTR DefaultUserName;  // JobSpoolingDefaultUserName
  CComBSTR ComputerName;     // JobSpoolingComputerName
  DWORD JobSpooling = 1;               // kJobSpoolingTable row
  DWORD JobSpoolingReprint = kLastJobReprint;
  DWORD JobSpoolingUseSystemName = 0;  // kJobSpoolingUseSystemNameTable row: 0 On, 1 Off
  SHORT Password = kNoPassword;
  DWORD CodePage = 1252;

  // A row (0 or 1), else E_FAIL (unchanged).
  HRESULT SetJobSpooling(DWORD row);
  HRESULT SetReprint(DWORD row);
  HRESULT SetUseSystemName(DWORD row);
  // The first offered row of that exact name, else E_FAIL (unchanged).
  HRESULT SetJobSpoolingByName(LPCWSTR name);
  HRESULT SetReprintByName(LPCWSTR name);
  HRESULT SetUseSystemNameByName(LPCWSTR name);
  // Secure print: spooling on, held for the password.
  bool IsSecurePrint() const { return JobSpooling == 1 && JobSpoolingReprint == kSecurePrint; }
};
