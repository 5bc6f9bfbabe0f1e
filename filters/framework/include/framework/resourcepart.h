// A part that a filter writes once per job and attaches to every page that
// uses it (the watermark filter's embedded fonts and images).
#pragma once

#include "printschema/xdbase.h"
#include "xpspipeline/filterpipeline.h"

class CXDResourcePart {
 public:
  virtual ~CXDResourcePart() = default;
  // Writes the part's content and sets its content type.
  virtual HRESULT WritePart(IPartBase* part, IPrintWriteStream* stream) = 0;
  // The key under which the part is written once per job.
  virtual HRESULT GetKey(BSTR* key) = 0;
  // The name to give a newly written part.
  virtual HRESULT GetPartName(BSTR* name) = 0;
};
