// The document event: the job-interval record and the duplex-aid block's
// name as functions, and every event through winspool's DocumentEvent, which
// loads the built qvui.so from the driver folder.
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "core/devmode_defaults.h"
#include "core/events.h"
#include "resource_fixture.h"
#include "spooler/winddiui.h"
#include "win32/clock.h"
#include "win32/mapping.h"
#include "win32/profile.h"
#include "win32/system.h"

namespace {

// ---- The job-interval record -----------------------------------------------------------
struct Entry {
  // Ports are matched without regard to case: a stored "file:" is found for "FILE:" and keeps its
  // own spelling.
  std::string port;
  // Seconds between the last job's end and the next job's start. A start sets it, and the
  // following end moves it into the history and clears it; 0 means that there is nothing to move.
  DWORD pending = 0;
  SYSTEMTIME end{};
  // Kept apart from history.size() so that a record can claim more intervals than the 20 it has
  // room for.
  DWORD count = 0;
  std::vector<DWORD> history;
};

std::vector<BYTE> Record(const std::vector<Entry>& entries, DWORD count = 0xFFFFFFFF) {
  // A record is a 4-byte count followed by entries of 136 bytes: port at 0, pending at 32, end
  // time at 36, interval count at 52 and 20 intervals at 56, so 56 + 80 = 136. The default count
  // means "as many as there are entries"; another value writes a header that does not match the
  // bytes.
  std::vector<BYTE> r(4 + 136 * entries.size());
  const DWORD n = count == 0xFFFFFFFF ? DWORD(entries.size()) : count;
  std::memcpy(r.data(), &n, 4);
  for (size_t i = 0; i < entries.size(); ++i) {
    BYTE* e = r.data() + 4 + 136 * i;
    // Only the characters are copied. The zero-filled vector supplies the terminator, so a name
    // should stay under 32 characters.
    std::memcpy(e, entries[i].port.c_str(), entries[i].port.size());
    std::memcpy(e + 32, &entries[i].pending, 4);
    std::memcpy(e + 36, &entries[i].end, 16);
    std::memcpy(e + 52, &entries[i].count, 4);
    // The limit of 20 keeps a longer history from running into the next entry.
    for (size_t h = 0; h < entries[i].history.size() && h < 20; ++h) std::memcpy(e + 56 + 4 * h, &entries[i].history[h], 4);
  }
  return r;
}

std::vector<Entry> Entries(const std::vector<BYTE>& r) {
  std::vector<Entry> entries;
  DWORD n = 0;
  std::memcpy(&n, r.data(), 4);
  // Stops at the first entry that does not fit completely, so a count that is too high cannot lead
  // past the end. The record itself must hold at least the 4 count bytes.
  for (DWORD i = 0; i < n && 4 + 136 * size_t(i + 1) <= r.size(); ++i) {
    const BYTE* e = r.data() + 4 + 136 * i;
    Entry x;
    x.port.assign(reinterpret_cast<const char*>(e), strnlen(reinterpret_cast<const char*>(e), 32));
    std::memcpy(&x.pending, e + 32, 4);
    std::memcpy(&x.end, e + 36, 16);
    std::memcpy(&x.count, e + 52, 4);
    // At most 20 values are read, while x.count keeps the stored number, so a wrong count still
    // shows in a comparison.
    for (DWORD h = 0; h < 20 && h < x.count; ++h) {
      DWORD v;
      std::memcpy(&v, e + 56 + 4 * h, 4);
      x.history.push_back(v);
    }
    entries.push_back(x);
  }
  return entries;
}

// In SYSTEMTIME the day of the week stands between month and day: the 3 is Wednesday and the 16 is
// the date.
SYSTEMTIME At(WORD hour, WORD minute, WORD second) { return SYSTEMTIME{2026, 12, 3, 16, hour, minute, second, 0}; }

std::vector<DWORD> Range(DWORD from, DWORD to) {
  std::vector<DWORD> v;
  for (DWORD i = from; i <= to; ++i) v.push_back(i);
  return v;
}

TEST(JobIntervalRecord, StartsEndsAndHistory) {
  // Stored ends are mostly 12:00:00, so a start at this time gives 5 * 60 = 300 seconds.
  const SYSTEMTIME now = At(12, 5, 0);
  const struct {
    const char* what;
    std::vector<BYTE> record;
    BOOL end;
    // False means that there is nothing to store. The loop then goes on without looking at the
    // output.
    bool written;
    std::vector<Entry> after;
  } cases[] = {
      {"first job's end: a new record", {}, TRUE, true, {{"FILE:", 0, now, 0, {}}}},
      {"first job's start: nothing", {}, FALSE, false, {}},
      {"start: the interval since the last end",
       Record({{"LPT1:", 0, At(12, 0, 0), 0, {}}, {"file:", 0, At(12, 0, 0), 1, {7}}}), FALSE, true,
       {{"LPT1:", 0, At(12, 0, 0), 0, {}}, {"file:", 300, At(12, 0, 0), 1, {7}}}},
      {"an end after now gives no interval", Record({{"FILE:", 9, At(13, 0, 0), 0, {}}}), FALSE, true,
       {{"FILE:", 0, At(13, 0, 0), 0, {}}}},
      {"an end that does not convert gives none", Record({{"FILE:", 9, SYSTEMTIME{2026, 13, 0, 40, 0, 0, 0, 0}, 0, {}}}),
       FALSE, true, {{"FILE:", 0, SYSTEMTIME{2026, 13, 0, 40, 0, 0, 0, 0}, 0, {}}}},
      {"end: the pending interval joins the history", Record({{"FILE:", 300, At(12, 0, 0), 1, {7}}}), TRUE, true,
       {{"FILE:", 0, now, 2, {7, 300}}}},
      {"end without a pending interval: nothing", Record({{"FILE:", 0, At(12, 0, 0), 1, {7}}}), TRUE, false, {}},
      {"the 21st interval drops the oldest", Record({{"FILE:", 300, At(12, 0, 0), 20, Range(1, 20)}}), TRUE, true,
       {{"FILE:", 0, now, 20, [] {
          // The values 2 to 20 are 19 intervals, and the new 300 makes 20 again. The oldest, 1,
          // has dropped out.
          auto v = Range(2, 20);
          v.push_back(300);
          return v;
        }()}}},
      {"a history count of 25 is taken as 20", Record({{"FILE:", 300, At(12, 0, 0), 25, Range(1, 20)}}), TRUE, true,
       {{"FILE:", 0, now, 20, [] {
          auto v = Range(2, 20);
          v.push_back(300);
          return v;
        }()}}},
      {"another port is appended", Record({{"LPT1:", 0, At(12, 0, 0), 0, {}}}), TRUE, true,
       {{"LPT1:", 0, At(12, 0, 0), 0, {}}, {"FILE:", 0, now, 0, {}}}},
      {"a record under 4 bytes is none", {1, 0, 0}, TRUE, true, {{"FILE:", 0, now, 0, {}}}},
      {"a count past the bytes: a new record", Record({{"LPT1:", 0, At(12, 0, 0), 0, {}}}, 3), TRUE, true,
       {{"FILE:", 0, now, 0, {}}}},
  };
  for (const auto& c : cases) {
    // The record in a block of its own size, so that reading past it is seen.
    std::unique_ptr<BYTE[]> bytes(new BYTE[c.record.size() + 1]);
    if (!c.record.empty()) std::memcpy(bytes.get(), c.record.data(), c.record.size());
    std::vector<BYTE> out;
    const bool written =
        NextJobIntervalRecord(c.record.empty() ? nullptr : bytes.get(), DWORD(c.record.size()), "FILE:", c.end, now, &out);
    ASSERT_EQ(written, c.written) << c.what;
    if (!written) continue;
    const std::vector<Entry> after = Entries(out);
    ASSERT_EQ(after.size(), c.after.size()) << c.what;
    // A changed entry keeps the record's bytes; a new record holds its entries.
    EXPECT_EQ(out.size(), std::max<size_t>(c.record.size(), 4 + 136 * after.size())) << c.what;
    for (size_t i = 0; i < after.size(); ++i) {
      EXPECT_EQ(after[i].port, c.after[i].port) << c.what;
      EXPECT_EQ(after[i].pending, c.after[i].pending) << c.what;
      // The whole 16-byte time is compared, so an end that does not convert must also be kept
      // exactly as it was stored.
      EXPECT_EQ(std::memcmp(&after[i].end, &c.after[i].end, 16), 0) << c.what;
      EXPECT_EQ(after[i].count, c.after[i].count) << c.what;
      EXPECT_EQ(after[i].history, c.after[i].history) << c.what;
    }
  }
}

TEST(JobIntervalRecord, TheIntervalIsTheWholeDifferenceUpToItsWidth) {
  // The two dates lie 199 years apart, about 6.3 billion seconds, which does not fit in 32 bits.
  // The interval must stop at 0xFFFFFFFF, not wrap round to a small number.
  const SYSTEMTIME end{1601, 1, 1, 1, 0, 0, 0, 0};
  const SYSTEMTIME now{1800, 1, 3, 1, 0, 0, 0, 0};  // more than 2^32 seconds later
  std::vector<BYTE> out;
  ASSERT_TRUE(NextJobIntervalRecord(Record({{"FILE:", 0, end, 0, {}}}).data(), 140, "FILE:", FALSE, now, &out));
  EXPECT_EQ(Entries(out)[0].pending, 0xFFFFFFFFu);
}

// ---- The duplex-aid block's name --------------------------------------------------------
std::vector<BYTE> Block(const std::u16string& name, bool terminated = true) {
  // A hand-over block starts with 4 bytes that are not part of the name, then holds the name in
  // UTF-16 and its terminator. HandOver() later replaces the lead with a handle value.
  std::vector<BYTE> b(4, 0xAB);
  const BYTE* p = reinterpret_cast<const BYTE*>(name.data());
  b.insert(b.end(), p, p + name.size() * 2);
  if (terminated) b.insert(b.end(), {0, 0});
  return b;
}

TEST(DuplexAidName, OnlyATerminatedPlainNameWithinTheView) {
  // With its terminator a name of 259 characters just fills a MAX_PATH buffer of 260. One of 260
  // characters has no room left for the terminator and must be refused.
  const std::u16string longest(259, u'a'), tooLong(260, u'a');
  const struct {
    std::vector<BYTE> view;
    bool valid;
  } cases[] = {
      {Block(u"C:\\Jobs\\my job.prn"), true},
      {Block(longest), true},
      {Block(tooLong), false},
      {Block(u"C:\\Jobs\\my job.prn", false), false},  // the terminator lies past the view
      {Block(u""), false},
      {Block(u"C:\\a\" \"b"), false},
      {Block(u"C:\\a\tb"), false},
      {Block(u"C:\\a\nb"), false},
      {Block(u"C:\\Jobs\\"), false},
      {{1, 2, 3}, false},
  };
  for (const auto& c : cases) {
    // The block is exactly as long as the view, so a search for the terminator that runs on leaves
    // the allocation.
    std::unique_ptr<BYTE[]> view(new BYTE[c.view.size()]);
    std::memcpy(view.get(), c.view.data(), c.view.size());
    WCHAR name[MAX_PATH];
    EXPECT_EQ(ReadDuplexAidFileName(view.get(), c.view.size(), name), c.valid ? TRUE : FALSE) << c.view.size();
    if (c.valid) {
      EXPECT_EQ(std::memcmp(name, c.view.data() + 4, c.view.size() - 4), 0);
    }
  }
}

// ---- Through DocumentEvent ----------------------------------------------------------------
std::string ReadBuilt(const std::string& name) {
  // Without QV_BUILD_DIR the current folder is used. A file that cannot be opened gives an empty
  // string, which SetUp checks for qvui.so.
  const char* dir = std::getenv("QV_BUILD_DIR");
  std::ifstream in(std::string(dir != nullptr ? dir : ".") + "/modules/" + name, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

class DocumentEventTest : public ResourceLibraryTest {
 protected:
  static constexpr const char16_t* kReadback = u"C:\\Windows\\qvopt73.INI";

  void SetUp() override {
    ResourceLibraryTest::SetUp();
    // The printer's configuration module is the built one, beside its
    // resource library and the duplex aid (the recording stand-in).
    const std::string qvui = ReadBuilt("qvui.so");
    ASSERT_FALSE(qvui.empty());
    WriteRootFile(std::u16string(kDriverDir) + u"qvui.so", qvui);
    WriteRootFile(std::u16string(kDriverDir) + u"qvuires.DLL", ReadBuilt("qvuires.DLL"));
    const std::string aid = RealPath(std::u16string(kDriverDir) + u"qvduplexaid.EXE");
    // The recording program takes the duplex aid's file name, so the driver starts it as if it
    // were the aid. It writes to the file named by QV_RECORD_FILE, which is therefore given as a
    // real path.
    std::filesystem::copy_file(QV_RECORD_PROGRAM, aid, std::filesystem::copy_options::overwrite_existing);
    record_ = RealPath(u"C:\\record.txt");
    QvSetSetting("QV_RECORD_FILE", record_.c_str());
    // A fixed clock makes job intervals exact. Tests move it forward between events.
    QvSetSetting("QV_CLOCK", "2026-12-16 12:00:00");
    SetString(u"Readback", u"qvopt73.INI");
  }
  void TearDown() override {
    // The list includes settings that only single tests make, so that they cannot carry over into
    // the next one.
    for (const char* s : {"QV_RECORD_FILE", "QV_CLOCK", "QV_SESSION", "QV_CONSOLE_USER", "QV_ADMIN", "QV_USER"})
      QvSetSetting(s, nullptr);
    ResourceLibraryTest::TearDown();
  }
  int Event(int event, ULONG cbIn, PVOID in, ULONG cbOut, PVOID out, HDC dc = kDc) {
    return DocumentEvent(printer_, dc, event, cbIn, in, cbOut, out);
  }
  // A copy of `bytes` in a block of exactly `size` bytes.
  template <class T>
  static std::unique_ptr<BYTE[]> Exact(const T& value, size_t size) {
    // The block may be smaller than the value, which is then cut off. If it is larger, the bytes
    // behind the value are not set.
    std::unique_ptr<BYTE[]> b(new BYTE[size]);
    std::memcpy(b.get(), &value, std::min(size, sizeof value));
    return b;
  }
  std::u16string Env(const std::u16string& name) {
    WCHAR value[64] = {};
    return GetEnvironmentVariableW(name.c_str(), value, 64) != 0 ? value : u"(none)";
  }
  // The low 32 bits of the printer handle in hexadecimal. "PORT" or "FILE_NAME" is added to form a
  // mapping's name, so blocks belong to one open handle.
  std::u16string Handle() { return QvFormatStringW(u"%x", DWORD(reinterpret_cast<uintptr_t>(printer_))); }
  // The output-name block's name, or "(none)".
  std::u16string OutputBlock() {
    HANDLE m = OpenFileMappingW(FILE_MAP_READ, FALSE, (Handle() + u"PORT").c_str());
    if (m == nullptr) return u"(none)";
    auto* view = static_cast<const BYTE*>(MapViewOfFile(m, FILE_MAP_READ, 0, 0, 0));
    // A view does not tell its mapping's exact size, so the region's size bounds the loop. That
    // size is in whole pages, and the name normally ends earlier, at its zero character.
    MEMORY_BASIC_INFORMATION region{};
    VirtualQuery(view, &region, sizeof region);
    std::u16string name;
    for (SIZE_T i = 4; i + 1 < region.RegionSize; i += 2) {
      char16_t c;
      std::memcpy(&c, view + i, 2);
      if (c == 0) break;
      name += c;
    }
    UnmapViewOfFile(view);
    CloseHandle(m);
    return name;
  }
  std::vector<std::map<std::string, std::string>> Records() {
    std::vector<std::map<std::string, std::string>> records;
    std::ifstream in(record_);
    std::map<std::string, std::string> r;
    for (std::string line; std::getline(in, line);) {
      // A record counts only once its "end" line is there. One that is still being written is left
      // out, so polling does not return half a record.
      if (line == "end") {
        records.push_back(r);
        r.clear();
      } else if (auto eq = line.find('='); eq != std::string::npos) {
        r[line.substr(0, eq)] = line.substr(eq + 1);
      }
    }
    return records;
  }
  // The duplex aid's records once `expected` are there (it is not waited
  // for), or what there is after `ms` milliseconds.
  std::vector<std::map<std::string, std::string>> AidRecords(size_t expected, int ms = 4000) {
    // Asks every 20 ms, 200 times for the default 4000 ms, and stops as soon as enough records
    // exist. To prove that no more arrive, ask for one more than expected so that the full time
    // passes.
    for (int i = 0; i < ms / 20 && Records().size() < expected; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    return Records();
  }
  // A duplex-aid hand-over block for this printer handle with the name.
  HANDLE HandOver(const std::u16string& name, DWORD handleValue = 0xABABABAB) {
    std::vector<BYTE> b = Block(name);
    std::memcpy(b.data(), &handleValue, 4);
    HANDLE m = CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, DWORD(b.size()),
                                  (Handle() + u"FILE_NAME").c_str());
    auto* view = static_cast<BYTE*>(MapViewOfFile(m, FILE_MAP_WRITE, 0, 0, 0));
    std::memcpy(view, b.data(), b.size());
    UnmapViewOfFile(view);
    // The caller must keep this handle open until the event has run. The name vanishes with the
    // last handle, and the driver would then find no block.
    return m;
  }

  // Not a real device context, only a value to recognise: 0x1234 is the 4660 expected in the
  // environment variable.
  static inline const HDC kDc = reinterpret_cast<HDC>(uintptr_t(0x1234));
  static inline const HDC kNoDc = reinterpret_cast<HDC>(intptr_t(-1));
  std::string record_;
};

TEST_F(DocumentEventTest, DeviceContextEvents) {
  PROCESSORINFO info{};
  DRVDEVMODE valid{};
  ASSERT_TRUE(BuildDefaultDevMode(&valid, kPrinterName, Desc(), TRUE, printer_, &info));
  valid.priv.MacroId = 42;
  valid.priv.MacroFlags = 0x2;
  std::memcpy(valid.priv.MacroName, u"Letters", 8 * sizeof(WCHAR));
  DRVDEVMODE foreign = valid;
  // Only the size word changes. The private part no longer passes the check, so the event must
  // report a null DEVMODE instead of this one.
  foreign.dm.dmDriverExtra = 8;  // another driver's private part
  std::u16string driver = kPrinterName, device = kPrinterName;
  // A marker value for "output not written". It differs from null, which is a real answer for a
  // foreign DEVMODE.
  DEVMODEW* const kUnset = reinterpret_cast<DEVMODEW*>(uintptr_t(0x5A5A));
  const struct {
    const char* what;
    int event;
    DEVMODEW* dm;
    size_t cbIn, cbOut;
    DEVMODEW* out;  // what the output holds afterwards
  } cases[] = {
      {"a foreign DEVMODE is not passed on", DOCUMENTEVENT_CREATEDCPRE, &foreign.dm, sizeof(DOCEVENT_CREATEDCPRE),
       sizeof(DEVMODEW*), nullptr},
      {"a valid one is", DOCUMENTEVENT_CREATEDCPRE, &valid.dm, sizeof(DOCEVENT_CREATEDCPRE), sizeof(DEVMODEW*),
       &valid.dm},
      {"an input short of its record", DOCUMENTEVENT_CREATEDCPRE, &valid.dm, sizeof(DOCEVENT_CREATEDCPRE) - 1,
       sizeof(DEVMODEW*), kUnset},
      {"an output short of a pointer", DOCUMENTEVENT_CREATEDCPRE, &valid.dm, sizeof(DOCEVENT_CREATEDCPRE),
       sizeof(DEVMODEW*) - 1, kUnset},
      {"reset with a foreign DEVMODE", DOCUMENTEVENT_RESETDCPRE, &foreign.dm, sizeof(DEVMODEW*), sizeof(DEVMODEW*),
       nullptr},
      {"reset with a valid one", DOCUMENTEVENT_RESETDCPRE, &valid.dm, sizeof(DEVMODEW*), sizeof(DEVMODEW*), &valid.dm},
      {"reset with a short input", DOCUMENTEVENT_RESETDCPRE, &valid.dm, sizeof(DEVMODEW*) - 1, sizeof(DEVMODEW*),
       kUnset},
      {"reset with a short output", DOCUMENTEVENT_RESETDCPRE, &valid.dm, sizeof(DEVMODEW*), sizeof(DEVMODEW*) - 1,
       kUnset},
  };
  for (const auto& c : cases) {
    std::unique_ptr<BYTE[]> in;
    // The two events take different input: creation gets a record that contains the DEVMODE
    // pointer, reset gets the pointer itself.
    if (c.event == DOCUMENTEVENT_CREATEDCPRE)
      in = Exact(DOCEVENT_CREATEDCPRE{driver.data(), device.data(), c.dm, FALSE}, c.cbIn);
    else
      in = Exact(c.dm, c.cbIn);
    std::unique_ptr<BYTE[]> out = Exact(kUnset, c.cbOut);
    EXPECT_EQ(Event(c.event, ULONG(c.cbIn), in.get(), ULONG(c.cbOut), out.get()), DOCUMENTEVENT_SUCCESS) << c.what;
    // An output one byte short of a pointer cannot be read back as one, so those cases only check
    // the call's result.
    if (c.cbOut == sizeof(DEVMODEW*)) {
      DEVMODEW* held;
      std::memcpy(&held, out.get(), sizeof held);
      EXPECT_EQ(held, c.out) << c.what;
    }
  }
  // The valid DEVMODE's macro went into the macro list.
  WCHAR macro[32] = {};
  GetPrivateProfileStringW(u"MACROCONFIG", u"42", u"", macro, 32, kReadback);
  EXPECT_EQ(std::u16string(macro), u"Letters");

  // The variable named by the printer handle holds the device context.
  const std::u16string variable = QvFormatStringW(u"%d", int(DWORD(reinterpret_cast<uintptr_t>(printer_))));
  // The variable is named by the handle in decimal, unlike the hexadecimal names of the mappings.
  DEVMODEW* pdm = &valid.dm;
  std::unique_ptr<BYTE[]> shortIn = Exact(pdm, sizeof pdm - 1);
  // An input one byte short of a pointer must be ignored, so no variable appears. The full-sized
  // call that follows creates it.
  Event(DOCUMENTEVENT_CREATEDCPOST, sizeof pdm - 1, shortIn.get(), 0, nullptr);
  EXPECT_EQ(Env(variable), u"(none)");
  Event(DOCUMENTEVENT_CREATEDCPOST, sizeof pdm, &pdm, 0, nullptr);
  EXPECT_EQ(Env(variable), u"4660");
  Event(DOCUMENTEVENT_DELETEDC, 0, nullptr, 0, nullptr);
  EXPECT_EQ(Env(variable), u"(none)");
  // Other events are accepted and ignored.
  for (int event : {DOCUMENTEVENT_RESETDCPOST, DOCUMENTEVENT_STARTPAGE, DOCUMENTEVENT_ENDPAGE, DOCUMENTEVENT_ABORTDOC,
                    DOCUMENTEVENT_ESCAPE, DOCUMENTEVENT_STARTDOCPOST, 99})
    EXPECT_EQ(Event(event, 0, nullptr, 0, nullptr), DOCUMENTEVENT_SUCCESS) << event;
}

TEST_F(DocumentEventTest, StartDocLeavesTheOutputNameAndThePopUpAtom) {
  const std::u16string atom = std::u16string(u"QNSTSWIN-POPUPONPRINT ") + kPrinterName;
  std::u16string output = u"C:\\out.prn", longer = u"C:\\Users\\User\\Documents\\a much longer output name.prn";
  DOCINFOW doc{sizeof(DOCINFOW), u"Letter", output.c_str(), nullptr, 0};
  // The event's input is the address of a pointer to the DOCINFOW, so the size passed is that of a
  // pointer.
  DOCINFOW* pdoc = &doc;
  std::unique_ptr<BYTE[]> shortIn = Exact(pdoc, sizeof pdoc - 1);
  Event(DOCUMENTEVENT_STARTDOC, sizeof pdoc - 1, shortIn.get(), 0, nullptr);
  EXPECT_EQ(OutputBlock(), u"(none)");

  Event(DOCUMENTEVENT_STARTDOC, sizeof pdoc, &pdoc, 0, nullptr);
  EXPECT_EQ(OutputBlock(), output);
  EXPECT_EQ(GlobalFindAtomW(atom.c_str()), 0);  // only with "DeviceType" 1
  // The next document on the handle gets a block of its own, the name whole.
  doc.lpszOutput = longer.c_str();
  // A block is made to fit its name, so the longer name needs a new one. Reusing the first block
  // would cut it off.
  Event(DOCUMENTEVENT_STARTDOC, sizeof pdoc, &pdoc, 0, nullptr);
  EXPECT_EQ(OutputBlock(), longer);
  // Without an output name the last block goes, and no new one comes.
  doc.lpszOutput = nullptr;
  SetDword(u"DeviceType", 1);
  Event(DOCUMENTEVENT_STARTDOC, sizeof pdoc, &pdoc, 0, nullptr);
  EXPECT_EQ(OutputBlock(), u"(none)");
  const ATOM added = GlobalFindAtomW(atom.c_str());
  EXPECT_NE(added, 0);
  // Global atoms are counted. If this second document had added the atom again, one
  // GlobalDeleteAtom would not remove it and the search below would still find it.
  Event(DOCUMENTEVENT_STARTDOC, sizeof pdoc, &pdoc, 0, nullptr);  // added once only
  EXPECT_EQ(GlobalDeleteAtom(added), 0);
  EXPECT_EQ(GlobalFindAtomW(atom.c_str()), 0);

  // A block another creator made is left unwritten.
  HANDLE other = CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 6, (Handle() + u"PORT").c_str());
  // The 6 bytes hold the 4-byte lead and an empty name. The mapping starts out zeroed, so an empty
  // string and not "(none)" shows that the block exists and was left alone.
  ASSERT_NE(other, nullptr);
  doc.lpszOutput = longer.c_str();
  Event(DOCUMENTEVENT_STARTDOC, sizeof pdoc, &pdoc, 0, nullptr);
  EXPECT_EQ(OutputBlock(), u"");
  CloseHandle(other);
}

TEST_F(DocumentEventTest, TheEventFilter) {
  struct Filter {
    // Four 4-byte header words and 13 slots make 68 bytes, so 16 bytes are the least that can hold
    // the header.
    UINT cbSize, allocated, needed, returned;
    DWORD slots[13];
  };
  // The order is compared too. With a device context the events do not come in rising order, while
  // without one they run from 1 to 13.
  const std::vector<DWORD> withDc = {1, 2, 10, 3, 4, 5, 13, 8, 12, 6, 7, 9, 11};
  const std::vector<DWORD> withoutDc = Range(1, 13);
  const struct {
    const char* what;
    HDC dc;
    UINT allocated, cbSize;
    size_t cbOut;
    UINT needed, returned;
    std::vector<DWORD> slots;
  } cases[] = {
      {"13 slots", kDc, 13, sizeof(Filter), sizeof(Filter), 0, 13, withDc},
      {"without a device context", kNoDc, 13, sizeof(Filter), sizeof(Filter), 0, 13, withoutDc},
      {"12 slots", kDc, 12, sizeof(Filter), sizeof(Filter), 13, 0, {}},
      {"12 slots without a device context", kNoDc, 12, sizeof(Filter), sizeof(Filter), 13, 77, {}},
      {"13 slots claimed in a short output", kDc, 13, sizeof(Filter), sizeof(Filter) - 1, 13, 0, {}},
      {"13 slots claimed in a short record", kDc, 13, sizeof(Filter) - 4, sizeof(Filter), 13, 0, {}},
  };
  for (const auto& c : cases) {
    // The 77 marks a returned count that was not written. It survives when there are too few slots
    // and no device context; with one, the count is set to 0.
    Filter f{c.cbSize, c.allocated, 0, 77, {}};
    std::unique_ptr<BYTE[]> out = Exact(f, c.cbOut);
    EXPECT_EQ(Event(DOCUMENTEVENT_QUERYFILTER, 0, nullptr, ULONG(c.cbOut), out.get(), c.dc), DOCUMENTEVENT_SUCCESS);
    std::memcpy(&f, out.get(), std::min(c.cbOut, sizeof f));
    EXPECT_EQ(f.needed, c.needed) << c.what;
    EXPECT_EQ(f.returned, c.returned) << c.what;
    if (!c.slots.empty()) {
      EXPECT_EQ(std::vector<DWORD>(f.slots, f.slots + 13), c.slots) << c.what;
    }
  }
  // An output that cannot hold the header is not touched.
  std::unique_ptr<BYTE[]> tiny = Exact(UINT(0x5A5A5A5A), 15);
  Event(DOCUMENTEVENT_QUERYFILTER, 0, nullptr, 15, tiny.get());
  for (int i = 0; i < 4; ++i) EXPECT_EQ(tiny[i], 0x5A);
}

TEST_F(DocumentEventTest, TheJobIntervalRecordOfThePort) {
  DOCINFOW doc{sizeof(DOCINFOW), u"Letter", nullptr, nullptr, 0};
  DOCINFOW* pdoc = &doc;
  // No record exists yet, so there is no earlier end to measure from. The record is first created
  // by the ENDDOC that follows.
  Event(DOCUMENTEVENT_STARTDOC, sizeof pdoc, &pdoc, 0, nullptr);
  EXPECT_TRUE(GetValue(u"JIT").empty());  // the first start records nothing
  Event(DOCUMENTEVENT_ENDDOC, 0, nullptr, 0, nullptr);
  ASSERT_EQ(Entries(GetValue(u"JIT")).size(), 1u);
  EXPECT_EQ(Entries(GetValue(u"JIT"))[0].port, "LPT1:");
  // The last job ended at 12:00:00, so a start at 12:01:30 leaves 90 seconds pending, and the next
  // end moves them into the history.
  QvSetSetting("QV_CLOCK", "2026-12-16 12:01:30");
  Event(DOCUMENTEVENT_STARTDOC, sizeof pdoc, &pdoc, 0, nullptr);  // without an output name, still recorded
  EXPECT_EQ(Entries(GetValue(u"JIT"))[0].pending, 90u);
  Event(DOCUMENTEVENT_ENDDOC, 0, nullptr, 0, nullptr);
  EXPECT_EQ(Entries(GetValue(u"JIT"))[0].history, std::vector<DWORD>{90});

  // A user without the right to change the printer writes no record.
  const std::vector<BYTE> before = GetValue(u"JIT");
  QvSetSetting("QV_ADMIN", "0");
  // The clock moves on so that a record written by mistake would differ: the start alone would
  // store 210 seconds as pending.
  QvSetSetting("QV_CLOCK", "2026-12-16 12:05:00");
  Event(DOCUMENTEVENT_STARTDOC, sizeof pdoc, &pdoc, 0, nullptr);
  Event(DOCUMENTEVENT_ENDDOC, 0, nullptr, 0, nullptr);
  EXPECT_EQ(GetValue(u"JIT"), before);
}

TEST_F(DocumentEventTest, TheDuplexAidStartsForTheHandedOverFile) {
  WriteRootFile(u"C:\\Users\\User\\my job.prn", "pages");
  QvSetSetting("QV_ADMIN", "1");
  // The block starts with a handle value of its creator's: here one of ours,
  // which must stay open.
  HANDLE own = CreateEventW(nullptr, TRUE, TRUE, nullptr);
  HANDLE block = HandOver(u"C:\\Users\\User\\my job.prn", DWORD(reinterpret_cast<uintptr_t>(own)));
  Event(DOCUMENTEVENT_ENDDOCPOST, 0, nullptr, 0, nullptr);
  auto records = AidRecords(1);
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0]["argc"], "2");
  EXPECT_EQ(records[0]["arg0"], "1033");
  EXPECT_EQ(records[0]["arg1"], "C:\\Users\\User\\my job.prn");  // a name with blanks, one argument
  EXPECT_EQ(records[0]["QV_USER"], "User");
  EXPECT_EQ(records[0]["QV_ADMIN"], "1");
  EXPECT_EQ(WaitForSingleObject(own, 0), static_cast<DWORD>(WAIT_OBJECT_0));
  CloseHandle(own);
  CloseHandle(block);

