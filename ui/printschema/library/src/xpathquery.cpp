/*
 * Collects the steps of an XPath query over a print schema document and writes them out as text on
 * demand. The Add methods go through AddOperation, which checks the joined name and stores it in
 * one shared buffer, m_names, with an operation that holds its offset and length. MakeTexts later
 * turns the operations into two texts, kept until the next change clears m_textsMade. AddOperation
 * also notes how many element steps there are and where an option value was asked for. The name
 * checks work on UTF-16 and are used on the framework prefix as well.
 */
#include "printschema/xpathquery.h"

namespace {

bool IsNameStart(char32_t c) {
  return (c >= 'A' && c <= 'Z') || c == '_' || (c >= 'a' && c <= 'z') || (c >= 0xC0 && c <= 0xD6) ||
         (c >= 0xD8 && c <= 0xF6) || (c >= 0xF8 && c <= 0x2FF) || (c >= 0x370 && c <= 0x37D) ||
         (c >= 0x37F && c <= 0x1FFF) || (c >= 0x200C && c <= 0x200D) || (c >= 0x2070 && c <= 0x218F) ||
         (c >= 0x2C00 && c <= 0x2FEF) || (c >= 0x3001 && c <= 0xD7FF) || (c >= 0xF900 && c <= 0xFDCF) ||
         (c >= 0xFDF0 && c <= 0xFFFD) || (c >= 0x10000 && c <= 0xEFFFF);
}

// ASCII name characters: 1 may start a name, 2 only follow.
constexpr unsigned char kAsciiName[128] = {
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 2, 2, 0, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 0, 0, 0, 0, 0, 0,
    0, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 0, 0, 0, 0, 1,
    0, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 0, 0, 0, 0, 0};

bool IsNameChar(char32_t c) {
  return IsNameStart(c) || c == '-' || c == '.' || (c >= '0' && c <= '9') || c == 0xB7 ||
         (c >= 0x300 && c <= 0x36F) || (c >= 0x203F && c <= 0x2040);
}

}  // namespace

bool XDIsNCName(LPCWSTR text, size_t length) {
  if (text == nullptr || length == 0) return false;
  for (size_t i = 0; i < length; ++i) {
    char32_t c = text[i];
    if (c < 0x80) {
      if (kAsciiName[c] == 0 || (i == 0 && kAsciiName[c] != 1)) return false;
      continue;
    }
    if (c >= 0xD800 && c <= 0xDBFF) {
      if (i + 1 >= length || text[i + 1] < 0xDC00 || text[i + 1] > 0xDFFF) return false;
      // Joins a surrogate pair into one code point: D83D DE00 gives 0x10000 + 0xF400 + 0x200 =
      // 0x1F600. The pair takes two units, hence the extra step of i.
      c = 0x10000 + ((c - 0xD800) << 10) + (text[i + 1] - 0xDC00);
      ++i;
    } else if (c >= 0xDC00 && c <= 0xDFFF) {
      return false;
    }
    // After a leading pair i is already 1, so IsNameChar is asked in place of IsNameStart. That
    // changes nothing, because the characters it adds all lie below 0x10000.
    if (i == 0 ? !IsNameStart(c) : !IsNameChar(c)) return false;
  }
  return true;
}

bool XDIsQName(LPCWSTR text, size_t length) {
  if (text == nullptr) return false;
  // The first colon splits the name and both sides must be NCNames, so ":x" and "x:" fail on their
  // empty part. A name without a colon is tested whole.
  for (size_t i = 0; i < length; ++i)
    if (text[i] == u':') return XDIsNCName(text, i) && XDIsNCName(text + i + 1, length - i - 1);
  return XDIsNCName(text, length);
}

CXDXPathQuery::CXDXPathQuery(LPCWSTR psfPrefix) : m_psfPrefix(psfPrefix) {}

// The containers are copied with this object's m_memory, since storage taken from the other
// query's memory would die with that query. The written texts are not copied here.
CXDXPathQuery::CXDXPathQuery(const CXDXPathQuery& other)
    : m_psfPrefix(other.m_psfPrefix),
      m_operations(other.m_operations, &m_memory),
      m_names(other.m_names, &m_memory),
      m_stepCount(other.m_stepCount),
      m_optionName(other.m_optionName),
      m_optionValue(other.m_optionValue),
      m_structured(other.m_structured) {}

CXDXPathQuery::~CXDXPathQuery() = default;

HRESULT CXDXPathQuery::Clear() {
  m_operations.clear();
  m_names.clear();
  m_stepCount = 0;
  m_optionName = 0;
  m_optionValue = false;
  m_structured = true;
  m_textsMade = false;
  return S_OK;
}

HRESULT CXDXPathQuery::GetQuery(BSTR* query) const {
  if (query == nullptr) return E_POINTER;
  // The old value is freed first, so *query must be null or a BSTR the caller owns. It is replaced
  // even when the call fails, and is then null.
  SysFreeString(*query);
  *query = SysAllocString(Text());
  return *query != nullptr ? S_OK : E_OUTOFMEMORY;
}

