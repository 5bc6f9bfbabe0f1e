// Loading data and code modules, resources and the resource compiler.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <thread>

#include "testsupport/system_root.h"
#include "win32/windows.h"

namespace {

namespace fs = std::filesystem;

// Exercises the platform's Windows-style module functions on data modules, code modules, a
// built-in module and damaged images, then runs the resource compiler on bad sources. The fixture
// puts a module below the root folder at a Windows path; a test loads it by that path or by a bare
// name and checks handle, strings, exports and last error. Loaded modules are counted per process,
// so loads are paired with frees, except for the pinned module at the end. The code module logs
// its DllMain calls in a setting, which a test empties before it loads the module and then
// compares as a whole.
class Modules : public QvSystemRootTest {
 protected:
  // Copies a host file to the place that stands for a Windows path, making the folders on the way.
  // An earlier copy is replaced, so several tests can install the same module at the same path.
  void Install(const std::string& from, const std::u16string& to) {
    fs::path target = RealPath(to);
    fs::create_directories(target.parent_path());
    fs::copy_file(from, target, fs::copy_options::overwrite_existing);
  }
  // Reads a string through a buffer filled with '#', so that a missing terminator shows: with size
  // 4, "fif" must come back as 3, while an unterminated "fif#" would count 4. A text with a null
  // inside would fail the comparison too. Size 0 has another contract and is tested by calling
  // LoadStringW directly.
  std::u16string Load(HMODULE m, UINT id, int size = 256) {
    std::u16string buffer(size_t(std::max(size, 1)), u'#');
    int n = LoadStringW(m, id, buffer.data(), size);
    EXPECT_EQ(n, int(std::u16string(buffer.c_str()).size()));
    return buffer.c_str();
  }
};

// The spelling matters: the first test loads the module with other letter case and expects exactly
// this path back.
const char16_t kDataPath[] = u"C:\\Windows\\System32\\spool\\drivers\\W32X86\\3\\qvtest.DLL";

TEST_F(Modules, DataModuleStringsAndTruncation) {
  Install(QV_TESTDATA, kDataPath);
  // Differs from the installed path in letter case alone, so the load works just when the lookup
  // ignores case.
  HMODULE m = LoadLibraryW(u"c:\\WINDOWS\\system32\\SPOOL\\drivers\\w32x86\\3\\QVTEST.dll");
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(Load(m, 1), u"one");
  // String resources are stored in blocks of sixteen, numbered id / 16 + 1: 15 is the last string
  // of block 1 and 16 the first of block 2, so the pair tests both sides of a block's edge.
  EXPECT_EQ(Load(m, 15), u"fifteen");
  EXPECT_EQ(Load(m, 16), u"sixteen");
  EXPECT_EQ(Load(m, 100), u"tab\there\nnew line \\ \u20AC");
  EXPECT_EQ(Load(m, 101), u"Gr\u00FC\u00DFe\twith a real tab");
  EXPECT_EQ(Load(m, 102), u"");  // empty: as missing
  // Two ways to miss: id 2 belongs to block 1, which exists because it holds id 1, while id 5000
  // would be in block 313.
  EXPECT_EQ(Load(m, 2), u"");
  EXPECT_EQ(GetLastError(), DWORD(ERROR_RESOURCE_NAME_NOT_FOUND));
  EXPECT_EQ(Load(m, 5000), u"");
  // Cut to the buffer: size-1 characters and a terminator.
  EXPECT_EQ(Load(m, 15, 4), u"fif");
  // One unit has room for the terminator alone, so the result is an empty text and a count of 0.
  EXPECT_EQ(Load(m, 15, 1), u"");
  // Size 0: a read-only pointer to the text, not terminated, and its length.
  const WCHAR* text = nullptr;
  // The buffer argument is here the address of `text`, cast to the type of a buffer. The 7 that
  // comes back is the only bound for reading the text.
  EXPECT_EQ(LoadStringW(m, 15, reinterpret_cast<LPWSTR>(&text), 0), 7);
  EXPECT_EQ(std::u16string(text, 7), u"fifteen");
  // A data module has no code.
  EXPECT_EQ(GetProcAddress(m, "DllMain"), nullptr);
  EXPECT_EQ(GetLastError(), DWORD(ERROR_PROC_NOT_FOUND));
  // The Windows path as found, reference counted.
  WCHAR path[MAX_PATH];
  EXPECT_GT(GetModuleFileNameW(m, path, MAX_PATH), 0u);
  EXPECT_EQ(std::u16string(path), kDataPath);
  // The second load returns the same handle and adds a reference. After one free the strings can
  // still be read; the second free gives up the last reference, and a third one fails.
  EXPECT_EQ(LoadLibraryW(kDataPath), m);
  EXPECT_TRUE(FreeLibrary(m));
  EXPECT_EQ(Load(m, 1), u"one");
  EXPECT_TRUE(FreeLibrary(m));
  EXPECT_FALSE(FreeLibrary(m));
}

TEST_F(Modules, DataModuleFileResources) {
  Install(QV_TESTDATA, kDataPath);
  HMODULE m = LoadLibraryExW(kDataPath, nullptr, LOAD_LIBRARY_AS_DATAFILE);
  ASSERT_NE(m, nullptr);
  // "#42" as text names the same resource as the integer id 42, so both spellings must find the
  // same bytes.
  for (LPCWSTR name : {static_cast<LPCWSTR>(MAKEINTRESOURCEW(42)), static_cast<LPCWSTR>(u"#42")}) {
    HRSRC r = FindResourceW(m, name, RT_RCDATA);
    ASSERT_NE(r, nullptr);
    // Four letters and the bytes 0, 1 and 2. The null among them is why the content is compared
    // with memcmp and an explicit length.
    ASSERT_EQ(SizeofResource(m, r), 7u);
    EXPECT_EQ(std::memcmp(LockResource(LoadResource(m, r)), "BLOB\0\1\2", 7), 0);
  }
  // qvrc stores text names in upper case, so finding this lower-case name depends on the lookup
  // folding case.
  EXPECT_NE(FindResourceW(m, u"logo", RT_BITMAP), nullptr);
  EXPECT_EQ(FindResourceW(m, u"other", RT_BITMAP), nullptr);
  EXPECT_EQ(GetLastError(), DWORD(ERROR_RESOURCE_NAME_NOT_FOUND));
  // The last error tells the two misses apart: for "other" the type RT_BITMAP exists but not the
  // name, while here no resource of the type RT_DIALOG exists at all.
  EXPECT_EQ(FindResourceW(m, MAKEINTRESOURCEW(42), RT_DIALOG), nullptr);
  EXPECT_EQ(GetLastError(), DWORD(ERROR_RESOURCE_TYPE_NOT_FOUND));
  FreeLibrary(m);
}

TEST_F(Modules, CorruptDataModuleIsRefused) {
  std::string image = ReadRootFile(u"C:\\x");  // empty
  std::ifstream in(QV_TESTDATA, std::ios::binary);
  image.assign(std::istreambuf_iterator<char>(in), {});
  // Going by the handmade image below, a header takes 16 bytes and an entry 24, so 30 bytes end 14
  // bytes into the first entry.
  WriteRootFile(u"C:\\bad.dll", image.substr(0, 30));
  EXPECT_EQ(LoadLibraryW(u"C:\\bad.dll"), nullptr);
  EXPECT_EQ(GetLastError(), DWORD(ERROR_BAD_EXE_FORMAT));
  // A string block off its 4-byte boundary would be read in place unaligned.
  std::string odd("QVRSRC01\1\0\0\0\0\0\0\0", 16);
  // One entry: a string block (type 6) named 1, at offset 41 with 4 bytes. Header and entry end at
  // 40, one filler byte follows, and the file is 45 bytes long, so the data lies within it. The
  // alignment is thus the one thing left to refuse.
  for (uint32_t v : {6u, 0u, 1u, 0u, 41u, 4u}) odd.append(reinterpret_cast<const char*>(&v), 4);
  odd.append("\0\1\0A\0", 5);
  WriteRootFile(u"C:\\odd.dll", odd);
  EXPECT_EQ(LoadLibraryW(u"C:\\odd.dll"), nullptr);
  EXPECT_EQ(GetLastError(), DWORD(ERROR_BAD_EXE_FORMAT));
  WriteRootFile(u"C:\\text.dll", "not a module at all");
  EXPECT_EQ(LoadLibraryW(u"C:\\text.dll"), nullptr);
  EXPECT_EQ(GetLastError(), DWORD(ERROR_BAD_EXE_FORMAT));
}

TEST_F(Modules, CodeModuleWithDllMainOrdinalsAndEmbeddedStrings) {
  Install(QV_TESTMOD, u"C:\\Windows\\System32\\qvtestmod.dll");
  // DllMain appends to this setting, so it has to start empty for the exact comparisons below.
  QvSetSetting("QV_TEST_DLLMAIN", "");
  // A bare name without extension is found in the system folder.
  HMODULE m = LoadLibraryW(u"QVTESTMOD");
  ASSERT_NE(m, nullptr) << GetLastError();
  // The module's DllMain also loads its own string 7 and returns FALSE if that fails, so a
  // successful load shows that its resources are ready before it attaches.
  EXPECT_EQ(QvGetSetting("QV_TEST_DLLMAIN"), "attach;");
  using Add = int (*)(int, int);
  using Twice = int (*)(int);
  auto add = reinterpret_cast<Add>(GetProcAddress(m, "TestAdd"));
  ASSERT_NE(add, nullptr);
  EXPECT_EQ(add(2, 3), 5);
  // The module's ordinal table gives 2 to TestTwice and ends there, so ordinal 3 below finds
  // nothing.
  auto twice = reinterpret_cast<Twice>(GetProcAddress(m, MAKEINTRESOURCEA(2)));
  ASSERT_NE(twice, nullptr);
  EXPECT_EQ(twice(21), 42);
  EXPECT_EQ(GetProcAddress(m, MAKEINTRESOURCEA(3)), nullptr);
  // Only the module's own exports: not those of the platform library it links.
  EXPECT_EQ(GetProcAddress(m, "GetLastError"), nullptr);
  EXPECT_EQ(GetProcAddress(m, "NoSuchFunction"), nullptr);
  EXPECT_EQ(Load(m, 7), u"embedded seven");
  EXPECT_EQ(GetModuleHandleW(u"qvtestmod.DLL"), m);
  // One attach per load, one detach at the last free.
  EXPECT_EQ(LoadLibraryW(u"C:\\Windows\\System32\\QvTestMod.dll"), m);
  // Two loads need two frees: the first must leave the log unchanged, the second adds "detach;"
  // and makes the module's name unknown.
  EXPECT_TRUE(FreeLibrary(m));
  EXPECT_EQ(QvGetSetting("QV_TEST_DLLMAIN"), "attach;");
  EXPECT_TRUE(FreeLibrary(m));
  EXPECT_EQ(QvGetSetting("QV_TEST_DLLMAIN"), "attach;detach;");
  EXPECT_EQ(GetModuleHandleW(u"qvtestmod.dll"), nullptr);
}

TEST_F(Modules, CodeModuleAsDataRunsNothing) {
  Install(QV_TESTMOD, u"C:\\Windows\\System32\\qvtestmod.dll");
  QvSetSetting("QV_TEST_DLLMAIN", "");
  HMODULE m = LoadLibraryExW(u"qvtestmod.dll", nullptr, LOAD_LIBRARY_AS_DATAFILE);
  ASSERT_NE(m, nullptr);
  // As a data file the same module never enters DllMain and offers no exports, yet its strings can
  // be read.
  EXPECT_EQ(QvGetSetting("QV_TEST_DLLMAIN"), "");
  EXPECT_EQ(GetProcAddress(m, "TestAdd"), nullptr);
  EXPECT_EQ(Load(m, 7), u"embedded seven");
  FreeLibrary(m);
}

TEST_F(Modules, SearchOrderForBareNames) {
  Install(QV_TESTMOD, u"C:\\Drivers\\qvtestmod.dll");
  // The folder of the module is not searched for a bare name ...
  EXPECT_EQ(LoadLibraryW(u"qvtestmod.dll"), nullptr);
  EXPECT_EQ(GetLastError(), DWORD(ERROR_MOD_NOT_FOUND));
  // ... but the folders of PATH are, and a full path always works.
  ASSERT_TRUE(SetEnvironmentVariableW(u"Path", u"C:\\Windows\\System32;c:\\drivers\\"));
  HMODULE m = LoadLibraryW(u"qvtestmod.dll");
  ASSERT_NE(m, nullptr);
  WCHAR path[MAX_PATH];
  GetModuleFileNameW(m, path, MAX_PATH);
  // PATH spells the folder "c:\drivers\", but the reported path has the case of the installed
  // folder and a single separator.
  EXPECT_EQ(std::u16string(path), u"C:\\Drivers\\qvtestmod.dll");
  FreeLibrary(m);
}

// Serves two tests: its address is a place inside the test program for the lookup by address, and
// it is the one export of the built-in module.
int Builtin() { return 77; }

TEST_F(Modules, FileNameOfModulesOutsideTheRoot) {
  WCHAR path[8];
  // The test program lies outside the root: its path is the setting's.
  EXPECT_EQ(GetModuleFileNameW(nullptr, path, 8), 0u);
  EXPECT_EQ(GetLastError(), DWORD(ERROR_MOD_NOT_FOUND));
  QvSetSetting("QV_MODULE_PATH_RESOURCES_TESTS", "C:\\Drv\\qvui.dll");
  // "C:\Drv\qvui.dll" has 15 characters. Seven of them and a terminator fill the buffer, and a cut
  // path returns the buffer's size, not the length of the text.
  EXPECT_EQ(GetModuleFileNameW(nullptr, path, 8), 8u);  // cut and terminated
  EXPECT_EQ(GetLastError(), DWORD(ERROR_INSUFFICIENT_BUFFER));
  EXPECT_EQ(std::u16string(path), u"C:\\Drv\\");
  HMODULE self = nullptr;
  // With this flag the name argument carries an address inside the wanted module, hence the cast.
  ASSERT_TRUE(GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS,
                                 reinterpret_cast<LPCWSTR>(&Builtin), &self));
  EXPECT_EQ(self, GetModuleHandleW(nullptr));
  WCHAR full[MAX_PATH];
  EXPECT_EQ(GetModuleFileNameW(self, full, MAX_PATH), 15u);
  // Emptied so that the general setting can answer instead. Its path has 17 characters against the
  // 15 before, so the count alone tells which setting was used.
  QvSetSetting("QV_MODULE_PATH_RESOURCES_TESTS", "");
  QvSetSetting("QV_MODULE_PATH", "C:\\Any\\module.dll");
  EXPECT_EQ(GetModuleFileNameW(self, full, MAX_PATH), 17u);
}

