/*
 * Tests loading COM servers from shared libraries. Each case copies a library into a test system
 * root, names it under the class's InprocServer32 registry key, and asks COM for the object. The
 * failure cases step through the stages in order: no registration, a registered path without a
 * file, and a library that lacks the entry point.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

#include "com/com.h"
#include "testsupport/system_root.h"
#include "win32/registry.h"

namespace {

constexpr CLSID kServerClass = QvGuid("{5E1F0C3A-9B27-4C84-A1D6-2F7E3B9C0D11}");

// Gives an empty string when the file cannot be opened, so callers assert that the result is not
// empty.
std::string Slurp(const char* path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

class InprocServer : public QvSystemRootTest {
 protected:
  // Registers kServerClass (or `clsid`) with `windowsPath` as its library.
  void Register(const std::u16string& windowsPath, const CLSID& clsid = kServerClass) {
    OLECHAR text[39];
    StringFromGUID2(clsid, text, 39);
    const std::u16string key = u"CLSID\\" + std::u16string(text) + u"\\InprocServer32";
    // REG_SZ data is sized in bytes and includes the terminator, hence the + 1.
    const DWORD bytes = static_cast<DWORD>((windowsPath.size() + 1) * sizeof(WCHAR));
    ASSERT_EQ(RegSetKeyValueW(HKEY_CLASSES_ROOT, key.c_str(), nullptr, REG_SZ, windowsPath.c_str(), bytes),
              ERROR_SUCCESS);
  }
};

TEST_F(InprocServer, RegisteredLibraryGivesTheObject) {
  const std::string library = Slurp(QV_TEST_SERVER_PATH);
  ASSERT_FALSE(library.empty());
  WriteRootFile(u"C:\\Program Files\\QvTest\\TestServer.dll", library);
  Register(u"C:\\Program Files\\QvTest\\TestServer.dll");

  CComPtr<IStream> stream;
  ASSERT_EQ(stream.CoCreateInstance(kServerClass, nullptr, CLSCTX_INPROC_SERVER), S_OK);
  EXPECT_NE(stream, nullptr);
  // The library stays loaded; the class object is asked again.
  CComPtr<IClassFactory> factory;
  ASSERT_EQ(CoGetClassObject(kServerClass, CLSCTX_ALL, nullptr, IID_IClassFactory,
                             reinterpret_cast<void**>(&factory)),
            S_OK);
  // A local-server context alone does not use in-process servers.
  void* p = nullptr;
  // The class is registered and its library already loaded, so only the context can cause this
  // failure.
  EXPECT_EQ(CoCreateInstance(kServerClass, nullptr, CLSCTX_LOCAL_SERVER, IID_IStream, &p), REGDB_E_CLASSNOTREG);
}

TEST_F(InprocServer, MissingRegistrationOrLibraryIsReported) {
  void* p = reinterpret_cast<void*>(0x1);
  // Nothing has been registered yet, so the lookup fails before any library is sought.
  EXPECT_EQ(CoCreateInstance(kServerClass, nullptr, CLSCTX_ALL, IID_IStream, &p), REGDB_E_CLASSNOTREG);
  EXPECT_EQ(p, nullptr);

  Register(u"C:\\Program Files\\QvTest\\Missing.dll");
  // Now the key exists but no file was written at its path, which gives a different error.
  EXPECT_EQ(CoCreateInstance(kServerClass, nullptr, CLSCTX_ALL, IID_IStream, &p), CO_E_DLLNOTFOUND);

  const std::string noEntry = Slurp(QV_TEST_NOENTRY_PATH);
  ASSERT_FALSE(noEntry.empty());
  WriteRootFile(u"C:\\Program Files\\QvTest\\NoEntry.dll", noEntry);
  Register(u"C:\\Program Files\\QvTest\\NoEntry.dll");
  // This library exists and loads, but exports no DllGetClassObject.
  EXPECT_EQ(CoCreateInstance(kServerClass, nullptr, CLSCTX_ALL, IID_IStream, &p), CO_E_ERRORINDLL);
}

}  // namespace