// The texts are written when first asked for: a query that a document answers
// from its element index never needs them.
void CXDXPathQuery::MakeTexts() const {
  if (m_textsMade) return;
  m_text.clear();
  m_expression.clear();
  try {
    std::u16string psf = PsfPrefix();
    for (size_t i = 0; i < m_operations.size(); ++i) {
      Step op = StepAt(i);
      std::u16string name(op.name);
      if (op.element != nullptr) {
        std::u16string tail = psf + op.element + u"[@name = \"" + name + u"\"]";
        m_text += u"//" + tail;
        m_expression += u"/descendant::" + tail;
        continue;
      }
      std::u16string branch = u"/" + psf + u"Option";
      std::u16string second = u"/" + psf + u"ScoredProperty[@name = \"" + name + u"\"]/" + psf + u"Value";
      // An option's name may stand in an Option or in the Value of an OptionName scored property,
      // so the path so far, Q, becomes a union of two full paths. With the prefix "psf:" that is
      // Q/psf:Option | Q/psf:ScoredProperty[@name = "psk:OptionName"]/psf:Value.
      for (std::u16string* query : {&m_text, &m_expression}) {
        // The path is copied before the append, as the second branch must start from it and not
        // from the text that already holds the first branch.
        std::u16string q = *query;
        *query += branch + u" | " + q + second;
      }
    }
    m_textsMade = true;
  } catch (...) {
    m_text.clear();  // no memory: the empty query, which selects nothing
    m_expression.clear();
  }
}

LPCWSTR CXDXPathQuery::Text() const {
  MakeTexts();
  // The pointer goes into a member text, so it is good until the query is changed and its texts
  // are written again, or until the query is destroyed.
  return m_text.c_str();
}

LPCWSTR CXDXPathQuery::Expression() const {
  MakeTexts();
  return m_expression.c_str();
}

// Appends the operation with the inserted name (keyword prefix + name) if
// that is a QName and the psf prefix an NCName with its ":".
HRESULT CXDXPathQuery::AddOperation(LPCWSTR element, LPCWSTR keywordPrefix, LPCWSTR name) {
  return XDCatchToHResult([&]() -> HRESULT {
    LPCWSTR psf = m_psfPrefix.GetString();
    size_t psfLength = CXDString::StrLen(psf);
    // The index needs a prefix that is not empty; AddStep and AddOptionValue test that before they
    // call.
    if (psf[psfLength - 1] != u':' || !XDIsNCName(psf, psfLength - 1)) return E_INVALIDARG;
    if (m_operations.empty()) {
      m_operations.reserve(4);
      m_names.reserve(64);
    }
    // Names are kept as offsets because m_names may move as it grows. After "psk:PageMediaSize" at
    // 0 with length 17, "psk:MediaSizeHeight" starts at 17 with length 19.
    size_t offset = m_names.size();
    try {
      if (keywordPrefix != nullptr) m_names += keywordPrefix;
      if (name != nullptr) m_names += name;
      size_t length = m_names.size() - offset;
      // MakeTexts puts the name between quotes without escaping it, so this check is what keeps a
      // quote out of the query.
      if (!XDIsQName(m_names.c_str() + offset, length)) {
        m_names.resize(offset);
        return E_INVALIDARG;
      }
      m_operations.push_back(Operation{element, offset, length});
    } catch (...) {
      m_names.resize(offset);  // the query stays as it was
      throw;
    }
    // These tests must see m_optionValue as it was before this operation. A feature followed by an
    // option value leaves m_stepCount at 1, m_optionName at 1 and m_structured true; one more
    // operation of either kind makes m_structured false.
    if (element != nullptr && !m_optionValue) m_stepCount = m_operations.size();
    if (m_optionValue) m_structured = false;
    if (element == nullptr) {
      m_optionValue = true;
      m_optionName = m_operations.size() - 1;
    }
    m_textsMade = false;
    return S_OK;
  });
}

HRESULT CXDXPathQuery::AddStep(LPCWSTR element, LPCWSTR keywordPrefix, LPCWSTR name, bool needsPrefix) {
  // Without a framework prefix no path can be written. Features and scored properties then fail,
  // while properties and parameter inits report S_OK and leave the query without the step.
  if (CXDString::StrLen(m_psfPrefix.GetString()) == 0) return needsPrefix ? E_FAIL : S_OK;
  return AddOperation(element, keywordPrefix, name);
}

HRESULT CXDXPathQuery::AddFeature(LPCWSTR keywordPrefix, LPCWSTR name) {
  return AddStep(u"Feature", keywordPrefix, name, true);
}

HRESULT CXDXPathQuery::AddProperty(LPCWSTR keywordPrefix, LPCWSTR name) {
  return AddStep(u"Property", keywordPrefix, name, false);
}

HRESULT CXDXPathQuery::AddScoredProperty(LPCWSTR keywordPrefix, LPCWSTR name) {
  return AddStep(u"ScoredProperty", keywordPrefix, name, true);
}

HRESULT CXDXPathQuery::AddParameterInit(LPCWSTR keywordPrefix, LPCWSTR name) {
  return AddStep(u"ParameterInit", keywordPrefix, name, false);
}

HRESULT CXDXPathQuery::AddOptionValue(LPCWSTR pskPrefix) {
  if (CXDString::StrLen(m_psfPrefix.GetString()) == 0) return E_FAIL;
  // The null element marks the operation as an option value; the name is used for the scored
  // property branch alone.
  return AddOperation(nullptr, pskPrefix, u"OptionName");
}
