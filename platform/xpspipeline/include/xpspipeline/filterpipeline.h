// The interfaces of the XPS print-filter pipeline: filters, the inter-filter
// communicator, the property bag, the manager control, the progress report,
// read and write streams and the XPS part interfaces.
//
// Semantics kept from the platform (platform/xpspipeline/README.md has more):
// - IPrintReadStream::ReadBytes reads up to the count; fewer bytes (and the
//   end-of-file flag) at the end. IPrintWriteStream::Close has no result.
// - A part's content stays readable through GetStream while it is rewritten
//   through IFixedPage::GetWriteStream; the new content takes its place when
//   that write stream is closed.
// - Between two filters that speak parts, what one sends the next one's
//   IXpsDocumentProvider::GetXpsPart returns in the same order, then a null
//   part once the sender called CloseSender.
// - Property bag names compare exactly; GetProperty gives a copy (VT_EMPTY and
//   E_NOT_FOUND... see the README) that the caller clears.
#pragma once

#include "com/com.h"

#pragma GCC visibility push(default)

struct IPrintReadStream : IUnknown {
  STDMETHOD(Seek)(LONGLONG dlibMove, DWORD dwOrigin, ULONGLONG* plibNewPosition) PURE;
  STDMETHOD(ReadBytes)(void* pvBuffer, ULONG cbRequested, ULONG* pcbRead, BOOL* pbEndOfFile) PURE;
};
QV_INTERFACE_ID(IPrintReadStream, "{4D47A67C-66CC-4430-850E-DAF466FE5BC4}");

struct IPrintWriteStream : IUnknown {
  STDMETHOD(WriteBytes)(const void* pvBuffer, ULONG cbBuffer, ULONG* pcbWritten) PURE;
  STDMETHOD_(void, Close)() PURE;
};
QV_INTERFACE_ID(IPrintWriteStream, "{65BB7F1B-371E-4571-8AC7-912F510C1A38}");

struct IPrintReadStreamFactory : IUnknown {
  STDMETHOD(GetStream)(IPrintReadStream** ppStream) PURE;
};
QV_INTERFACE_ID(IPrintReadStreamFactory, "{ACB971E3-DF8D-4FC2-BEE6-0609D15F3CF9}");

enum EXpsJobConsumption {
  XpsJob_DocumentSequenceAdded = 0,
  XpsJob_FixedDocumentAdded = 1,
  XpsJob_FixedPageAdded = 2,
};

struct IPrintPipelineProgressReport : IUnknown {
  STDMETHOD(ReportProgress)(EXpsJobConsumption update) PURE;
};
QV_INTERFACE_ID(IPrintPipelineProgressReport, "{EDC12C7C-ED40-4EA5-96A6-5E4397497A61}");

// Error details of a shutdown request; no method is used.
struct IImgErrorInfo : IUnknown {};
QV_INTERFACE_ID(IImgErrorInfo, "{BCEA9C59-6A15-4C3B-8C25-6B5D1B5A8C3E}");

struct IPrintPipelineManagerControl : IUnknown {
  STDMETHOD(RequestShutdown)(HRESULT hrReason, IImgErrorInfo* pReason) PURE;
  STDMETHOD(FilterFinished)() PURE;
};
QV_INTERFACE_ID(IPrintPipelineManagerControl, "{AA3E4910-5889-4681-91EF-823AD4ED4E44}");

struct IPrintPipelinePropertyBag : IUnknown {
  STDMETHOD(AddProperty)(const WCHAR* pszName, const VARIANT* pVar) PURE;
  STDMETHOD(GetProperty)(const WCHAR* pszName, VARIANT* pVar) PURE;
  STDMETHOD_(BOOL, DeleteProperty)(const WCHAR* pszName) PURE;
};
QV_INTERFACE_ID(IPrintPipelinePropertyBag, "{8B8C99DC-7892-4A95-8A04-57422E9FBB47}");