  // In session 0 the program starts in the console user's session.
  QvSetSetting("QV_SESSION", "0");
  QvSetSetting("QV_CONSOLE_USER", "Console");
  block = HandOver(u"C:\\Users\\User\\my job.prn");
  Event(DOCUMENTEVENT_ENDDOCPOST, 0, nullptr, 0, nullptr);
  records = AidRecords(2);
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[1]["QV_USER"], "Console");
  EXPECT_EQ(records[1]["QV_SESSION"], "1");
  EXPECT_EQ(records[1]["arg1"], "C:\\Users\\User\\my job.prn");
  CloseHandle(block);
  // The change of identity needed for that start must be over when the event returns.
  EXPECT_FALSE(QvActingAsSystem());
}

TEST_F(DocumentEventTest, TheDuplexAidRefusesWhatItCannotTrust) {
  WriteRootFile(u"C:\\Users\\User\\job.prn", "pages");
  const struct {
    const char* what;
    std::u16string name;
    const char* creator;
  } cases[] = {
      {"a missing file", u"C:\\Users\\User\\none.prn", nullptr},
      {"a folder", u"C:\\Users\\User", nullptr},
      {"a double quote", u"C:\\Users\\User\\job.prn\" \"C:\\x", nullptr},
      {"a control character", u"C:\\Users\\User\\job.prn\r", nullptr},
      {"a final backslash", u"C:\\Users\\User\\", nullptr},
      {"another user's block", u"C:\\Users\\User\\job.prn", "Mallory"},
  };
  for (const auto& c : cases) {
    // The other user is set only while the block is created, so the block belongs to that user
    // while the event itself runs as the usual one.
    if (c.creator != nullptr) QvSetSetting("QV_USER", c.creator);
    HANDLE block = HandOver(c.name);
    QvSetSetting("QV_USER", nullptr);
    Event(DOCUMENTEVENT_ENDDOCPOST, 0, nullptr, 0, nullptr);
    CloseHandle(block);
  }
  // Without a block nothing starts either.
  Event(DOCUMENTEVENT_ENDDOCPOST, 0, nullptr, 0, nullptr);
  // A trusted block afterwards starts the one program: nothing before it did.
  HANDLE block = HandOver(u"C:\\Users\\User\\job.prn");
  Event(DOCUMENTEVENT_ENDDOCPOST, 0, nullptr, 0, nullptr);
  CloseHandle(block);
  // Only one record is expected, but asking for two makes the wait last the full second. A program
  // started late by one of the refused blocks then has time to show up.
  auto records = AidRecords(2, 1000);
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0]["arg1"], "C:\\Users\\User\\job.prn");
}

TEST_F(DocumentEventTest, WithoutADeviceContextAWholeJobIsRecorded) {
  DOCEVENT_CREATEDCPRE pre{};
  Event(DOCUMENTEVENT_CREATEDCPRE, sizeof pre, &pre, 0, nullptr, kNoDc);
  QvSetSetting("QV_CLOCK", "2026-12-16 12:05:00");
  // On this path a single event stands for a job's start and end. The first call created the
  // record at 12:00:00; this one finds 300 seconds since then and puts them straight into the
  // history.
  Event(DOCUMENTEVENT_CREATEDCPRE, sizeof pre, &pre, 0, nullptr, kNoDc);
  const auto entries = Entries(GetValue(u"JIT"));
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].history, std::vector<DWORD>{300});
  // Nothing else happens on that path.
  DOCINFOW doc{sizeof(DOCINFOW), u"Letter", u"C:\\out.prn", nullptr, 0};
  DOCINFOW* pdoc = &doc;
  // The document names an output file, but without a device context no block may be left for it.
  Event(DOCUMENTEVENT_STARTDOC, sizeof pdoc, &pdoc, 0, nullptr, kNoDc);
  EXPECT_EQ(OutputBlock(), u"(none)");
}

}  // namespace
