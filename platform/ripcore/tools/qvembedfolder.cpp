// qvembedfolder: turns a folder of files into the front end's embedded
// resource folder, a C++ source of static tree records (memtree.h). Every
// file is held as one zlib stream (compress2 at the default level) except the
// plain ones named on the command line and empty files; records are
// writable, names and bytes read-only. The root node takes the folder's name.
//
//   qvembedfolder <folder> <output.cpp> <depfile> [--plain <path>]... [--define NAME=VALUE]...
//                 [--file <path> <source>]...
//
// --define replaces every "@NAME@" in the files' contents by VALUE (settings
// of the build that no source file holds). --file takes the content of the
// folder's file at <path> from <source> as it stands (a file the build
// makes, such as a generated profile). Entries are in byte order of
// their names; names starting with "." are left out.
#include <zlib.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

// Turns a directory tree into a C++ source and a make dependency file. main fills Options from the
// command line, then Generator::node walks the folder depth first, appending declarations to one
// body string and recording each file it reads in a list shared with main. Generator::source wraps
// the finished body, and the list becomes the depfile. Failures travel as exceptions to main,
// which prints them and returns 1.
struct Error {
  std::string message;
};

// The paths in `plain` and `files` are matched as exact text against paths relative to the folder,
// with "/" between parts and none in front, such as "fonts/a.ttf".
struct Options {
  std::set<std::string> plain;
  std::map<std::string, std::string> defines;
  std::map<std::string, std::string> files;  // folder path -> generated source
};

std::string readFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw Error{path.string() + ": cannot be read"};
  std::ostringstream text;
  // An empty file inserts nothing and sets the failbit of `text`, but str() still gives the empty
  // string.
  text << in.rdbuf();
  return text.str();
}

// Writes beside the target and renames over it, so a failed write leaves the earlier output as it
// was.
void writeFile(const std::string& path, const std::string& data) {
  std::string temp = path + ".tmp";
  {
    // The block closes the stream, and so flushes it, before the rename.
    std::ofstream out(temp, std::ios::binary | std::ios::trunc);
    out << data;
    if (!out) throw Error{path + ": cannot be written"};
  }
  if (std::rename(temp.c_str(), path.c_str()) != 0) throw Error{path + ": cannot be written"};
}

std::string substitute(std::string text, const Options& options) {
  for (const auto& [name, value] : options.defines) {
    std::string key = "@" + name + "@";
    // The search resumes behind the inserted value; otherwise a value holding its own key would be
    // replaced for ever. Names are applied in sorted order, so with A=@B@ and B=1, "@A@" becomes
    // "@B@" and then "1".
    for (size_t at = text.find(key); at != std::string::npos; at = text.find(key, at + value.size()))
      text.replace(at, key.size(), value);
  }
  return text;
}

std::string cString(const std::string& s) {
  std::string out = "\"";
  for (unsigned char c : s) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c < 0x20 || c >= 0x7f) {
      char buffer[8];
      // An octal escape ends after three digits, so a digit that follows stays separate: the bytes
      // C3 A9 31 become \303\2511. The unsigned loop variable keeps the value within three digits.
      std::snprintf(buffer, sizeof buffer, "\\%03o", c);
      out += buffer;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out + "\"";
}

std::string byteArray(const std::string& bytes) {
  std::string out;
  char buffer[8];
  for (size_t i = 0; i < bytes.size(); ++i) {
    std::snprintf(buffer, sizeof buffer, "%u,", static_cast<unsigned char>(bytes[i]));
    out += buffer;
    // Breaks the line after every 24 values, first after index 23.
    if (i % 24 == 23) out += "\n";
  }
  return out;
}

// Keeps references to the options and the input list, so both must outlive it. One running number
// is the suffix of all of a node's variables, which keeps files of the same name in different
// folders apart.
class Generator {
 public:
  Generator(const Options& options, std::vector<std::string>& inputs) : options_(options), inputs_(inputs) {}