struct IInterFilterCommunicator : IUnknown {
  // The reader (IXpsDocumentProvider or IPrintReadStream) and writer
  // (IXpsDocumentConsumer or IPrintWriteStream) that the configuration gives
  // this filter; each call adds a reference for the caller.
  STDMETHOD(RequestReader)(void** ppIReader) PURE;
  STDMETHOD(RequestWriter)(void** ppIWriter) PURE;
};
QV_INTERFACE_ID(IInterFilterCommunicator, "{4DAF1E69-81FD-462D-940F-8CD3DDF56FCA}");

struct IPrintPipelineFilter : IUnknown {
  STDMETHOD(InitializeFilter)(IInterFilterCommunicator* pINegotiation, IPrintPipelinePropertyBag* pIPropertyBag,
                              IPrintPipelineManagerControl* pIPipelineControl) PURE;
  STDMETHOD(ShutdownOperation)() PURE;
  STDMETHOD(StartOperation)() PURE;
};
QV_INTERFACE_ID(IPrintPipelineFilter, "{CDB62FC0-8BED-434E-86FB-A2CAE55F19EA}");

// ---- XPS parts ---------------------------------------------------------------

enum EXpsCompressionOptions {
  Compression_NotCompressed = 0,
  Compression_Normal = 1,
  Compression_Small = 2,
  Compression_Fast = 3,
};

enum EXpsFontOptions {
  Font_Normal = 0,
  Font_Obfusticate = 1,
};

struct IPartBase : IUnknown {
  STDMETHOD(GetUri)(BSTR* uri) PURE;
  STDMETHOD(GetStream)(IPrintReadStream** ppStream) PURE;
  STDMETHOD(GetPartCompression)(EXpsCompressionOptions* pCompression) PURE;
  STDMETHOD(SetPartCompression)(EXpsCompressionOptions compression) PURE;
};
QV_INTERFACE_ID(IPartBase, "{36D51E28-369E-43BA-A666-9540C62C3F58}");

struct IPartPrintTicket : IPartBase {};
QV_INTERFACE_ID(IPartPrintTicket, "{4A0F50F6-F9A2-41F0-99E7-5AE955BE8E9E}");

struct IPartFont : IPartBase {
  STDMETHOD(GetFontProperties)(BSTR* contentType, EXpsFontOptions* fontOptions) PURE;
  STDMETHOD(SetFontContent)(BSTR contentType) PURE;
  STDMETHOD(SetFontOptions)(EXpsFontOptions options) PURE;
};
QV_INTERFACE_ID(IPartFont, "{E07FE0AB-1124-43D0-A865-E8FFB6A3EA82}");

struct IPartImage : IPartBase {
  STDMETHOD(GetImageProperties)(BSTR* contentType) PURE;
  STDMETHOD(SetImageContent)(BSTR contentType) PURE;
};
QV_INTERFACE_ID(IPartImage, "{725F2E3C-401A-4705-9DE0-FE6F1353B87F}");

struct IPartThumbnail : IPartBase {
  STDMETHOD(GetThumbnailProperties)(BSTR* contentType) PURE;
  STDMETHOD(SetThumbnailContent)(BSTR contentType) PURE;
};
QV_INTERFACE_ID(IPartThumbnail, "{027ED1C9-BA39-4CC5-AA55-7EC3A0DE171A}");

struct IPartColorProfile : IPartBase {};
QV_INTERFACE_ID(IPartColorProfile, "{63CCA95B-7D18-4762-B15E-98658693D24A}");

struct IPartResourceDictionary : IPartBase {};
QV_INTERFACE_ID(IPartResourceDictionary, "{16CFCE6D-E744-4FB3-B474-F1D54F024A01}");

struct IXpsPartIterator : IUnknown {
  STDMETHOD_(void, Reset)() PURE;
  STDMETHOD(Current)(BSTR* pUri, IUnknown** ppXpsPart) PURE;
  STDMETHOD_(BOOL, IsDone)() PURE;
  STDMETHOD_(void, Next)() PURE;
};
QV_INTERFACE_ID(IXpsPartIterator, "{0021D3CD-AF6F-42AB-9999-14BC82A62D2E}");