TEST_F(Modules, BuiltinModuleAnswersForTheSystemFolder) {
  // The table has no count; the pair of nulls ends it. Being static, it stays valid after this
  // test returns, while the module is still registered.
  static const QvBuiltinExport exports[] = {{"Builtin", reinterpret_cast<FARPROC>(&Builtin)}, {nullptr, nullptr}};
  QvRegisterBuiltinModule("fakeplat.dll", exports);
  HMODULE m = LoadLibraryW(u"FAKEPLAT.DLL");
  ASSERT_NE(m, nullptr);
  auto f = reinterpret_cast<int (*)()>(GetProcAddress(m, "Builtin"));
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(f(), 77);
  EXPECT_EQ(GetProcAddress(m, "Other"), nullptr);
  WCHAR path[MAX_PATH];
  GetModuleFileNameW(m, path, MAX_PATH);
  // No file was installed here: the path is the system folder joined with the name as the load
  // spelled it, not as it was registered.
  EXPECT_EQ(std::u16string(path), u"C:\\Windows\\System32\\FAKEPLAT.DLL");
  EXPECT_TRUE(FreeLibrary(m));
  EXPECT_EQ(LoadLibraryW(u"notregistered.dll"), nullptr);
}

// A loaded module's strings and exports are found while another thread is
// inside a load: only loads wait for each other.
TEST_F(Modules, ALoadedModuleAnswersWhileAnotherThreadLoadsOne) {
  Install(QV_TESTDATA, kDataPath);
  Install(QV_TESTMOD, u"C:\\Windows\\System32\\qvtestmod.dll");
  HMODULE data = LoadLibraryW(kDataPath);
  ASSERT_NE(data, nullptr);
  const fs::path release = RealPath(u"C:\\release-attach");
  QvSetSetting("QV_TEST_DLLMAIN", "");
  QvSetSetting("QV_TEST_DLLMAIN_HOLD", release.string());
  std::future<HMODULE> loading = std::async(std::launch::async, [] { return LoadLibraryW(u"qvtestmod.dll"); });
  while (QvGetSetting("QV_TEST_DLLMAIN").empty()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  // The log is no longer empty, so DllMain has been entered and waits for the release file: the
  // other load is certainly under way. The read gets a thread of its own so that a blocked one
  // shows as a timeout.
  std::future<std::u16string> text = std::async(std::launch::async, [&] { return Load(data, 15); });
  // The module gives up its wait after 1000 steps of 10 ms, about 10 seconds. That must stay
  // longer than these 5 seconds, or a read that waited for the load could still pass.
  const bool answered = text.wait_for(std::chrono::seconds(5)) == std::future_status::ready;
  // Lets the held load go on before anything is checked, since `text` and `loading` are both
  // waited for below.
  std::ofstream(release).put('x');
  EXPECT_TRUE(answered) << "the string waited for the other thread's load";
  EXPECT_EQ(text.get(), u"fifteen");
  HMODULE code = loading.get();
  QvSetSetting("QV_TEST_DLLMAIN_HOLD", "");
  ASSERT_NE(code, nullptr);
  EXPECT_NE(GetProcAddress(code, "TestAdd"), nullptr);
  EXPECT_TRUE(FreeLibrary(code));
  EXPECT_TRUE(FreeLibrary(data));
}

// Last of the module tests: the pinned module stays loaded in this process.
TEST_F(Modules, APinnedModuleIsTheSameModuleWhenLoadedAgain) {
  Install(QV_TESTMOD, u"C:\\Pinned\\qvtestmod.dll");
  QvSetSetting("QV_TEST_DLLMAIN", "");
  HMODULE m = LoadLibraryW(u"C:\\Pinned\\qvtestmod.dll");
  ASSERT_NE(m, nullptr) << GetLastError();
  HMODULE pinned = nullptr;
  // Pinning takes the module out of reference counting: the two loads are matched by two frees
  // below, and still no detach is logged.
  ASSERT_TRUE(GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_PIN,
                                 reinterpret_cast<LPCWSTR>(GetProcAddress(m, "TestAdd")), &pinned));
  EXPECT_EQ(pinned, m);
  // Found again by its path and its name, and never attached a second time.
  EXPECT_EQ(LoadLibraryW(u"C:\\Pinned\\qvtestmod.dll"), m);
  EXPECT_EQ(GetModuleHandleW(u"C:\\Pinned\\qvtestmod.dll"), m);
  EXPECT_TRUE(FreeLibrary(m));
  EXPECT_TRUE(FreeLibrary(m));
  EXPECT_EQ(QvGetSetting("QV_TEST_DLLMAIN"), "attach;");
  // The pinned module is still there, so this load gives the old handle and the log keeps its
  // single "attach;".
  EXPECT_EQ(LoadLibraryW(u"C:\\Pinned\\qvtestmod.dll"), m);
  EXPECT_EQ(QvGetSetting("QV_TEST_DLLMAIN"), "attach;");
}

