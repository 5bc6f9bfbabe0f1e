/*
 * Tests apartment entry, creation of built-in classes, and reference counting in CComPtr. A class
 * is registered with a callback that hands out g_factory, and CoCreateInstance then goes through
 * that factory to make a CountedObject. The object's count and destruction flag let the pointer
 * tests see each AddRef and Release.
 */
#include <gtest/gtest.h>

#include "com/com.h"
#include "test_object.h"

namespace {

using qvcom_test::CountedObject;

QV_CLASS_ID(TestBuiltin, "{0B1C2D3E-4F50-4617-8293-A4B5C6D7E8F9}");
QV_CLASS_ID(Unregistered, "{0B1C2D3E-4F50-4617-8293-A4B5C6D7E8FA}");

qvcom_test::CountedObjectFactory g_factory;

// Returns the shared static factory, whose AddRef and Release do not manage a lifetime.
HRESULT GetTestClassObject(REFCLSID clsid, REFIID riid, void** ppv) {
  if (clsid != CLSID_TestBuiltin) return CLASS_E_CLASSNOTAVAILABLE;
  return g_factory.QueryInterface(riid, ppv);
}

TEST(Apartment, RepeatAndMixedModes) {
  EXPECT_EQ(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED), S_OK);
  // S_FALSE still counts as an entry and needs its own CoUninitialize; the refused
  // RPC_E_CHANGED_MODE call does not. Hence two calls below.
  EXPECT_EQ(CoInitialize(nullptr), S_FALSE);
  EXPECT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), RPC_E_CHANGED_MODE);
  CoUninitialize();
  CoUninitialize();
  // Left completely: another model may be entered now.
  EXPECT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_OK);
  CoUninitialize();
}

TEST(ClassObjects, BuiltinClassIsCreated) {
  ASSERT_EQ(QvRegisterBuiltinClass(CLSID_TestBuiltin, GetTestClassObject), S_OK);
  CComPtr<IStream> stream;
  ASSERT_EQ(stream.CoCreateInstance(CLSID_TestBuiltin), S_OK);
  ASSERT_NE(stream, nullptr);
  EXPECT_EQ(g_factory.created, 1);
  CComQIPtr<ISequentialStream> seq(stream.p);
  EXPECT_NE(seq, nullptr);
  IUnknown* outer = stream;
  // A non-null start value shows that the failing call really writes null.
  IUnknown* none = reinterpret_cast<IUnknown*>(0x1);
  EXPECT_EQ(CoCreateInstance(CLSID_TestBuiltin, outer, CLSCTX_ALL, IID_IUnknown, reinterpret_cast<void**>(&none)),
            CLASS_E_NOAGGREGATION);
  EXPECT_EQ(none, nullptr);
  EXPECT_EQ(QvRevokeBuiltinClass(CLSID_TestBuiltin), S_OK);
  // The first revoke removed the class, so the second finds nothing.
  EXPECT_EQ(QvRevokeBuiltinClass(CLSID_TestBuiltin), S_FALSE);
}

TEST(ClassObjects, UnknownClassIsNotRegistered) {
  void* p = reinterpret_cast<void*>(0x1);
  EXPECT_EQ(CoCreateInstance(CLSID_Unregistered, nullptr, CLSCTX_ALL, IID_IUnknown, &p), REGDB_E_CLASSNOTREG);
  EXPECT_EQ(p, nullptr);
  // A built-in class is in-process: a local-server request does not find it.
  ASSERT_EQ(QvRegisterBuiltinClass(CLSID_TestBuiltin, GetTestClassObject), S_OK);
  EXPECT_EQ(CoGetClassObject(CLSID_TestBuiltin, CLSCTX_LOCAL_SERVER, nullptr, IID_IClassFactory, &p),
            REGDB_E_CLASSNOTREG);
}

TEST(ComPtr, AssignmentAddsTheNewReferenceFirst) {
  bool gone = false;
  auto* obj = new CountedObject(&gone);
  CComPtr<IStream> a;
  // Attach takes over the reference the object was born with, so the count stays 1.
  a.Attach(obj);
  a = a.p;  // self-assignment keeps the object
  EXPECT_FALSE(gone);
  EXPECT_EQ(obj->refs(), 1u);
  IUnknown* raw = nullptr;
  AtlComPtrAssign(&raw, obj);
  EXPECT_EQ(obj->refs(), 2u);
  AtlComPtrAssign(&raw, raw);  // AddRef before Release: still alive
  EXPECT_EQ(obj->refs(), 2u);
  AtlComPtrAssign(&raw, nullptr);
  EXPECT_EQ(obj->refs(), 1u);
  CComPtr<IStream> b = a;
  EXPECT_EQ(obj->refs(), 2u);
  // b already held obj: its old reference is released while the one from a moves over, taking the
  // count from 2 to 1.
  b = std::move(a);
  EXPECT_EQ(a.p, nullptr);
  EXPECT_EQ(obj->refs(), 1u);
  b.Release();
  EXPECT_TRUE(gone);
}

}  // namespace