struct IFixedPage : IPartBase {
  // E_NOT_FOUND (0x80070490) when the page has no ticket.
  STDMETHOD(GetPrintTicket)(IPartPrintTicket** ppPrintTicket) PURE;
  // A resource of the page by its part name (absolute, or relative to the page).
  STDMETHOD(GetPagePart)(const WCHAR* uri, IUnknown** ppUnk) PURE;
  // A stream that replaces the page's markup when it is closed.
  STDMETHOD(GetWriteStream)(IPrintWriteStream** ppWriteStream) PURE;
  STDMETHOD(SetPrintTicket)(IPartPrintTicket* ppPrintTicket) PURE;
  STDMETHOD(SetPagePart)(IUnknown* pUnk) PURE;
  STDMETHOD(DeleteResource)(const WCHAR* uri) PURE;
  STDMETHOD(GetXpsPartIterator)(IXpsPartIterator** pXpsPartIt) PURE;
};
QV_INTERFACE_ID(IFixedPage, "{3D9F6448-7E95-4CB5-94FB-0180C2883A57}");

struct IFixedDocument : IPartBase {
  STDMETHOD(GetPrintTicket)(IPartPrintTicket** ppPrintTicket) PURE;
  STDMETHOD(SetPrintTicket)(IPartPrintTicket* pPrintTicket) PURE;
};
QV_INTERFACE_ID(IFixedDocument, "{F222CA9F-9968-4DB9-81BD-ABAEBF15F93F}");

struct IFixedDocumentSequence : IPartBase {
  STDMETHOD(GetPrintTicket)(IPartPrintTicket** ppPrintTicket) PURE;
  STDMETHOD(SetPrintTicket)(IPartPrintTicket* pPrintTicket) PURE;
};
QV_INTERFACE_ID(IFixedDocumentSequence, "{8028D181-2C32-4249-8493-1BFB22045574}");

// The package as a whole (its root relationships and thumbnail).
struct IXpsDocument : IUnknown {
  STDMETHOD(GetThumbnail)(IPartThumbnail** ppThumbnail) PURE;
  STDMETHOD(SetThumbnail)(IPartThumbnail* pThumbnail) PURE;
};
QV_INTERFACE_ID(IXpsDocument, "{E8D907DB-62A9-4A95-ABE7-E01763DD30F8}");

struct IXpsDocumentProvider : IUnknown {
  // The next part, or null at the end of the job.
  STDMETHOD(GetXpsPart)(IUnknown** ppIXpsPart) PURE;
};
QV_INTERFACE_ID(IXpsDocumentProvider, "{B8CF8530-5562-47C4-AB67-B1F69ECF961E}");

struct IXpsDocumentConsumer : IUnknown {
  STDMETHOD(SendXpsUnknown)(IUnknown* pUnknown) PURE;
  STDMETHOD(SendXpsDocument)(IXpsDocument* pIXpsDocument) PURE;
  STDMETHOD(SendFixedDocumentSequence)(IFixedDocumentSequence* pIFixedDocumentSequence) PURE;
  STDMETHOD(SendFixedDocument)(IFixedDocument* pIFixedDocument) PURE;
  STDMETHOD(SendFixedPage)(IFixedPage* pIFixedPage) PURE;
  STDMETHOD(CloseSender)() PURE;
  // A new empty part of the kind riid names (IFixedPage, IPartPrintTicket,
  // IPartFont, IPartImage, IPartThumbnail, IPartColorProfile,
  // IPartResourceDictionary) and the stream that fills it.
  STDMETHOD(GetNewEmptyPart)(const WCHAR* uri, REFIID riid, void** ppNewObject,
                             IPrintWriteStream** ppWriteStream) PURE;
};
QV_INTERFACE_ID(IXpsDocumentConsumer, "{4368D8A2-4181-4A9F-B295-3D9A38BB9BA0}");

#pragma GCC visibility pop
