// Validity check of a DEVMODE's private part.
#include "core/devmode.h"

#include <cstring>

namespace {

WORD ReadWord(const BYTE* p) {
  WORD w;
  std::memcpy(&w, p, sizeof w);
  return w;
}

// The last character of each fixed string of the private part must be zero.
bool StringsTerminated(const PRIVDEVMODE* p) {
  const JOBBLOCK& j = p->JobBlock;
  return p->MacroName[23] == 0 &&
         p->UserPaperName[31] == 0 &&
         p->DtWmarkFont_NT.lfFaceName[LF_FACESIZE - 1] == 0 &&
         p->MopyUser[255] == 0 &&
         p->MopyJob[255] == 0 &&
         p->MopyComputer[32] == 0 &&
         p->NickName[31] == 0 &&
         j.StatusMonitorProgram[31] == 0 &&
         j.WatermarkText[31] == 0 &&
         j.WatermarkFont.lfFaceName[LF_FACESIZE - 1] == 0 &&
         j.JobHeaderFooterFont.lfFaceName[LF_FACESIZE - 1] == 0 &&
         j.DefaultUserName[63] == 0 &&
         j.Reserved3344[127] == 0 &&
         j.LanguageLibrary[19] == 0 &&
         j.IDWMarkName[63] == 0;
}

}  // namespace

BOOL IsValidPrivateDevMode(const DEVMODEW* pDevMode, DWORD cbDevMode) {
  if (pDevMode == nullptr) return FALSE;
  // The size words must lie inside the buffer before they can be read; the
  // buffer may be unaligned, so they are read bytewise.
  const BYTE* bytes = reinterpret_cast<const BYTE*>(pDevMode);
  if (cbDevMode < offsetof(DEVMODEW, dmDriverExtra) + sizeof(WORD)) return FALSE;
  const DWORD dmSize = ReadWord(bytes + offsetof(DEVMODEW, dmSize));
  const DWORD dmDriverExtra = ReadWord(bytes + offsetof(DEVMODEW, dmDriverExtra));
  if (dmDriverExtra < kPrivDevModeSize) return FALSE;
  // A buffer that does not hold what the size words claim is refused.
  if (cbDevMode < dmSize + dmDriverExtra) return FALSE;

  // PRIVDEVMODE is packed, so any address is fine for it.
  const auto* priv = reinterpret_cast<const PRIVDEVMODE*>(bytes + dmSize);
  if (std::memcmp(priv->PrivSignature, kPrivSignature, sizeof kPrivSignature) != 0) return FALSE;
  if (priv->PrivReserved != 0) return FALSE;
  for (int i = 0; i < 4; ++i) {
    if (priv->JobBlock.EndMarker[i] != kEndMarker[i]) return FALSE;
  }
  return StringsTerminated(priv) ? TRUE : FALSE;
}
