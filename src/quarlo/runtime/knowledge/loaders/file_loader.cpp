// The load road of the file loaders.
#include "quarlo/runtime/knowledge/loaders/file_loader.hpp"

#include <cstring>
#include <string>
#include <string_view>

#include "bridge/fs_names.hpp"
#include "bridge/names.hpp"
#include "lib/documents/documents.hpp"
#include "lib/strings/ascii.hpp"
#include "lib/text/unicode.hpp"
#include "lib/web/html.hpp"

namespace qo::mod::runtime::knowledge::loaders {

namespace {

namespace docs = qo::documents;

struct KindInfo {
  const char* word;    // "Text": the not-found message's prefix
  const char* loader;  // "text": the metadata entry
};

KindInfo Info(FileKind kind) {
  switch (kind) {
    case FileKind::kText: return {"Text", "text"};
    case FileKind::kHtml: return {"HTML", "html"};
    case FileKind::kJson: return {"JSON", "json"};
    case FileKind::kCsv: return {"CSV", "csv"};
    case FileKind::kPdf: return {"PDF", "pdf"};
    case FileKind::kDocx: return {"DOCX", "docx"};
    case FileKind::kXlsx: return {"XLSX", "xlsx"};
  }
  return {"", ""};
}

// What the worker hands back: the content's UTF-8 bytes, a title when the file gives one, the
// page count of a PDF; or, for bytes that are not UTF-8, the bytes and the bad offset.
struct Extracted {
  std::string content;
  std::string title;
  bool has_title = false;
  long long pages = -1;
  std::optional<std::size_t> bad_utf8;
  // A JSON file that is not JSON: why and where (`content` then holds its text, for the error).
  docs::JsonWriteBack json_failure;
  // A long content: its shape, measured on the worker, for the string that a worker then fills.
  docs::TextShape shape;
  // A long text file: read again into its text, which then is the one copy of it.
  std::shared_ptr<docs::TextFile> file;
  std::optional<std::uint64_t> excerpt_start;  // bad_utf8 of a long file: where `content`, an excerpt, starts
};

// Contents up to this many bytes are decoded on the loop in one step, well within a slice; longer
// ones are written into their string by a worker.
constexpr std::size_t kInlineBytes = 1u << 20;
// The bytes before the bad one that the decoding error of a long text file holds.
constexpr std::uint64_t kExcerptBytes = 64u << 10;

Extracted Extract(FileKind kind, const std::string& path, const docs::JsonWriteOptions& json) {
  Extracted out;
  auto text_of = [&](bool newlines) {
    std::string data = docs::ReadFile(path);
    if (const std::size_t bad = qo::FirstBadUtf8(data); bad != std::string_view::npos) {
      out.bad_utf8 = bad;
      out.content = std::move(data);
      return false;
    }
    bool has_cr = newlines && data.find('\r') != std::string::npos;
    out.content = has_cr ? docs::NormaliseNewlines(data) : std::move(data);  // no copy without a CR
    return true;
  };
  switch (kind) {
    case FileKind::kText: {
      auto file = std::make_shared<docs::TextFile>(path);
      if (file->size() <= kInlineBytes) {
        text_of(true);
      } else if (std::optional<std::uint64_t> bad = file->Measure(out.shape)) {
        std::uint64_t start = *bad > kExcerptBytes ? *bad - kExcerptBytes : 0;
        out.content = file->Excerpt(start, std::min(file->size(), *bad + 4));
        out.bad_utf8 = static_cast<std::size_t>(*bad - start);
        out.excerpt_start = start;
      } else {
        out.file = std::move(file);
      }
      break;
    }
    case FileKind::kJson:
      if (text_of(true)) {
        docs::JsonWriteBack written = docs::WriteBackJson(out.content, path, json);
        if (written.failure == docs::JsonWriteBack::Failure::kNone) {
          out.content = std::move(written.text);
        } else {
          written.text.clear();
          out.json_failure = std::move(written);
        }
      }
      break;
    case FileKind::kHtml:
      if (text_of(true)) {
        qo::web::MainContent main = qo::web::ExtractMainContent(out.content);
        out.content = std::move(main.text);
        out.title = std::move(main.title);
        out.has_title = true;
      }
      break;
    case FileKind::kCsv:
      if (text_of(false)) out.content = docs::CsvToText(out.content, path);
      break;
    case FileKind::kPdf: {
      docs::PdfText pdf = docs::ReadPdf(path);
      out.pages = static_cast<long long>(pdf.pages.size());
      for (std::size_t i = 0; i < pdf.pages.size(); ++i) {
        if (i > 0) out.content += "\n\n";
        out.content += pdf.pages[i];
      }
      out.title = std::move(pdf.title);
      out.has_title = !out.title.empty();
      if (!qo::IsUtf8(out.content)) {
        throw docs::DocumentError(docs::ErrorKind::kMalformed, path + ": the PDF reader gave text that is not UTF-8");
      }
      std::string_view kept = qo::text::StripSpace(out.content);  // str.strip()
      if (kept.size() != out.content.size()) out.content = std::string(kept);
      break;
    }
    case FileKind::kDocx: {
      std::vector<std::string> lines = docs::ReadDocxLines(path);
      for (std::size_t i = 0; i < lines.size(); ++i) {
        if (i > 0) out.content += '\n';
        out.content += lines[i];
      }
      if (!qo::IsUtf8(out.content)) {
        throw docs::DocumentError(docs::ErrorKind::kMalformed, path + ": the document holds text that is not UTF-8");
      }
      break;
    }
    case FileKind::kXlsx: {
      out.content = docs::XlsxToText(docs::ReadXlsx(path));
      if (!qo::IsUtf8(out.content)) {
        throw docs::DocumentError(docs::ErrorKind::kMalformed, path + ": the workbook holds text that is not UTF-8");
      }
      break;
    }
  }
  if (!out.bad_utf8 && !out.file && out.content.size() > kInlineBytes) {
    docs::Utf8Pieces(/*newlines=*/false).Measure(out.content, out.shape);
  }
  return out;
}

py::str Decode(const std::string& bytes) {
  return qo::py::Steal<py::str>(PyUnicode_DecodeUTF8(bytes.data(), static_cast<Py_ssize_t>(bytes.size()), "surrogatepass"));
}

py::str FsText(const std::string& bytes) {
  return qo::py::Steal<py::str>(PyUnicode_DecodeFSDefaultAndSize(bytes.data(), static_cast<Py_ssize_t>(bytes.size())));
}

[[noreturn]] void RaiseDocumentError(const docs::DocumentError& e, FileKind kind, py::handle source,
                                     const std::string& path) {
  switch (e.kind()) {
    case docs::ErrorKind::kNotFound: {
      py::object message = py::str(std::string(Info(kind).word) + " source not found: ") + py::str(source);
      qo::py::Raise(PyExc_FileNotFoundError, message);
    }
    case docs::ErrorKind::kOs: {
      // OSError(errno, strerror, filename), which Python turns into the subclass of the error number;
      // the message is decoded from the locale ("Error" for no number) as the host's own errno errors are.
      int err = e.os_errno();
      const char* text = err != 0 ? std::strerror(err) : "Error";
      py::object message = qo::py::Steal(PyUnicode_DecodeLocale(text, "surrogateescape"));
      qo::py::Raise(py::handle(PyExc_OSError), err, message, FsText(path));
    }
    default:
      // The reader's message names the file by its bytes.
      qo::py::Raise(py::handle(PyExc_ValueError), qo::py::FsName(e.what()));
  }
}

// `data` is the file's bytes, or for a long file an excerpt of them around the bad byte that starts
// at `excerpt_start` (the reason then names the bad byte's place in the file).
[[noreturn]] void RaiseDecodeError(const std::string& data, std::size_t offset, const std::string& path,
                                   std::optional<std::uint64_t> excerpt_start) {
  std::string reason = excerpt_start ? "invalid UTF-8 at byte " + std::to_string(*excerpt_start + offset) + " of " +
                                           qo::py::FsNameUtf8(path)
                                     : "invalid UTF-8 in " + qo::py::FsNameUtf8(path);
  qo::py::ThrowException(qo::py::Steal(PyUnicodeDecodeError_Create("utf-8", data.data(), static_cast<Py_ssize_t>(data.size()),
                                              static_cast<Py_ssize_t>(offset), static_cast<Py_ssize_t>(offset + 1),
                                              reason.c_str())));
}

}  // namespace

py::object NewLoadedDocument(py::object content, py::object title, py::object metadata) {
  return qo::py::NewInstance(LoadedDocument{std::move(content), std::move(title), std::move(metadata)});
}

namespace {

// The path's normal form for a source text, checked on the loop. Raises TypeError for a non-str.
std::string PathOf(py::handle source) {
  if (!PyUnicode_Check(source.ptr())) {
    qo::py::RaiseBuiltin(PyExc_TypeError, "source must be str, not " + qo::py::TypeName(source));
  }
  return docs::NormalisePath(qo::py::FsBytes(source));
}

// What the host's JSON reader refuses, as its settings stand when a load begins: nesting past the
// recursion limit its decoder counts against (from 3.13 on the interpreter's limit of C recursion,
// before it the recursion limit), integers past the digits int() takes.
docs::JsonWriteOptions HostJsonRules() {
  docs::JsonWriteOptions rules;
#if PY_VERSION_HEX >= 0x030D0000 && defined(Py_C_RECURSION_LIMIT)
  rules.max_depth = static_cast<std::size_t>(Py_C_RECURSION_LIMIT);
#else
  rules.max_depth = static_cast<std::size_t>(std::max(Py_GetRecursionLimit(), 1));
#endif
  if (PyObject* get = PySys_GetObject("get_int_max_str_digits")) {  // borrowed
    py::object digits = qo::py::Steal(PyObject_CallNoArgs(get));
    if (!digits) throw py::error_already_set();
    // own number: the interpreter's int digit limit
    rules.max_int_digits = digits.cast<std::size_t>();
  }
#if PY_VERSION_HEX >= 0x030D0000
  rules.trailing_comma_errors = true;
#endif
  return rules;
}

// The file work of one load, on a worker thread.
Extracted ReadOne(FileKind kind, const std::string& path, const docs::JsonWriteOptions& json) {
  docs::RequireRegularFile(path, "");
  return Extract(kind, path, json);
}


// The worker's error for one file, raised as the Python error the loader gives for it.
[[noreturn]] void RaiseReadError(std::exception_ptr error, FileKind kind, py::handle source, const std::string& path) {
  try {
    std::rethrow_exception(error);
  } catch (const docs::DocumentError& e) {
    RaiseDocumentError(e, kind, source, path);
  }
}

// What the worker that writes a long content into its string owns: the content's bytes or the
// file it is read from again, the string's buffer, and the completion that keeps the string alive.
struct TextFill {
  std::string bytes;
  std::shared_ptr<docs::TextFile> file;
  docs::TextShape shape;
  void* buffer = nullptr;
  qo::py::LoopCompletion keep;
};

// The content as a str. A long one is written into its string on a worker: the loop only makes the
// string (an allocation) and, for a long text file, nothing else holds the file's bytes meanwhile.
qo::py::Task<py::object> ContentText(Extracted& got) {
  if (!got.file && got.content.size() <= kInlineBytes) co_return Decode(got.content);
  PyObject* raw = PyUnicode_New(static_cast<Py_ssize_t>(got.shape.length), static_cast<Py_UCS4>(got.shape.max_char));
  if (raw == nullptr) throw py::error_already_set();
  py::object text = py::reinterpret_steal<py::object>(raw);
  auto fill = std::make_shared<TextFill>();
  fill->bytes = std::move(got.content);
  fill->file = std::move(got.file);
  fill->shape = got.shape;
  fill->buffer = PyUnicode_DATA(raw);
  // The worker may still be writing when a cancelled caller lets go of the string: the future that
  // the worker's end resolves holds it until then.
  py::object keep_future;
  fill->keep = qo::py::PrepareCompletion(&keep_future);
  keep_future.attr("add_done_callback")(py::cpp_function([text](py::handle) {}));
  auto job = [fill]() {
    struct Done {
      TextFill& fill;
      ~Done() {
        fill.bytes = std::string();
        fill.file.reset();
        qo::py::PostCompletion(fill.keep);
      }
    } done{*fill};
    if (fill->file) {
      fill->file->Decode(fill->shape, fill->buffer);
      return;
    }
    std::size_t at = 0;
    docs::Utf8Pieces pieces(/*newlines=*/false);
    bool whole = pieces.Decode(fill->bytes, fill->buffer, fill->shape.max_char, fill->shape.length, at);
    QO_CHECK(whole && at == fill->shape.length);
  };
  co_await qo::py::ToThread(job);
  co_return text;
}

// The error of a JSON file that is not JSON, as json.loads raises it, its text led by the file's
// path ("<path>: ...") as the other loaders' errors name the file. The text the error holds is made
// as a long content is, on a worker.
qo::py::Task<py::object> RaiseJsonError(Extracted& got, const std::string& path) {
  const docs::JsonWriteBack& failure = got.json_failure;
  py::str named = qo::py::FsName(path) + py::str(": ");
  switch (failure.failure) {
    case docs::JsonWriteBack::Failure::kDepth:
      qo::py::Raise(py::handle(PyExc_RecursionError),
                    named + py::str("maximum recursion depth exceeded while decoding a JSON " + failure.message +
                                    " from a unicode string"));
    case docs::JsonWriteBack::Failure::kIntDigits:
      qo::py::Raise(py::handle(PyExc_ValueError),
                    named + py::str("Exceeds the limit (" + std::to_string(HostJsonRules().max_int_digits) +
                                    " digits) for integer string conversion: value has " +
                                    std::to_string(failure.digits) +
                                    " digits; use sys.set_int_max_str_digits() to increase the limit"));
    default:
      break;
  }
  const std::string message = failure.message;
  const std::size_t pos = failure.pos, lineno = failure.lineno, colno = failure.colno;
  py::object doc = co_await ContentText(got);
  // JSONDecodeError(msg, doc, pos) counts the lines of `doc` up to `pos` on the loop; the worker has
  // counted them, so the error is made with its fields as its constructor sets them (its message
  // then names the file too).
  py::handle cls = qo::py::Imported(qo::py::ImportName::kJsonJSONDecodeError);
  py::str text = named + py::str(message + ": line " + std::to_string(lineno) + " column " + std::to_string(colno) +
                                 " (char " + std::to_string(pos) + ")");
  py::object error = cls.attr("__new__")(cls, text);
  error.attr("args") = py::make_tuple(text);
  error.attr("msg") = py::str(message);
  error.attr("doc") = doc;
  error.attr("pos") = py::int_(pos);
  error.attr("lineno") = py::int_(lineno);
  error.attr("colno") = py::int_(colno);
  qo::py::ThrowException(error);
}

// The LoadedDocument of a file the worker read, built on the loop (a long content on a worker).
qo::py::Task<py::object> Build(FileKind kind, py::object source, std::string path, Extracted got) {
  if (got.bad_utf8) RaiseDecodeError(got.content, *got.bad_utf8, path, got.excerpt_start);
  py::object content;
  if (got.json_failure.failure != docs::JsonWriteBack::Failure::kNone) {
    co_await RaiseJsonError(got, path);
  } else {
    std::optional<docs::DocumentError> failed;
    try {
      content = co_await ContentText(got);
    } catch (const docs::DocumentError& e) {
      failed = e;  // the file changed under its second reading, or that reading failed
    }
    if (failed) RaiseDocumentError(*failed, kind, source, path);
  }
  py::str path_text = FsText(path);
  py::object title;
  if (got.has_title || kind == FileKind::kHtml) {
    title = Decode(got.title);
  } else {
    title = FsText(std::string(docs::Stem(docs::FileName(path))));
  }
  py::dict metadata;
  metadata["path"] = path_text;
  metadata["loader"] = py::str(Info(kind).loader);
  if (kind == FileKind::kPdf) metadata["pages"] = py::int_(got.pages);
  co_return NewLoadedDocument(std::move(content), std::move(title), std::move(metadata));
}

}  // namespace

std::filesystem::path ResolvedPath(const std::string& path) {
  std::error_code ec;
  std::filesystem::path absolute = std::filesystem::absolute(path, ec);
  if (ec) return {};
  std::filesystem::path canonical = std::filesystem::weakly_canonical(absolute, ec);
  return ec ? std::filesystem::path() : canonical;
}

bool InsideRoot(const std::string& path, const std::filesystem::path& root) {
  std::filesystem::path resolved = ResolvedPath(path);
  if (resolved.empty()) return false;
  std::filesystem::path rel = resolved.lexically_relative(root);
  return !rel.empty() && *rel.begin() != "..";
}

void RaiseOutsideRoot(const Confinement& confinement) {
  qo::py::RaiseBuiltin(PyExc_ValueError, "Document path " + qo::py::Repr(confinement.text) +
                                             " is outside the document root " +
                                             qo::py::Repr(qo::py::FsName(confinement.root.string())));
}

qo::py::Task<py::object> LoadFile(FileKind kind, py::object source) {
  std::string path = PathOf(source);
  auto job = [kind, path, json = HostJsonRules()]() -> Extracted { return ReadOne(kind, path, json); };
  Extracted got;
  try {
    got = co_await qo::py::ToThreadCancellable(job);
  } catch (const docs::DocumentError& e) {
    RaiseDocumentError(e, kind, source, path);
  }
  py::object document = co_await Build(kind, std::move(source), std::move(path), std::move(got));
  co_return document;
}

qo::py::Task<std::vector<FileOutcome>> LoadFiles(std::vector<FileSpec> files) {
  std::vector<FileOutcome> out(files.size());
  // The paths up to the first source refused on the loop; that one's outcome is its error.
  struct Job {
    FileKind kind;
    std::string path;
    bool confined;
    std::string confined_path;  // the worker's own copies: it may outlive a cancelled caller
    std::filesystem::path root;
  };
  auto paths = std::make_shared<std::vector<Job>>();
  paths->reserve(files.size());
  for (std::size_t i = 0; i < files.size(); ++i) {
    try {
      const std::optional<Confinement>& confinement = files[i].confinement;
      paths->push_back({files[i].kind, PathOf(files[i].source), confinement.has_value(),
                        confinement ? confinement->path : std::string(),
                        confinement ? confinement->root : std::filesystem::path()});
    } catch (...) {
      qo::py::RethrowUnlessOrdinary();
      out[i].error = ::qo::py::CurrentError();
      break;
    }
  }
  if (paths->empty()) co_return out;
  struct Read {
    Extracted got;
    std::exception_ptr error;
    bool outside = false;  // refused by its root; not read
  };
  // One job checks and reads the files in order and stops after the first that fails: a failed
  // load ends the caller's resolution, so the files after it are not read. Resolving a path is a
  // file-system call too, so a root's check runs here rather than on the loop.
  auto job = [paths, json = HostJsonRules()]() -> std::vector<Read> {
    std::vector<Read> reads;
    reads.reserve(paths->size());
    for (const Job& file : *paths) {
      qo::py::ThrowIfAbandoned();
      Read& r = reads.emplace_back();
      if (file.confined && !InsideRoot(file.confined_path, file.root)) {
        r.outside = true;
        break;
      }
      try {
        r.got = ReadOne(file.kind, file.path, json);
      } catch (...) {
        r.error = ::qo::py::CurrentError();
      }
      if (r.error || r.got.bad_utf8) break;
    }
    return reads;
  };
  std::vector<Read> reads = co_await qo::py::ToThreadCancellable(job);
  // The documents are built on the loop (text decoding, JSON), with a pass between files.
  qo::py::LoopSlicer slicer;
  for (std::size_t i = 0; i < reads.size(); ++i) {
    const std::string& path = (*paths)[i].path;
    try {
      if (reads[i].outside) RaiseOutsideRoot(*files[i].confinement);
      if (reads[i].error) RaiseReadError(reads[i].error, files[i].kind, files[i].source, path);
      py::object source = files[i].source;
      std::string file_path = path;
      Extracted got = std::move(reads[i].got);
      py::object document = co_await Build(files[i].kind, std::move(source), std::move(file_path), std::move(got));
      out[i].document = std::move(document);
    } catch (...) {
      qo::py::RethrowUnlessOrdinary();
      out[i].error = ::qo::py::CurrentError();
      break;
    }
    reads[i].got = Extracted();  // the bytes go as soon as the text is made
    co_await slicer.Pass();
  }
  co_return out;
}

}  // namespace qo::mod::runtime::knowledge::loaders
