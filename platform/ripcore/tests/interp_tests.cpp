// The core's PostScript subset, run on its own with the monitor as output.
#include <gtest/gtest.h>

#include <string>

#include "interp.h"

namespace {

// Runs a text on a fresh interpreter and returns what it wrote. An uncaught error is reported
// through the same output function and a quit adds its own mark, so one string shows both the
// output and how the run ended. The output string is declared before the interpreter, which refers
// to it, and so outlives it.
std::string run(const std::string& text) {
  std::string out;
  kxps::Interp in([&out](const char* d, size_t n) { out.append(d, n); });
  try {
    in.runString(text);
  } catch (const kxps::PsError& e) {
    in.reportError(e);
  } catch (const kxps::QuitSignal&) {
    out += "<quit>";
  }
  return out;
}

TEST(Interp, TokensAndOperators) {
  struct Case {
    const char* text;
    const char* output;
  } cases[] = {
      {"16#ffff0009 ==", "-65527\n"},
      {"-65527 16#ffff0009 eq ==", "true\n"},
      {"(a\\(b\\)\\n\\101) print", "a(b)\nA"},
      {"<41 42> print", "AB"},
      {"1 2 3 3 1 roll == == ==", "2\n1\n3\n"},
      {"mark 1 2 counttomark == cleartomark count ==", "2\n0\n"},
      {"/x 5 def x 2 add ==", "7\n"},
      {"<< /a 1 /b (s) >> dup /b get print /a get ==", "s1\n"},
      {"3 { (x) print } repeat", "xxx"},
      {"true { (y) print } { (n) print } ifelse", "y"},
      {"0 1 3 { == } for", "0\n1\n2\n3\n"},
      {"{ 1 == exit 2 == } loop", "1\n"},
      {"(abcdef) 1 3 getinterval print", "bcd"},
      {"{ nosuch } stopped == ==", "true\n/nosuch\n"},
      {"{ 1 } stopped ==", "false\n"},
      {"$printerdict /superstop dup put systemdict begin quit (after) print", "<quit>"},
      {"% a comment\n(z) print", "z"},
      {"[1 2 3] { == } forall", "1\n2\n3\n"},
      {"<< /a 1 /b 2 >> { exch 8 string cvs print == } forall", "a1\nb2\n"},
      {"(AB) { == } forall", "65\n66\n"},
      {"[1 2 3] { dup 2 eq { exit } if == } forall (done) print", "1\ndone"},
      {"/d << /a 1 >> def d { pop pop d /b 2 put (x) print } forall d length ==", "x2\n"},  // not the new key
      {"7 2 div ==", "3.5\n"},
      {"/Name 10 string cvs print 42 10 string cvs print", "Name42"},
  };
  // Two rows need working out: 16#ffff0009 is 4294901769, which wraps to -65527 as a signed 32-bit
  // integer, and 1 2 3 3 1 roll leaves 3 1 2, printed from the top as 2, 1, 3.
  for (const Case& c : cases) EXPECT_EQ(run(c.text), c.output) << c.text;
}

TEST(Interp, ErrorsNameTheOffendingCommand) {
  struct Case {
    const char* text;
    const char* output;
  } cases[] = {
      {"nosuch", "%%[ Error: undefined; OffendingCommand: nosuch ]%%\n"},
      {"pop", "%%[ Error: stackunderflow; OffendingCommand: pop ]%%\n"},
      {"(a) 1 add", "%%[ Error: typecheck; OffendingCommand: add ]%%\n"},
      {"(abc", "%%[ Error: syntaxerror; OffendingCommand: --nostringval-- ]%%\n"},
      {"(%nodevice%x) (r) file", "%%[ Error: undefinedfilename; OffendingCommand: file ]%%\n"},
      {"(%nodevice%) << >> setdevparams", "%%[ Error: undefined; OffendingCommand: setdevparams ]%%\n"},
      {"/f { f } def f", "%%[ Error: execstackoverflow; OffendingCommand: f ]%%\n"},
      {"1 0 div", "%%[ Error: undefinedresult; OffendingCommand: div ]%%\n"},
      {"/LongName 3 string cvs", "%%[ Error: rangecheck; OffendingCommand: cvs ]%%\n"},
  };
  // The recursive f has to end in an error of the interpreter and not exhaust the native stack. An
  // unfinished string has no command to name, hence --nostringval--.
  for (const Case& c : cases) EXPECT_EQ(run(c.text), c.output) << c.text;
}

// The mount's name is duplicated so that devstatus and setdevparams can both use it. Asking for
// the name in the registry afterwards shows that the failed call left nothing behind.
TEST(Interp, MountWithoutAKnownTypeLeavesNoMount) {
  EXPECT_EQ(run("(%dev1%) dup devmount pop dup devstatus == "
                "<< /DeviceType 99 /Password 0 >> setdevparams"),
            "false\n%%[ Error: invalidaccess; OffendingCommand: setdevparams ]%%\n");
  EXPECT_EQ(KxFindDevice("dev1"), nullptr);
}

}  // namespace
