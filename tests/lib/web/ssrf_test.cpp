/*
 * Checks the guard that decides whether a URL may be fetched, the pin entries made from an
 * accepted URL, and the address parsers underneath. Tables of spellings run through a helper that
 * turns a refusal into its message, so a test can tell which rule refused. Resolver and allow list
 * are state held outside the fixture, so teardown clears them to keep one test from affecting the
 * next.
 */
#include "lib/web/ssrf.hpp"

#include <gtest/gtest.h>

#include <string>

namespace qo::web {
namespace {

// An empty result means the URL was accepted. Only InvalidUrl is caught, so an exception of
// another type escapes and fails the test.
std::string Refusal(const std::string& url) {
  try {
    ValidateUrl(url);
  } catch (const InvalidUrl& e) {
    return e.what();
  }
  return "";
}

class GuardTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Names resolve through a fixed table so that no test reaches a real resolver.
    SetGuardTestResolver([](const std::string& host) -> std::optional<std::vector<IpAddress>> {
      if (host == "public.test") return std::vector<IpAddress>{*ParseIpLiteral("93.184.216.34")};
      if (host == "mixed.test") {
        // The public address comes first, so the guard has to judge the whole list and not just
        // its first entry.
        return std::vector<IpAddress>{*ParseIpLiteral("93.184.216.34"), *ParseIpLiteral("10.1.2.3")};
      }
      if (host == "v6.test") return std::vector<IpAddress>{*ParseIpLiteral("fd00::1")};
      return std::nullopt;
    });
  }
  void TearDown() override { ClearGuardTestSeam(); }
};

TEST_F(GuardTest, LoopbackAndInternalSpellingsAreRefused) {
  struct Case {
    const char* url;
    const char* message;
  };
  const Case cases[] = {
      {"http://127.0.0.1/", "Blocked private/reserved IP: 127.0.0.1"},
      {"http://2130706433/", "Blocked private/reserved IP: 127.0.0.1"},       // decimal
      {"http://0x7f000001/", "Blocked private/reserved IP: 127.0.0.1"},       // hex
      {"http://017700000001/", "Blocked private/reserved IP: 127.0.0.1"},     // octal
      {"http://0177.0.0.01/", "Blocked private/reserved IP: 127.0.0.1"},      // octal parts
      {"http://127.1/", "Blocked private/reserved IP: 127.0.0.1"},            // short form
      {"http://127.0.1/", "Blocked private/reserved IP: 127.0.0.1"},          // three parts
      {"http://0x7f.0.0.1/", "Blocked private/reserved IP: 127.0.0.1"},
      {"http://0/", "Blocked private/reserved IP: 0.0.0.0"},
      {"http://127.0.0.1./", "Blocked private/reserved IP: 127.0.0.1"},       // trailing dot
      {"http://10.0.0.1../x", "Blocked private/reserved IP: 10.0.0.1"},
      {"http://[::1]/", "Blocked private/reserved IP: ::1"},
      {"http://[::1]:8080/", "Blocked private/reserved IP: ::1"},
      {"http://[::]/", "Blocked private/reserved IP: ::"},
      {"http://[::ffff:10.0.0.1]/", "Blocked private/reserved IP: 10.0.0.1"},  // IPv4-mapped
      {"http://[::ffff:7f00:1]/", "Blocked private/reserved IP: 127.0.0.1"},
      {"http://[2002:c0a8:101::1]/", "Blocked private/reserved IP: 192.168.1.1"},  // 6to4
      {"http://[64:ff9b::7f00:1]/", "Blocked private/reserved IP: 64:ff9b::7f00:1"},  // NAT64
      {"http://[64:ff9b::10.0.0.1]/", "Blocked private/reserved IP: 64:ff9b::a00:1"},
      {"http://[64:ff9b:1::a00:1]/", "Blocked private/reserved IP: 64:ff9b:1::a00:1"},
      {"http://[::127.0.0.1]/", "Blocked private/reserved IP: ::7f00:1"},      // IPv4-compatible
      {"http://[fe80::1%25eth0]/", "Blocked private/reserved IP: fe80::1%25eth0"},
      {"http://[fd12::1]/", "Blocked private/reserved IP: fd12::1"},
      {"http://[2001::1]/", "Blocked private/reserved IP: 2001::1"},           // Teredo
      {"http://user:pw@127.0.0.1/", "Blocked private/reserved IP: 127.0.0.1"},
      {"http://public.test@127.0.0.1/", "Blocked private/reserved IP: 127.0.0.1"},
      {"http://a@b@10.0.0.1:80/", "Blocked private/reserved IP: 10.0.0.1"},
      {"http://%31%32%37.0.0.1/", "Blocked private/reserved IP: 127.0.0.1"},  // percent-encoded
      {"http://%6c%6fcalhost/", "Blocked host: localhost"},
      {"http://LOCALHOST../", "Blocked host: localhost"},
      {"http://metadata.google.internal/", "Blocked host: metadata.google.internal"},
      {"http://169.254.169.254/latest", "Blocked host: 169.254.169.254"},
      {"http://169.254.1.1/", "Blocked private/reserved IP: 169.254.1.1"},
      {"http://100.64.0.1/", "Blocked private/reserved IP: 100.64.0.1"},
      {"http://[::ffff:100.64.0.1]/", "Blocked private/reserved IP: 100.64.0.1"},
      {"http://224.0.0.1/", "Blocked private/reserved IP: 224.0.0.1"},
      {"http://240.0.0.1/", "Blocked private/reserved IP: 240.0.0.1"},
      {"http://255.255.255.255/", "Blocked private/reserved IP: 255.255.255.255"},
      {"http://192.0.0.8/", "Blocked private/reserved IP: 192.0.0.8"},
      {"http://mixed.test/", "Blocked private/reserved IP: 10.1.2.3"},
      {"http://v6.test/", "Blocked private/reserved IP: fd00::1"},
      {"http://nowhere.test/", "Could not resolve host: nowhere.test"},
      {"FTP://public.test/", "Blocked scheme: ftp"},
      {"file:///etc/passwd", "Blocked scheme: file"},
      {"data:text/plain,hi", "Blocked scheme: data"},
      {"http:///path", "No hostname in URL"},
      {"http://:80/", "No hostname in URL"},
      {"http:public.test", "No hostname in URL"},
      {"public.test:80", "No hostname in URL"},
      {"http://.../", "No hostname in URL"},
  };
  for (const auto& c : cases) EXPECT_EQ(Refusal(c.url), c.message) << c.url;
}

