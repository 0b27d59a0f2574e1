// quarlo.runtime.knowledge.policies.citation: CitationPolicy and its presets, the CitationFormatter
// interface and DefaultCitationFormatter (inline, footnote and academic forms).
#include "bridge/bridge.hpp"
#include "quarlo/time_checks.hpp"

namespace qo::mod::runtime::knowledge::policies::citation {

namespace py = pybind11;

namespace {

// Preset fills this struct by position, and five of its members are flags, so two swapped entries
// would go unnoticed by the compiler. The formatter takes its form from format and its level of
// detail from include_metadata.
struct CitationPolicy {
  py::object format, include_metadata, max_citations, collapse_per_source, deduplicate, include_url,
      include_accessed_date;
};
// Carries no data; the policy arrives with every call, so one formatter can serve several
// policies.
struct Formatter {};


// Just None and the empty string count as missing. This is narrower than Python truth: a title of
// 0 would count as present.
bool Present(py::handle v) { return !v.is_none() && !(PyUnicode_Check(v.ptr()) && PyUnicode_GET_LENGTH(v.ptr()) == 0); }

// Falls from the title to the source id and then to "Unknown". The source id is returned as it is
// once the attribute exists, without the emptiness test the title gets.
py::object TitlePart(py::handle citation) {
  py::object title = qo::py::AttrOr(citation, "source_title", py::none());
  if (Present(title)) return title;
  if (qo::py::HasAttr(citation, "source_id")) return qo::py::Attr(citation, "source_id");
  return py::str("Unknown");
}

py::str Join(const py::list& parts, const char* sep) {
  // PyUnicode_Join returns a new reference, so it is taken over and not borrowed. It accepts text
  // items alone and raises TypeError for others; the page is converted beforehand, but a title,
  // source id or section must already be text.
  return qo::py::Steal<py::str>(PyUnicode_Join(py::str(sep).ptr(), parts.ptr()));
}

// str() lets the page be a number or text: 12 gives "p.12" and "iv" gives "p.iv".
py::object PagePart(py::handle page) { return py::str("p.") + py::str(page); }

py::object Inline(py::object self, py::object citation, py::object policy) {
  (void)self;
  py::list parts;
  parts.append(TitlePart(citation));
  py::object page = qo::py::AttrOr(citation, "page", py::none());
  // The page is tested for truth, so None, 0 and "" are all left out. Title "Guide" and page 12
  // give "(Guide, p.12)"; with include_metadata off the result is "(Guide)".
  if (qo::py::Truthy(qo::py::Attr(policy, "include_metadata")) && qo::py::Truthy(page)) parts.append(PagePart(page));
  return py::str("(") + Join(parts, ", ") + py::str(")");
}

py::object Footnote(py::object self, py::object citation, py::object policy) {
  (void)self;
  py::list parts;
  parts.append(TitlePart(citation));
  // Read once, as it governs both optional parts. With it off, just the title part is left.
  bool meta = qo::py::Truthy(qo::py::Attr(policy, "include_metadata"));
  py::object section = qo::py::AttrOr(citation, "section", py::none());
  // Section comes before page, and a missing one leaves no stray comma because the separator is
  // put in by Join: "Guide, Setup, p.12", or "Guide, p.12" without a section.
  if (meta && qo::py::Truthy(section)) parts.append(section);
  py::object page = qo::py::AttrOr(citation, "page", py::none());
  if (meta && qo::py::Truthy(page)) parts.append(PagePart(page));
  return Join(parts, ", ");
}

py::object Academic(py::object self, py::object citation, py::object policy) {
  (void)self;
  (void)policy;
  py::object metadata = qo::py::AttrOr(citation, "metadata", py::none());
  // None and an empty value become an empty dict, so the lookups for author and year need no
  // special case.
  if (!qo::py::Truthy(metadata)) metadata = py::dict();
  py::object author;
  // The key's presence decides, so an "author" entry is used in place of the title whatever it
  // holds.
  if (qo::py::Contains(metadata, py::str("author"))) {
    author = metadata[py::str("author")];
  } else {
    // Without an author the title stands in, then "Unknown". The source id is not tried here,
    // unlike in TitlePart.
    py::object title = qo::py::AttrOr(citation, "source_title", py::none());
    author = Present(title) ? title : py::object(py::str("Unknown"));
  }
  // A missing year becomes "n.d.": a citation titled "Guide" without metadata gives "(Guide,
  // n.d.)", and metadata {"author": "Team", "year": 2020} gives "(Team, 2020)".
  py::object year = qo::py::MappingItemOr(metadata, "year", py::str("n.d."));
  return py::str("(") + py::str(author) + py::str(", ") + py::str(year) + py::str(")");
}

// Just two forms are tested by name; "inline" and any unknown value share the last line. The
// comparison is exact, so "Footnote" with a capital gives the inline form. The calls go through
// self, so a subclass can override a single form.
py::object Format(py::object self, py::object citation, py::object policy) {
  py::object form = qo::py::Attr(policy, "format");
  if (qo::py::Equal(form, py::str("footnote"))) return self.attr("_format_footnote")(citation, policy);
  if (qo::py::Equal(form, py::str("academic"))) return self.attr("_format_academic")(citation, policy);
  return self.attr("_format_inline")(citation, policy);
}

// The presets differ in form, citation limit and accessed date; the four flags between them are
// true in each.
py::object Preset(const char* format, int max_citations, bool accessed) {
  return qo::py::NewInstance(CitationPolicy{py::str(format), py::bool_(true), py::int_(max_citations), py::bool_(true),
                                            py::bool_(true), py::bool_(true), py::bool_(accessed)});
}

void Bind(py::module_& m) {
  m.doc() = "Citation policy and formatting: CitationPolicy, its presets, CitationFormatter and\n"
            "DefaultCitationFormatter.";
  using P = CitationPolicy;
  // The defaults match the inline preset except for max_citations, which is 10 here and 5 there.
  qo::py::Record<P>(m, "CitationPolicy", "Which citation form to produce and what it includes.")
      .field("format", &P::format, py::object(py::str("inline")))
      .field("include_metadata", &P::include_metadata, py::object(py::bool_(true)))
      .field("max_citations", &P::max_citations, py::object(py::int_(10)))
      .field("collapse_per_source", &P::collapse_per_source, py::object(py::bool_(true)))
      .field("deduplicate", &P::deduplicate, py::object(py::bool_(true)))
      .field("include_url", &P::include_url, py::object(py::bool_(true)))
      .field("include_accessed_date", &P::include_accessed_date, py::object(py::bool_(false)));
  // The check runs on the finished record and its result is not stored, so max_citations keeps the
  // very object the caller gave.
  qo::mod::time_checks::CheckTimesAfterInit<P>(m, "CitationPolicy", [](const P& p) {
    qo::py::CheckCount(p.max_citations, "CitationPolicy max_citations", qo::py::kNoFloor, qo::py::kKeptAsGiven);
  });
  // The presets are instances of the class registered above, so they have to be built after it.
  // Each is one object shared by everyone who imports it.
  m.attr("CITATION_POLICY_INLINE") = Preset("inline", 5, false);
  m.attr("CITATION_POLICY_FOOTNOTE") = Preset("footnote", 10, false);
  m.attr("CITATION_POLICY_ACADEMIC") = Preset("academic", 10, true);

  py::object base = qo::py::MakeAbstractClass(m, "CitationFormatter", "Renders one citation as a reference text.");
  qo::py::AbstractMethod(base, "format", "self, citation: Any, policy: CitationPolicy", "The reference text.");
  qo::py::FinishAbstractClass(base);
  py::class_<Formatter> cls(m, "DefaultCitationFormatter",
                            "Inline \"(Title, p.12)\", footnote \"Title, Section, p.12\" and academic \"(Author, Year)\"\n"
                            "forms; any other format value gives the inline form.");
  cls.def(py::init([] { return Formatter(); }));
  cls.def("format", &Format, py::arg("citation"), py::arg("policy"), "The citation in the policy's form.");
  // Format looks up this method and the next two by name, so these names are part of the dispatch.
  cls.def("_format_inline", &Inline, py::arg("citation"), py::arg("policy"));
  cls.def("_format_footnote", &Footnote, py::arg("citation"), py::arg("policy"));
  cls.def("_format_academic", &Academic, py::arg("citation"), py::arg("policy"));
  // The formatter counts as a CitationFormatter for isinstance, without inheriting from it.
  base.attr("register")(cls);
  m.attr("__all__") = py::list(py::make_tuple("CitationPolicy", "CITATION_POLICY_INLINE", "CITATION_POLICY_FOOTNOTE",
                                              "CITATION_POLICY_ACADEMIC", "CitationFormatter",
                                              "DefaultCitationFormatter"));
}

}  // namespace

}  // namespace qo::mod::runtime::knowledge::policies::citation

namespace qo::modules {
void BindRuntimeKnowledgePoliciesCitation(pybind11::module_& m) {
  qo::mod::runtime::knowledge::policies::citation::Bind(m);
}
}  // namespace qo::modules
