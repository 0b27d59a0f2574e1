// quarlo.providers.base: LLMProvider, the interface every chat model is reached through.
//
// LLMProvider is an ordinary abstract Python class (abc.ABCMeta): a Python subclass overrides any
// operation, asynchronous ones included, without calling an inherited constructor, and a subclass
// that leaves complete, stream or embed undefined cannot be instantiated. The default operations
// call the provider's own operations through attribute lookup, so an override is always honoured.
#include "quarlo/providers/contracts.hpp"
#include "quarlo/providers/call_options.hpp"
#include "quarlo/providers/vendor_http.hpp"

namespace qo::modules {
}  // namespace qo::modules

namespace qo::mod::providers::base {
namespace py = pybind11;
namespace call_options = ::qo::mod::providers::call_options;
namespace providers = ::qo::mod::providers;
namespace vendor = ::qo::mod::providers::vendor;
namespace {

using qo::py::MaybeAwait;
using qo::py::Task;

// Coroutine behind the default conversation(): it checks the messages, gathers their contents and
// hands one string to the provider's complete(). Contents "a" and "b" become the prompt "a\nb";
// roles are dropped on the way, so a provider that needs them must override this.
Task<> Conversation(py::object self, py::object messages, py::dict options) {
  py::list contents;
  vendor::CheckMessages(messages);
  std::size_t index = 0;
  for (py::handle message : messages) {
    // The position counts from 0 and goes up with each message, so the check is told which one it
    // is looking at.
    vendor::CheckMessage(message, index++);
    contents.append(message.attr("content"));
  }
  // str.join takes str items only, so a message whose content is None or a list of parts ends here
  // with a TypeError.
  py::object prompt = py::str("\n").attr("join")(contents);
  co_return co_await MaybeAwait(self.attr("complete")(prompt, **options));
}

// Answers through conversation(), which yields text alone, so whatever text cannot express is
// refused before anything is sent.
Task<> Chat(py::object self, py::object messages, py::object tools, py::object response_format, py::object images,
            py::dict options) {
  // Truthiness decides, not a comparison with None: tools=[] or response_format={} counts as not
  // given and the chat goes ahead.
  if (qo::py::Truthy(tools) || qo::py::Truthy(response_format) || qo::py::Truthy(images)) {
    std::string owner = py::cast<std::string>(py::type::handle_of(self).attr("__name__"));
    qo::py::RaiseBuiltin(PyExc_NotImplementedError,
                         owner + " does not support tools, structured output, or images; override chat() for native support.");
  }
  py::object text = co_await MaybeAwait(self.attr("conversation")(messages, **options));
  // conversation() reports no token counts, so usage is three zeros; tool calls and the raw body
  // are None.
  co_return providers::MakeResponse(text, py::none(), providers::MakeUsage(py::int_(0), py::int_(0), py::int_(0)),
                                    py::str("stop"), py::none());
}

// Embeds strictly one after another, so the vectors keep the order of the texts. An exception from
// one embed() ends the batch, and the vectors gathered so far are not returned.
Task<> Batch(py::object self, py::object texts) {
  py::list vectors;
  for (py::handle text : texts) {
    py::object vector = co_await MaybeAwait(self.attr("embed")(text));
    vectors.append(vector);
  }
  co_return vectors;
}

}  // namespace
}  // namespace qo::mod::providers::base

namespace qo::modules {

void BindProvidersBase(py::module_& m) {
  using namespace ::qo::mod::providers::base;
  m.doc() = "The LLM provider interface.";
  py::object cls = qo::py::MakeAbstractClass(
      m, "LLMProvider",
      "The interface of every chat model: complete, stream and embed are abstract; conversation, chat and "
      "batch have defaults built on them.");
  qo::py::AbstractAsyncMethod(cls, "complete", "self, prompt, **kwargs", "The model's answer to one prompt.");
  qo::py::AbstractMethod(cls, "stream", "self, prompt, **kwargs",
                         "An async iterator of the answer's text chunks; nothing is sent until it is iterated.");
  qo::py::AbstractAsyncMethod(cls, "embed", "self, text", "The embedding vector of a text.");
  qo::py::DefAsync(
      cls, "conversation",
      py::cpp_function([](py::args args, py::kwargs kwargs) {
        // Two fixed arguments, self and messages; the rest are options for complete().
        auto f = ::qo::mod::providers::call_options::SplitForwarded(args, kwargs, 2);
        return Conversation(f.args[0], f.args[1], f.options);
      }),
      "self, messages, **kwargs",
      "Joins the messages' contents with line feeds and completes them as one prompt.");
  qo::py::DefAsync(
      cls, "chat",
      py::cpp_function([](py::args args, py::kwargs kwargs) {
        // Six fixed arguments: self, messages, tools, tool_choice, response_format, images. Index
        // 3, tool_choice, is skipped below because a chat without tools has no use for it.
        auto f = ::qo::mod::providers::call_options::SplitForwarded(args, kwargs, 6);
        return Chat(f.args[0], f.args[1], f.args[2], f.args[4], f.args[5], f.options);
      }),
      "self, messages, *, tools=None, tool_choice=None, response_format=None, images=None, **kwargs",
      "A plain-text chat through conversation(); tools, structured output and images need an override.");
  qo::py::DefAsync(
      cls, "batch",
      [](py::object self, py::object texts) { return Batch(self, texts); },
      "self, texts", "Embeds each text in turn and returns the vectors in input order.");
  // Comes last, once the abstract and the default methods are all on the class.
  qo::py::FinishAbstractClass(cls);
}

}  // namespace qo::modules
