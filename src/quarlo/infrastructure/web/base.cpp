// quarlo.infrastructure.web.base: the scraper interface, the web package's logger and the
// main-content extraction of a page.
#include "lib/web/html.hpp"

#include "bridge/gil.hpp"
#include "bridge/bridge.hpp"
#include "bridge/names.hpp"

namespace qo::modules {
}  // namespace qo::modules

namespace qo::mod::infrastructure::web::base {
namespace py = pybind11;
namespace web = ::qo::mod::infrastructure::web;
namespace {

// Turns the page into UTF-8, extracts title and text from that copy, and wraps them in a dict. The
// address is only echoed: it is neither parsed nor used to resolve links.
py::dict ExtractSmart(py::handle html, py::handle url) {
  std::string text = qo::py::Utf8(html, "html");
  // Checked before the extraction, so a wrong argument costs no parsing.
  if (!PyUnicode_Check(url.ptr())) {
    qo::py::RaiseBuiltin(PyExc_TypeError, "url must be str, not " + qo::py::TypeName(url));
  }
  qo::web::MainContent content;
  {
    // Other Python threads may run during the parse, which works on the C++ copy `text` and
    // touches no Python object. The block ends before the strings and the dict are made, as those
    // need the GIL again.
    qo::py::ReleasedGil release;
    content = qo::web::ExtractMainContent(text);
  }
  py::str body = qo::py::FromUtf8(content.text);
  py::dict result;
  result["url"] = url;
  result["title"] = qo::py::FromUtf8(content.title);
  // Both keys hold the same str object, so the text is converted once.
  result["text"] = body;
  result["content"] = body;
  return result;
}

}  // namespace
}  // namespace qo::mod::infrastructure::web::base

namespace qo::modules {

void BindWebBase(py::module_& m) {
  using namespace ::qo::mod::infrastructure::web::base;
  m.doc() = "The scraper interface of the web package, its logger and main-content extraction.";
  py::object cls = qo::py::MakeAbstractClass(
      m, "BaseScraper",
      "The interface of every page source of the web package: scrape(url, cookies=None, proxy=None) returns\n"
      "a scrape result (an empty dict when no page was obtained); search(query, max_results=5) returns a list\n"
      "of result dicts. Abstract: a subclass must define both.");
  qo::py::DefMethod(
      cls, "__init__",
      [](py::object self, py::object timeout) {
        (void)qo::py::ReadTime(timeout, "timeout", {.none_ok = true, .negative_ok = true});
        // The reading above only validates. The caller's own object is stored, so None or an int
        // reads back unchanged, and subclasses must handle None and negative values themselves.
        self.attr("_timeout") = timeout;
      },
      py::arg("timeout") = 30.0, "Stores `timeout` (seconds) as `_timeout`, the time budget of one page load or search.");
  qo::py::AbstractAsyncMethod(cls, "scrape", "self, url, cookies=None, proxy=None",
                              "Obtains one page and returns its scrape result.");
  qo::py::AbstractAsyncMethod(cls, "search", "self, query, max_results=5", "Searches the web and returns result dicts.");
  // Kept after both abstract declarations, because Python does not by itself notice abstract
  // methods added to a class that already exists.
  qo::py::FinishAbstractClass(cls);
  m.attr("logger") = py::reinterpret_borrow<py::object>(qo::py::Imported(qo::py::ImportName::kLogger))("quarlo.infrastructure.web");
  // BrowserAttempt looks this name up in the module it is handed and passes the page and the
  // address by position, so the name and the argument order must stay as they are.
  m.def("extract_smart", &ExtractSmart, py::arg("html"), py::arg("url"),
        "Reduces an HTML page to {'url', 'title', 'text', 'content'}: the title, and the text of the main\n"
        "content (the first article, else main, else div with role 'main', else a div whose class names hold\n"
        "'content' or 'main', else body, else the whole page) without its nav, footer, header, aside, script\n"
        "and style elements; one line per text node.");
}

}  // namespace qo::modules
