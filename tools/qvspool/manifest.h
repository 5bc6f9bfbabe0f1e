// The driver package's manifest (install/README.md describes the format).
#pragma once

#include <string>
#include <vector>

namespace qvspool {

enum class Role { Driver, Config, Data, Help, Depend, Copy };
enum class Folder { Driver, System, Windows };

struct PackageFile {
  Role role;
  std::string name;    // file name in the package and at its destination
  std::string source;  // where the build takes it from (not used when installing)
  Folder folder;
  bool optional = false;
};

struct Manifest {
  std::string name;
  std::string environment = "Windows NT x86";
  std::string datatype;
  std::string monitor;
  std::string provider;  // braced class id of the PrintTicket provider, or empty
  std::vector<PackageFile> files;
};

// Parses a manifest text. False with a message naming the line on any error.
bool ParseManifest(const std::string& text, Manifest* out, std::string* error);

// The Windows folder (without a trailing backslash) a file goes to.
std::u16string FolderPath(Folder f);

}  // namespace qvspool
