// DMPAPER codes and the string ids of their names.
#include "pages/paper_names.h"

namespace {

// Turns a paper code into the string id of its name by a linear scan of a constant table; a code
// without an entry gets kStrPaperUnknown, while -4 has an entry of its own, kStrPaperUndefined.
struct PaperName {
  int code;
  UINT stringId;
};
constexpr PaperName kPaperNames[] = {
    {1, 10150},   {9, 10153},   {3, 10190},   {5, 10151},   {8, 10189},   {11, 10154},  {12, 10193},
    {13, 10180},  {34, 10155},  {7, 10152},   {28, 10158},  {20, 10156},  {27, 10157},  {37, 10159},
    {256, 10166}, {43, 10449},  {91, 10451},  {73, 10453},  {70, 10393},  {264, 10188}, {257, 10160},
    {258, 10161}, {259, 10162}, {260, 10163}, {261, 10164}, {262, 10165}, {14, 10167},  {263, 20021},
    {-4, kStrPaperUndefined},
};

}  // namespace

UINT PaperCodeToNameId(int paperCode) {
  for (const PaperName& p : kPaperNames)
    if (p.code == paperCode) return p.stringId;
  return kStrPaperUnknown;
}
