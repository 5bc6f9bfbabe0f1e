// The maker's private Print Schema keyword namespace: the maker's schema host
// followed by the fixed path "/kpx/printing/2006/11/printschemakeywords". The
// host is this one setting; the provider, the five filters, the RIP's default
// PrintTicket and the print-settings package all take the URI from here, so a
// ticket written by one is read the same way by the others (the RIP compares
// namespace URIs as strings).
//
// Header only: include it through the interface target qv_printschema_ns
// without linking the library.
#pragma once

#define QV_MAKER_SCHEMA_HOST "http://schemas.quendel.example"
#define QV_MAKER_KEYWORDS_PATH "/kpx/printing/2006/11/printschemakeywords"

// The URI as UTF-16 (tickets and the DOM) and as UTF-8 (the RIP's parser).
inline constexpr char16_t kMakerKeywordsNamespace[] = u"" QV_MAKER_SCHEMA_HOST QV_MAKER_KEYWORDS_PATH;
inline constexpr char kMakerKeywordsNamespaceUtf8[] = QV_MAKER_SCHEMA_HOST QV_MAKER_KEYWORDS_PATH;
// The prefix the driver's own documents use for it.
inline constexpr char16_t kMakerKeywordsPrefix[] = u"qnpsk";
