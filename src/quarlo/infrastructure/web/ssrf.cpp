// quarlo.infrastructure.web.ssrf: the guard every outbound URL passes before anything is fetched.
#include "lib/web/ssrf.hpp"

#include "bridge/gil.hpp"
#include "bridge/bridge.hpp"
#include "bridge/lazy_names.hpp"
#include "bridge/names.hpp"

namespace qo::modules {
}  // namespace qo::modules

namespace qo::mod::infrastructure::web::ssrf {
namespace py = pybind11;
namespace web = ::qo::mod::infrastructure::web;
namespace {

// Goes through str(), so an ipaddress object and plain text take the same path. Text that does not
// parse raises ValueError, which _reject_if_internal and both testing hooks pass on to their
// callers.
qo::web::IpAddress AddressArg(py::handle ip) {
  // An ipaddress.IPv4Address / IPv6Address, or its text.
  std::string text = qo::py::Utf8(py::str(ip), "ip");
  auto parsed = qo::web::ParseIpLiteral(text);
  if (!parsed) qo::py::RaiseBuiltin(PyExc_ValueError, "'" + text + "' does not appear to be an IPv4 or IPv6 address");
  return *parsed;
}

// The module's _EXTRA_BLOCKED_V4: the shared address space (RFC 6598), as a list of ipaddress networks.
py::object ExtraBlockedV4(py::module_&) {
  py::list out;
  out.append(qo::py::Imported(qo::py::ImportName::kIpaddressIpNetwork)("100.64.0.0/10"));
  return out;
}

}  // namespace
}  // namespace qo::mod::infrastructure::web::ssrf

namespace qo::modules {

void BindWebSsrf(py::module_& m) {
  using namespace ::qo::mod::infrastructure::web::ssrf;
  m.doc() = "The SSRF guard: refuses URLs that lead to blocked schemes, hosts or internal addresses.";
  m.attr("BLOCKED_SCHEMES") = py::set(py::make_tuple("ftp", "file", "data"));
  m.attr("BLOCKED_HOSTS") = py::set(py::make_tuple("localhost", "metadata.google.internal", "169.254.169.254"));
  // Made on its first lookup: the ipaddress module loads then, not with the guard.
  qo::py::BindHostNamesOnFirstLookup(m, {{"_EXTRA_BLOCKED_V4", nullptr, nullptr, &ExtraBlockedV4}});

  m.def(
      "validate_url",
      [](py::object url) {
        // The URL is copied into a C++ string while the GIL is still held, because no Python
        // object may be touched once it is released.
        std::string text = qo::py::Utf8(url, "url");
        {
          // The inner block ends the release before `url` is returned: handing back a Python
          // object changes its reference count, which needs the GIL.
          qo::py::ReleasedGil release;  // the name lookup blocks
          qo::web::ValidateUrl(text);
        }
        return url;
      },
      py::arg("url"),
      "Returns `url` unchanged when it may be fetched; raises ValueError when its scheme is ftp, file or data,\n"
      "it has no host, its host is blocked, or its host is or resolves to an internal address. A host name\n"
      "that does not resolve is refused as well.");
  // Takes an address, not a host name, so there is no name to look up and the GIL stays held.
  m.def(
      "_reject_if_internal", [](py::handle ip) { qo::web::RejectIfInternal(AddressArg(ip)); }, py::arg("ip"),
      "Raises ValueError \"Blocked private/reserved IP: <address>\" when the address is internal.");
  m.def(
      "_allow_addresses_for_testing",
      [](py::iterable addresses) {
        std::vector<qo::web::IpAddress> allow;
        // Every address is parsed before the list is installed, so one bad entry raises and leaves
        // the earlier list in force.
        for (py::handle a : addresses) allow.push_back(AddressArg(a));
        qo::web::SetGuardTestAllowList(std::move(allow));
      },
      py::arg("addresses"),
      "Test seam: lets the given addresses (loopback test servers) pass the internal-address test.\n"
      "Process-wide; off until called; undone by _clear_testing_seam().");
  m.def(
      "_resolve_names_for_testing",
      [](py::dict table) {
        // The table is copied into plain C++ values because validate_url runs the guard without
        // the GIL, where a resolver reading a Python dict would not be allowed.
        std::map<std::string, std::vector<qo::web::IpAddress>> names;
        for (auto [name, addresses] : table) {
          // Indexing creates the entry even when its address list is empty, so such a name is
          // still found by the resolver, with no addresses.
          auto& list = names[qo::py::Utf8(name, "name")];
          for (py::handle a : addresses) list.push_back(AddressArg(a));
        }
        qo::web::SetGuardTestResolver([names](const std::string& host) -> std::optional<std::vector<qo::web::IpAddress>> {
          auto it = names.find(host);
          if (it == names.end()) return std::nullopt;
          return it->second;
        });
      },
      py::arg("table"),
      "Test seam: host names resolve through `table` (name -> list of addresses) instead of the system.");
  m.def("_clear_testing_seam", &qo::web::ClearGuardTestSeam, "Turns the test seam off.");
}

}  // namespace qo::modules