TEST(ResourceCompiler, RejectsBadSources) {
  struct Case {
    const char* text;
    // A part of what the compiler must print, with the line number counted from 1; the section's
    // own line counts too.
    const char* message;
    const char* other = "";  // other.rc.txt, for includes
  };
  // In the first dialog case the button begins at x = 41 and is 10 wide, so it ends at 51 in a
  // dialog 50 wide. In the last case the two files include each other, and the error is reported
  // where the circle closes, in the second file.
  const Case cases[] = {
      {"[strings]\n1\ta\n1\tb\n", ":3: string 1 repeats line 2"},
      {"[strings]\n1\tbad \\q escape\n", ":2: unknown escape"},
      {"1\toutside\n", ":1: a line outside any section"},
      {"[strings]\n70000\ttoo big\n", ":2: a string line is"},
      {"[dialogs]\n", ":1: unknown section"},
      {"[files]\nRT_RCDATA\t1\tmissing.bin\n", ":2: cannot read"},
      {"[strings]\n5\t\\u12\n", ":2: \\u needs four hex digits"},
      // Dialogs: a control outside, an id twice (-1 may repeat), styles.
      {"[dialog 7]\nrect\t0\t0\t50\t40\ncontrol\tLTEXT\t-1\t0\t0\t10\t8\ncontrol\tPUSHBUTTON\t1\t41\t0\t10\t8\n",
       "bad.rc.txt:4: the control lies outside its dialog"},
      {"[dialog 7]\nrect\t0\t0\t50\t40\ncontrol\tLTEXT\t-1\t0\t0\t10\t8\ncontrol\tLTEXT\t-1\t0\t9\t10\t8\n"
       "control\tEDITTEXT\t5\t0\t20\t10\t8\ncontrol\tCHECKBOX\t5\t20\t20\t10\t8\n",
       ":6: the id 5 repeats line 5"},
      {"[dialog 7]\ncontrol\tLTEXT\t-1\t0\t0\t10\t8\n", ":1: a dialog needs its rect"},
      {"[dialog 7]\nrect\t0\t0\t50\t40\ncontrol\tLTEXT\t1\t0\t0\t10\t8\tx\tWS_BOGUS\n", ":3: unknown style WS_BOGUS"},
      {"[menu 3]\nitem\t1\tx\nend\n", ":3: end without a popup"},
      {"[menu 3]\npopup\tFile\n\titem\t1\tx\n", ":1: a popup of the menu has no end"},
      {"[bitmaps]\n1\tblob.bin\n", ":2: blob.bin is no BMP file"},
      // Includes: an error names the included file and its line; a cycle
      // names the line that closes it.
      {"[strings]\n1\ta\ninclude\tother.rc.txt\n", "other.rc.txt:2: a string line is", "[strings]\nx\n"},
      {"include\tother.rc.txt\n", "other.rc.txt:1: the include of", "include\tbad.rc.txt\n"},
  };
  std::string dir = QV_TESTS_BINARY;
  // The compiler looks for named files beside the source first, and the sources are written to
  // this folder.
  fs::copy_file(std::string(QV_TESTS_SOURCE) + "/blob.bin", dir + "/blob.bin", fs::copy_options::overwrite_existing);
  for (const auto& c : cases) {
    std::string source = dir + "/bad.rc.txt", log = dir + "/bad.log";
    std::ofstream(source, std::ios::binary) << c.text;
    // Written for each case, empty by default, so that no case includes what an earlier one left
    // behind.
    std::ofstream(dir + "/other.rc.txt", std::ios::binary) << c.other;
    std::string command = std::string(QV_QVRC) + " module " + source + " " + dir + "/bad.DLL 2>" + log;
    EXPECT_NE(std::system(command.c_str()), 0) << c.text;
    std::ifstream in(log);
    std::string message((std::istreambuf_iterator<char>(in)), {});
    EXPECT_NE(message.find(c.message), std::string::npos) << message;
  }
}

}  // namespace
