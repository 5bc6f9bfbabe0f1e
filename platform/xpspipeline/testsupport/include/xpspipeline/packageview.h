// What a package holds as the package rules see it, for tests that compare a
// job's output with its input: the parts (pieces joined) with their bytes
// and content types, and the relationships of the package and of each part.
// And a set of small packages of unusual but valid or deliberately broken
// shapes, as other producers write them.
#pragma once

#include <map>
#include <string>
#include <utility>
#include <vector>

struct XpsPackageView {
  std::map<std::string, std::string> parts;  // upper-case part name -> bytes
  std::map<std::string, std::string> types;  // upper-case part name -> content type ("" for none)
  // Upper-case name of the part ("" for the package) -> its relationships,
  // each "Id|Type|Target|TargetMode", sorted. Relationships of a part that
  // the package does not hold are left out.
  std::map<std::string, std::vector<std::string>> relationships;
};

// False with a message when the file is not a ZIP or its content types or
// relationships cannot be parsed.
bool ReadXpsPackageView(const std::string& path, XpsPackageView* view, std::string* error);

// The Width and Height (1/96 inch) of every FixedPage, document by
// document, from the root relationships' fixed document sequence. False
// with a message when a part on the way is missing or not well formed.
bool XpsFixedPageSizes(const XpsPackageView& view, std::vector<std::pair<double, double>>* sizes,
                       std::string* error);

// The first difference between two views ("" when they are equal).
std::string CompareXpsPackageViews(const XpsPackageView& in, const XpsPackageView& out);

struct XpsOddPackage {
  const char* what;
  std::vector<std::pair<std::string, std::string>> entries;  // ZIP entries in order
  const char* refusal;  // a text the refusal names; null for a package that prints
};

// The packages, each of one shape: the valid ones must leave the pipeline as
// they came, the broken ones must be refused.
std::vector<XpsOddPackage> XpsOddPackages();
