// A program that stands in for the maker's programs the driver starts: it
// appends what it was started with to the file that QV_RECORD_FILE names
// (a real path): its arguments, its identity and session settings and its
// working folder, one "key=value" a line, each record ending with "end".
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <initializer_list>

int main(int argc, char** argv) {
  const char* file = std::getenv("QV_RECORD_FILE");
  if (!file) return 2;
  FILE* out = std::fopen(file, "a");
  if (!out) return 3;
  std::fprintf(out, "argc=%d\n", argc);
  for (int i = 0; i < argc; ++i) std::fprintf(out, "arg%d=%s\n", i, argv[i]);
  for (const char* name : {"QV_USER", "QV_ADMIN", "QV_SESSION"}) {
    const char* value = std::getenv(name);
    std::fprintf(out, "%s=%s\n", name, value ? value : "");
  }
  char cwd[4096];
  std::fprintf(out, "cwd=%s\nend\n", getcwd(cwd, sizeof cwd) ? cwd : "");
  std::fclose(out);
  const char* code = std::getenv("QV_RECORD_EXIT");
  return code ? std::atoi(code) : 0;
}
