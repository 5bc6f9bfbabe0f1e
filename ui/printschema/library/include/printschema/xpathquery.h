// CXDXPathQuery: the XPath expressions that find Print Schema items by the
// QName text of their "name" attribute, step by step from a feature down to
// a nested feature, a property, a scored property, a parameter or the chosen
// option. The builder puts the document's framework prefix (with its ":")
// before every element name; the keyword prefix of each name is the caller's,
// so a query matches names exactly as the document spells them.
//
// Steps (psf prefix first, then the inserted name):
//   feature                 //%sFeature[@name = "%s"]
//   property                //%sProperty[@name = "%s"]
//   scored property         //%sScoredProperty[@name = "%s"]
//   parameter initialiser   //%sParameterInit[@name = "%s"]
// AddOptionValue turns the query Q into
//   Q/psf:Option | Q/psf:ScoredProperty[@name = "psk:OptionName"]/psf:Value
//
// Expression() is the same selection in the form a document evaluates in
// one pass over its elements: each step /descendant::%sName[@name = "%s"].
// The name predicate does not depend on position, so it selects exactly the
// nodes of the //-form, in the same document order.
//
// Every inserted name (keyword prefix + name) must be a QName and the psf
// prefix an NCName followed by ":", else the step is refused with
// E_INVALIDARG and the query is unchanged; so no text from a document can
// change what a query selects. A builder without a psf prefix refuses the
// feature, scored-property and option-value steps with E_FAIL and appends
// nothing for the property and parameter steps (S_OK).
#pragma once

#include <cstddef>
#include <memory_resource>
#include <string>
#include <string_view>
#include <vector>

#include "printschema/xdstring.h"

class CXDXPathQuery {
 public:
  explicit CXDXPathQuery(LPCWSTR psfPrefix);
  CXDXPathQuery(const CXDXPathQuery& other);
  CXDXPathQuery& operator=(const CXDXPathQuery&) = delete;
  virtual ~CXDXPathQuery();

  HRESULT Clear();
  // Frees what *query holds, then stores a copy of the query.
  HRESULT GetQuery(BSTR* query) const;
  // The query built so far (never null).
  LPCWSTR Text() const;
  // The same selection with descendant steps (never null); what the document
  // wrapper evaluates.
  LPCWSTR Expression() const;

  HRESULT AddFeature(LPCWSTR keywordPrefix, LPCWSTR name);
  HRESULT AddProperty(LPCWSTR keywordPrefix, LPCWSTR name);
  HRESULT AddScoredProperty(LPCWSTR keywordPrefix, LPCWSTR name);
  HRESULT AddParameterInit(LPCWSTR keywordPrefix, LPCWSTR name);
  HRESULT AddOptionValue(LPCWSTR pskPrefix);

  // The query as steps, for a document that answers it from an index of its
  // elements: each step's framework element ("Feature", "Property",
  // "ScoredProperty" or "ParameterInit") and inserted name, in order, then
  // whether the option-value step ends it and the OptionName it names.
  // Structured() is false for a query that has no step, or a step after the
  // option value: that one is answered through Expression() only.
  struct Step {
    LPCWSTR element;  // null for the option value
    std::u16string_view name;
  };
  // The steps in order (i < StepCount()), valid while the query lives and
  // is not changed.
  size_t StepCount() const { return m_stepCount; }
  Step StepAt(size_t i) const {
    const Operation& op = m_operations[i];
    return Step{op.element, std::u16string_view(m_names).substr(op.offset, op.length)};
  }
  bool EndsWithOptionValue() const { return m_optionValue; }
  std::u16string_view OptionNameName() const { return m_optionValue ? StepAt(m_optionName).name : u""; }
  bool Structured() const { return m_structured && m_stepCount > 0; }
  LPCWSTR PsfPrefix() const { return m_psfPrefix.GetString() != nullptr ? m_psfPrefix.GetString() : u""; }

 private:
  struct Operation {
    LPCWSTR element;  // null for the option value, which names its OptionName
    size_t offset;    // of the inserted name in m_names
    size_t length;
  };
  HRESULT AddStep(LPCWSTR element, LPCWSTR keywordPrefix, LPCWSTR name, bool needsPrefix);
  HRESULT AddOperation(LPCWSTR element, LPCWSTR keywordPrefix, LPCWSTR name);
  void MakeTexts() const;
  CXDString m_psfPrefix;
  // A query usually lives for one read: its operations and names are kept
  // in the object itself while they fit.
  alignas(std::max_align_t) std::byte m_arena[320];
  std::pmr::monotonic_buffer_resource m_memory{m_arena, sizeof m_arena};
  // Every step and option value in order, from which the texts are
  // written; the steps before any option value are counted.
  std::pmr::vector<Operation> m_operations{&m_memory};
  std::pmr::u16string m_names{&m_memory};
  size_t m_stepCount = 0;
  size_t m_optionName = 0;  // the operation of the last option value
  bool m_optionValue = false;
  bool m_structured = true;
  mutable bool m_textsMade = false;
  mutable std::u16string m_text;
  mutable std::u16string m_expression;
};

// Name checks of XML 1.0 (fifth edition) and Namespaces in XML.
bool XDIsNCName(LPCWSTR text, size_t length);
bool XDIsQName(LPCWSTR text, size_t length);