  // Emits a node (and everything below it) and returns its variable name.
  std::string node(const fs::path& path, const std::string& relative) {
    int id = next_++;
    std::string name = path.filename().string();
    std::string nameVar = "name_" + std::to_string(id);
    std::string nodeVar = "node_" + std::to_string(id);
    body_ += "const char " + nameVar + "[] = " + cString(name) + ";\n";
    if (fs::is_directory(path)) {
      std::vector<fs::path> entries;
      for (const auto& e : fs::directory_iterator(path))
        if (e.path().filename().string()[0] != '.') entries.push_back(e.path());
      // Directory iteration has no defined order; sorting makes the output the same for the same
      // tree.
      std::sort(entries.begin(), entries.end(),
                [](const fs::path& a, const fs::path& b) { return a.filename().string() < b.filename().string(); });
      std::vector<std::string> children;
      for (const fs::path& e : entries) {
        std::string child = relative.empty() ? e.filename().string() : relative + "/" + e.filename().string();
        // The recursion appends the child's declarations before this folder's slot array, so the
        // generated source declares each node before it takes its address.
        children.push_back(node(e, child));
      }
      std::string slotsVar = "slots_" + std::to_string(id);
      std::string dirVar = "dir_" + std::to_string(id);
      // C++ has no zero-length arrays, so an empty folder gets a null slot pointer.
      if (children.empty()) {
        body_ += "MemTreeDir " + dirVar + " = {0, nullptr, 0};\n";
      } else {
        body_ += "MemTreeNode* " + slotsVar + "[] = {";
        for (const std::string& c : children) body_ += "&" + c + ", ";
        body_ += "};\n";
        body_ += "MemTreeDir " + dirVar + " = {" + std::to_string(children.size()) + ", " + slotsVar + ", 0};\n";
      }
      body_ += "MemTreeNode " + nodeVar + " = {1, 0, 0, " + nameVar + ", nullptr, &" + dirVar + "};\n";
      return nodeVar;
    }
    auto generated = options_.files.find(relative);
    fs::path source = generated == options_.files.end() ? path : fs::path(generated->second);
    // Records the file actually read, so a replaced entry makes the output depend on its generated
    // source rather than on the folder's copy.
    inputs_.push_back(fs::absolute(source).string());
    std::string content =
        generated == options_.files.end() ? substitute(readFile(path), options_) : readFile(source);
    std::string bytesVar = "bytes_" + std::to_string(id);
    std::string fileVar = "file_" + std::to_string(id);
    // Measured after substitution: "@A@" with A=hello counts as 5 bytes, not 3.
    std::string size = std::to_string(content.size());
    // An empty file goes this way too. Its array holds a single 0 because it cannot have no
    // elements, while the recorded size stays 0.
    bool plain = content.empty() || options_.plain.count(relative) > 0;
    if (plain) {
      // A plain file borrows its bytes: capacity as the size, never written.
      body_ += "const uint8_t " + bytesVar + "[] = {" + byteArray(content) + (content.empty() ? "0" : "") + "};\n";
      body_ += "MemTreeFile " + fileVar + " = {" + size + ", const_cast<uint8_t*>(" + bytesVar + "), 0, 0, 0, " +
               size + ", 0, 0, 0, nullptr, 0};\n";
      plainBytes_ += content.size();
    } else {
      // `length` goes into compress2 as the buffer's capacity and comes back as the stream's real
      // length, to which `packed` is then cut.
      uLongf length = compressBound(static_cast<uLong>(content.size()));
      std::string packed(length, '\0');
      if (compress2(reinterpret_cast<Bytef*>(packed.data()), &length, reinterpret_cast<const Bytef*>(content.data()),
                    static_cast<uLong>(content.size()), Z_DEFAULT_COMPRESSION) != Z_OK)
        throw Error{path.string() + ": cannot be compressed"};
      packed.resize(length);
      body_ += "const uint8_t " + bytesVar + "[] = {" + byteArray(packed) + "};\n";
      // The record carries both sizes, the content's first and the compressed stream's later; the
      // pointer that a plain file fills is null here.
      body_ += "MemTreeFile " + fileVar + " = {" + size + ", nullptr, 0, 0, 0, 0, 1, " + std::to_string(length) +
               ", 0, " + bytesVar + ", 0};\n";
      packedBytes_ += length;
    }
    contentBytes_ += content.size();
    body_ += "MemTreeNode " + nodeVar + " = {0, 0, 0, " + nameVar + ", &" + fileVar + ", nullptr};\n";
    return nodeVar;
  }

  // Call it after node has returned for the root, when the body and the byte totals are complete.
  // The accessor stands outside the unnamed namespace so that other sources can link to it.
  std::string source(const std::string& folder, const std::string& root) const {
    return "// Generated by qvembedfolder from " + folder +
           ": the embedded resource folder,\n// " + std::to_string(contentBytes_) + " bytes of content held in " +
           std::to_string(packedBytes_ + plainBytes_) + " bytes.\n#include \"memtree.h\"\n\nnamespace {\n\n" + body_ +
           "\n}  // namespace\n\nMemTreeNode* embeddedFolderRoot() { return &" + root + "; }\n";
  }

 private:
  const Options& options_;
  std::vector<std::string>& inputs_;
  std::string body_;
  int next_ = 0;
  size_t contentBytes_ = 0, packedBytes_ = 0, plainBytes_ = 0;
};

std::string depfileName(const std::string& path) {
  std::string out;
  for (char c : path) {
    if (c == ' ' || c == '#' || c == '\\') out += '\\';
    if (c == '$') out += '$';
    out += c;
  }
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4) {
    std::cerr << "usage: qvembedfolder <folder> <output.cpp> <depfile> [--plain <path>]... [--define NAME=VALUE]..."
                 " [--file <path> <source>]...\n";
    return 2;
  }
  try {
    Options options;
    for (int i = 4; i < argc; ++i) {
      std::string arg = argv[i];
      // An option without enough values after it fails these tests and ends up as an unknown
      // argument.
      if (arg == "--plain" && i + 1 < argc) {
        options.plain.insert(argv[++i]);
      } else if (arg == "--define" && i + 1 < argc) {
        std::string d = argv[++i];
        size_t eq = d.find('=');
        // The first "=" splits, so A=b=c gives A the value "b=c"; an empty value is allowed, an
        // empty name is not.
        if (eq == std::string::npos || eq == 0) throw Error{"--define needs NAME=VALUE: " + d};
        options.defines[d.substr(0, eq)] = d.substr(eq + 1);
      } else if (arg == "--file" && i + 2 < argc) {
        options.files[argv[i + 1]] = argv[i + 2];
        i += 2;
      } else {
        throw Error{"unknown argument " + arg};
      }
    }
    fs::path folder = argv[1];
    if (!fs::is_directory(folder)) throw Error{folder.string() + ": not a folder"};
    std::vector<std::string> inputs;
    Generator generator(options, inputs);
    std::string root = generator.node(folder, "");
    // Both outputs are written after the walk, so an error in reading or compressing leaves them
    // untouched.
    writeFile(argv[2], generator.source(folder.filename().string(), root));
    std::string deps = depfileName(argv[2]) + ":";
    for (const std::string& p : inputs) deps += " \\\n  " + depfileName(p);
    writeFile(argv[3], deps + "\n");
  } catch (const Error& e) {
    std::cerr << "qvembedfolder: " << e.message << "\n";
    return 1;
  } catch (const fs::filesystem_error& e) {
    std::cerr << "qvembedfolder: " << e.what() << "\n";
    return 1;
  }
  return 0;
}
