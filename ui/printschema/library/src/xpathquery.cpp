#include "printschema/xpathquery.h"

namespace {

bool IsNameStart(char32_t c) {
  return (c >= 'A' && c <= 'Z') || c == '_' || (c >= 'a' && c <= 'z') || (c >= 0xC0 && c <= 0xD6) ||
         (c >= 0xD8 && c <= 0xF6) || (c >= 0xF8 && c <= 0x2FF) || (c >= 0x370 && c <= 0x37D) ||
         (c >= 0x37F && c <= 0x1FFF) || (c >= 0x200C && c <= 0x200D) || (c >= 0x2070 && c <= 0x218F) ||
         (c >= 0x2C00 && c <= 0x2FEF) || (c >= 0x3001 && c <= 0xD7FF) || (c >= 0xF900 && c <= 0xFDCF) ||
         (c >= 0xFDF0 && c <= 0xFFFD) || (c >= 0x10000 && c <= 0xEFFFF);
}

bool IsNameChar(char32_t c) {
  return IsNameStart(c) || c == '-' || c == '.' || (c >= '0' && c <= '9') || c == 0xB7 ||
         (c >= 0x300 && c <= 0x36F) || (c >= 0x203F && c <= 0x2040);
}

}  // namespace

bool XDIsNCName(LPCWSTR text, size_t length) {
  if (text == nullptr || length == 0) return false;
  for (size_t i = 0; i < length; ++i) {
    char32_t c = text[i];
    if (c >= 0xD800 && c <= 0xDBFF) {
      if (i + 1 >= length || text[i + 1] < 0xDC00 || text[i + 1] > 0xDFFF) return false;
      c = 0x10000 + ((c - 0xD800) << 10) + (text[i + 1] - 0xDC00);
      ++i;
    } else if (c >= 0xDC00 && c <= 0xDFFF) {
      return false;
    }
    if (i == 0 ? !IsNameStart(c) : !IsNameChar(c)) return false;
  }
  return true;
}

bool XDIsQName(LPCWSTR text, size_t length) {
  if (text == nullptr) return false;
  for (size_t i = 0; i < length; ++i)
    if (text[i] == u':') return XDIsNCName(text, i) && XDIsNCName(text + i + 1, length - i - 1);
  return XDIsNCName(text, length);
}

CXDXPathQuery::CXDXPathQuery(LPCWSTR psfPrefix) : m_psfPrefix(psfPrefix) {
  m_query.EnsureBuffer();
  m_expression.EnsureBuffer();
}

CXDXPathQuery::CXDXPathQuery(const CXDXPathQuery& other)
    : m_query(other.m_query),
      m_expression(other.m_expression),
      m_psfPrefix(other.m_psfPrefix),
      m_steps(other.m_steps),
      m_optionValue(other.m_optionValue),
      m_structured(other.m_structured),
      m_optionNameName(other.m_optionNameName) {
  m_query.EnsureBuffer();
  m_expression.EnsureBuffer();
}

CXDXPathQuery::~CXDXPathQuery() = default;

HRESULT CXDXPathQuery::Clear() {
  return XDCatchToHResult([&] {
    m_query.EnsureBuffer();
    m_query.Delete(0, static_cast<int>(m_query.GetLength()));
    m_expression.EnsureBuffer();
    m_expression.Delete(0, static_cast<int>(m_expression.GetLength()));
    m_steps.clear();
    m_optionValue = false;
    m_structured = true;
    m_optionNameName.clear();
    return S_OK;
  });
}

HRESULT CXDXPathQuery::GetQuery(BSTR* query) const {
  if (query == nullptr) return E_POINTER;
  SysFreeString(*query);
  *query = SysAllocString(Text());
  return *query != nullptr ? S_OK : E_OUTOFMEMORY;
}

LPCWSTR CXDXPathQuery::Text() const { return m_query.GetString() != nullptr ? m_query.GetString() : u""; }

LPCWSTR CXDXPathQuery::Expression() const {
  return m_expression.GetString() != nullptr ? m_expression.GetString() : u"";
}

HRESULT CXDXPathQuery::AddStep(LPCWSTR element, LPCWSTR keywordPrefix, LPCWSTR name, bool needsPrefix) {
  return XDCatchToHResult([&]() -> HRESULT {
    size_t psfLength = CXDString::StrLen(m_psfPrefix.GetString());
    if (psfLength == 0) return needsPrefix ? E_FAIL : S_OK;
    if (m_psfPrefix.GetString()[psfLength - 1] != u':' || !XDIsNCName(m_psfPrefix.GetString(), psfLength - 1))
      return E_INVALIDARG;
    CXDString inserted(keywordPrefix);
    inserted.EnsureBuffer().Append(name);
    if (!XDIsQName(inserted.GetString(), inserted.GetLength())) return E_INVALIDARG;
    CXDString tail(m_psfPrefix);
    tail.Append(element).Append(u"[@name = \"").Append(inserted).Append(u"\"]");
    CXDString step(u"//"), descendant(u"/descendant::");
    step.Append(tail);
    descendant.Append(tail);
    m_steps.push_back(Step{element, std::u16string(inserted.GetString())});
    if (m_optionValue) m_structured = false;
    m_query.Append(step);
    m_expression.Append(descendant);
    return S_OK;
  });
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
  return XDCatchToHResult([&]() -> HRESULT {
    LPCWSTR psf = m_psfPrefix.GetString();
    size_t psfLength = CXDString::StrLen(psf);
    if (psfLength == 0) return E_FAIL;
    if (psf[psfLength - 1] != u':' || !XDIsNCName(psf, psfLength - 1)) return E_INVALIDARG;
    CXDString inserted(pskPrefix);
    inserted.EnsureBuffer().Append(u"OptionName");
    if (!XDIsQName(inserted.GetString(), inserted.GetLength())) return E_INVALIDARG;
    CXDString branch, second;
    branch.Format(u"/%sOption", psf);
    second.Format(u"/%sScoredProperty[@name = \"%sOptionName\"]/%sValue", psf, pskPrefix != nullptr ? pskPrefix : u"",
                  psf);
    if (m_optionValue) m_structured = false;
    m_optionValue = true;
    m_optionNameName = inserted.GetString();
    for (CXDString* query : {&m_query, &m_expression}) {
      CXDString q(query->GetString() != nullptr ? query->GetString() : u"");
      query->Append(branch);
      query->Append(u" | ");
      query->Append(q);
      query->Append(second);
    }
    return S_OK;
  });
}