TEST_F(GuardTest, AmbiguousSpellingsAreRefusedAsInvalid) {
  // These hosts hold a backslash, a space, a control character, an encoded separator, a broken
  // escape or wrong brackets, on which URL parsers can disagree about where the host ends. Only
  // the refusal is checked here, not its wording.
  for (const char* url : {"http://127.0.0.1\\@public.test/", "http://public.test /", "http://pub\tlic.test/",
                          "http://%00public.test/", "http://%2f127.0.0.1/", "http://%zz/", "http://[::1/",
                          "http://[public.test]/", "http://[127.0.0.1]/"}) {
    EXPECT_NE(Refusal(url), "") << url;
  }
  EXPECT_THROW(ValidateUrl("http://[::1/"), InvalidUrl);
}

TEST_F(GuardTest, PublicAddressesPassAndAreNamedForPinning) {
  for (const char* url : {"http://8.8.8.8/", "http://1.1/", "http://0127.0.0.1/", "http://100.128.0.1/",
                          "https://public.test:8443/a?b#c", "gopher://public.test/", "http://[2606:4700::1111]/",
                          "http://192.0.0.9/", "http://[2001:4:112::1]/"}) {
    EXPECT_EQ(Refusal(url), "") << url;
  }
  // Host comes back in lower case without its trailing dot. The pins name both spellings, so
  // either one leads to the address that was checked.
  GuardedUrl g = ValidateUrl("http://Public.Test./x");
  EXPECT_EQ(g.host, "public.test");
  ASSERT_EQ(g.addresses.size(), 1u);
  EXPECT_EQ(PinEntries(g, 80), (std::vector<std::string>{"public.test:80:93.184.216.34", "public.test.:80:93.184.216.34"}));
  EXPECT_EQ(ToText(ValidateUrl("http://1.1/").addresses[0]), "1.0.0.1");
  // The leading zero makes the first part octal: 1 * 64 + 2 * 8 + 7 is 87, a public address. Read
  // as decimal 127 it would be loopback.
  EXPECT_EQ(ToText(ValidateUrl("http://0127.0.0.1/").addresses[0]), "87.0.0.1");
  // A literal address needs no name lookup, so there is nothing to pin.
  EXPECT_TRUE(PinEntries(ValidateUrl("http://8.8.8.8/"), 80).empty());
}

TEST_F(GuardTest, AllowListLetsTestsReachLoopback) {
  EXPECT_NE(Refusal("http://127.0.0.1:8000/"), "");
  SetGuardTestAllowList({*ParseIpLiteral("127.0.0.1")});
  EXPECT_EQ(Refusal("http://127.0.0.1:8000/"), "");
  EXPECT_NE(Refusal("http://127.0.0.2/"), "");
  EXPECT_EQ(Refusal("http://localhost/"), "Blocked host: localhost");
  // Clearing drops the allow list at once, so the same URL is refused again.
  ClearGuardTestSeam();
  EXPECT_NE(Refusal("http://127.0.0.1:8000/"), "");
}

TEST(IpTest, CanonicalText) {
  // The double colon replaces the longest run of zero groups and, on a tie, the first one. In the
  // next case the second run is longer and wins, and a single zero group is never shortened.
  EXPECT_EQ(ToText(*ParseIpLiteral("2001:0db8:0000:0000:0001:0000:0000:0001")), "2001:db8::1:0:0:1");
  EXPECT_EQ(ToText(*ParseIpLiteral("1:0:0:2:0:0:0:3")), "1:0:0:2::3");
  EXPECT_EQ(ToText(*ParseIpLiteral("1:0:2:3:4:5:6:7")), "1:0:2:3:4:5:6:7");
  // Hex digits are lower-cased, but the zone after the percent sign keeps its case.
  EXPECT_EQ(ToText(*ParseIpLiteral("FE80::A%Eth0")), "fe80::a%Eth0");
  EXPECT_FALSE(ParseIpLiteral("1::2::3"));
  // This parser is strict and refuses a leading zero, which the classic parser would read as
  // octal.
  EXPECT_FALSE(ParseIpLiteral("01.2.3.4"));
  EXPECT_FALSE(ParseIpLiteral("1.2.3.256"));
  EXPECT_FALSE(ParseClassicIpv4("1.2.3.4.5"));
  EXPECT_FALSE(ParseClassicIpv4("256.1"));
  EXPECT_FALSE(ParseClassicIpv4("1..2"));
  // The leading zero announces octal, and 8 is not an octal digit.
  EXPECT_FALSE(ParseClassicIpv4("08"));
  // The parser itself takes no trailing dot; hosts such as 127.0.0.1. pass the guard's own
  // trimming first.
  EXPECT_FALSE(ParseClassicIpv4("1.2.3.4."));
  // With three parts the last fills two bytes, and 65535 is 255 * 256 + 255.
  EXPECT_EQ(ToText(*ParseClassicIpv4("1.2.65535")), "1.2.255.255");
}

}  // namespace
}  // namespace qo::web
