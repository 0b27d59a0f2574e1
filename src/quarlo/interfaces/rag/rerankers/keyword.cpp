// quarlo.interfaces.rag.rerankers.keyword: the RAG keyword reranker. Candidates are ordered by the
// IDF-weighted share of the query's words their content holds (IDF over the candidates themselves),
// then by their own score; they come back unchanged. The scoring runs in lib/rag, on a worker
// thread without the GIL when the texts are large.
//
// Concurrency: event loop thread, GIL held; the kernel may run on a worker thread.
#include <climits>
#include <memory>
#include <string>
#include <vector>

#include "lib/memory/text.hpp"
#include "lib/rag/keyword_rerank.hpp"
#include "quarlo/interfaces/rag/rerankers/candidates.hpp"
#include "bridge/names.hpp"

namespace qo::mod::interfaces::rag::rerankers::keyword {

namespace py = pybind11;

namespace {

// Texts below this many bytes in all are scored on the loop thread.
constexpr size_t kInlineBytes = 256 * 1024;

struct Keyword {};

struct Input {
  std::string query;
  std::vector<std::string> texts;
  std::vector<double> scores;
};

qo::py::Task<py::object> Rerank(py::object self, py::object query, py::object candidates, py::object top_k) {
  (void)self;
  qo::py::CheckCount(top_k, "top_k", LLONG_MIN);  // before an empty list is answered
  py::list items(candidates);
  py::list out;
  if (py::len(items) == 0) co_return out;
  auto input = std::make_shared<Input>();
  input->query = qo::py::Utf8(query, "query");
  size_t bytes = input->query.size();
  for (py::handle c : items) {
    input->texts.push_back(qo::py::Utf8(Content(c), "candidate content"));
    input->scores.push_back(AsDouble(Score(c)));
    bytes += input->texts.back().size();
  }
  qo::rag::KeywordRanking ranking;
  if (bytes <= kInlineBytes) {
    ranking = qo::rag::RankByKeywordOverlap(input->query, input->texts, input->scores);
  } else {
    auto job = [input]() { return qo::rag::RankByKeywordOverlap(input->query, input->texts, input->scores); };
    ranking = co_await qo::py::ToThreadCancellable(job);
  }
  size_t keep = Keep(ranking.order.size(), top_k);
  for (size_t i = 0; i < keep; ++i) out.append(items[ranking.order[i]]);
  co_return out;
}

py::list Tokenize(py::handle, py::object text) {
  py::list out;
  for (const std::string& t : qo::memory::Tokenize(qo::py::Utf8(text, "text"))) out.append(qo::py::FromUtf8(t));
  return out;
}

void Bind(py::module_& m) {
  m.doc() = "The RAG keyword reranker: KeywordReranker.";
  py::object base = py::reinterpret_borrow<py::object>(qo::py::Imported(qo::py::ImportName::kRagReranker));
  py::class_<Keyword> cls(m, "KeywordReranker",
                          "Orders candidates by the IDF-weighted share of the query's words their content holds "
                          "(IDF over the candidates), then by their own score; returns the records unchanged.");
  cls.def(py::init<>());
  qo::py::DefAsync(cls, "rerank", qo::py::MakeFast("rerank", &Rerank),
                   "self, query: str, candidates: list[RetrievalCandidate], top_k: int",
                   "The first top_k candidates by keyword overlap, then score (stable); the same records.");
  cls.def("_tokenize", &Tokenize, py::arg("text"), "The word runs of the lower-cased text, repeats kept.");
  base.attr("register")(cls);
  m.attr("__all__") = py::list(py::make_tuple("KeywordReranker"));
}

}  // namespace

}  // namespace qo::mod::interfaces::rag::rerankers::keyword

namespace qo::modules {
void BindInterfacesRagRerankersKeyword(pybind11::module_& m) { qo::mod::interfaces::rag::rerankers::keyword::Bind(m); }
}  // namespace qo::modules
