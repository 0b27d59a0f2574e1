/*
 * Pins how the HTML parser copes with loose markup and how title, main content and page text are
 * drawn from the resulting tree. Most checks go through a one-line wrapper around
 * ExtractMainContent and compare exact strings, in which a line break usually marks the border
 * between two text nodes.
 */
#include "lib/web/html.hpp"

#include <gtest/gtest.h>

namespace qo::web {
namespace {

MainContent X(const std::string& html) { return ExtractMainContent(html); }

TEST(HtmlTest, NoImpliedElements) {
  HtmlDocument doc = ParseHtml("<p>a<b>b</b>");
  // The four nodes are p, its text, b and its text; no html, head or body is made up. A parent of
  // -1 marks a node at the top level.
  ASSERT_EQ(doc.nodes.size(), 4u);
  EXPECT_EQ(doc.nodes[0].name, "p");
  EXPECT_EQ(doc.nodes[0].parent, -1);
  // A fragment without body: the whole document is the main content, title included.
  auto r = X("<head><title>T</title></head><p>one</p><p>two</p>");
  EXPECT_EQ(r.title, "T");
  EXPECT_EQ(r.text, "T\none\ntwo");
}

TEST(HtmlTest, CandidateOrder) {
  // The choice goes by kind and not by position: article, then main, then role=main, then a
  // matching class, then body, and last the whole document.
  EXPECT_EQ(X("<body><main>m<article>a</article></main></body>").text, "a");
  EXPECT_EQ(X("<body><main>m</main><div role=main>r</div></body>").text, "m");
  EXPECT_EQ(X("<div class='content'>c</div><div role='main'>r</div>").text, "r");
  // The role value must match in exact case, so nothing is chosen here and all text is returned.
  // Class values match as substrings in any case, which is why domain counts through its main.
  EXPECT_EQ(X("<div role='Main'>r</div><div class='x'>y</div>").text, "r\ny");
  EXPECT_EQ(X("<body>b<div role='Main' class='MainBox'>r</div></body>").text, "r");
  EXPECT_EQ(X("<body>b<div class='x domain'>d</div></body>").text, "d");
  EXPECT_EQ(X("<BODY>b<DIV CLASS='page-CONTENT'>d</DIV></BODY>").text, "d");
  EXPECT_EQ(X("<body>b<div class=''>d</div><div>e</div></body>").text, "b\nd\ne");
  EXPECT_EQ(X("<aside><article>in aside</article></aside>").text, "in aside");
  // An empty article is still the choice; there is no fallback to the main element after it.
  EXPECT_EQ(X("<article></article><main>m</main>").text, "");
}

TEST(HtmlTest, RemovalInsideChosenOnly) {
  auto r = X("<body><header><nav>n</nav>h</header><article><header><nav>x</nav>y</header>"
             "<p>keep</p><footer>f</footer><aside>a</aside><script>s()</script><style>p{}</style>"
             "</article><footer>outside</footer></body>");
  EXPECT_EQ(r.text, "keep");
  // This works on the whole document and removes less: script, nav and footer go, but the aside
  // text stays.
  EXPECT_EQ(ExtractPageText("<html><head><title>T</title><script>x</script></head><body><nav>n</nav>"
                            "<p>p</p><aside>a</aside><footer>f</footer></body></html>"),
            "T\np\na");
}

TEST(HtmlTest, Title) {
  EXPECT_EQ(X("<title>\n  Spaced  title \n</title>").title, "\n  Spaced  title \n");
  // A title is read through a chain of single children. Text beside an element breaks the chain
  // and gives an empty title, while span and b around one text do not.
  EXPECT_EQ(X("<title>a <b>b</b></title>").title, "");
  EXPECT_EQ(X("<title><span><b>deep</b></span></title>").title, "deep");
  EXPECT_EQ(X("<title></title>").title, "");
  EXPECT_EQ(X("<p>x</p>").title, "");
  EXPECT_EQ(X("<body><title>first</title><title>second</title></body>").title, "first");
  EXPECT_EQ(X("<title>Fish &amp; Chips</title>").title, "Fish & Chips");
}

TEST(HtmlTest, TextNodes) {
  EXPECT_EQ(X("<body><p>Read <a href='x'>this link</a> now.</p></body>").text, "Read\nthis link\nnow.");
  // Nodes that are blank after trimming leave no line, and U+00A0 and U+3000 are trimmed like
  // ordinary spaces.
  EXPECT_EQ(X("<body><p>  \n  </p><p>\xC2\xA0 nbsp \xE3\x80\x80</p></body>").text, "nbsp");
  EXPECT_EQ(X("<body><pre>line1\n\nline2</pre></body>").text, "line1\n\nline2");
  // The comment splits the text into two nodes, but the stray doctype does not, so b and c stay
  // together.
  EXPECT_EQ(X("<body>a<!-- hidden -->b<!DOCTYPE x>c</body>").text, "a\nbc");
  EXPECT_EQ(X("").text, "");
  EXPECT_EQ(X("").title, "");
  EXPECT_EQ(X("  just text  ").text, "just text");
  EXPECT_EQ(X("{\"json\": \"body\"}").text, "{\"json\": \"body\"}");
}

TEST(HtmlTest, CharacterReferences) {
  EXPECT_EQ(DecodeCharacterReferences("&lt;&gt;&amp;&quot;&#39;&#x41;&#65;&nbsp;&copy"),
            "<>&\"'AA\xC2\xA0\xC2\xA9");
  // Number 80 hex maps to the euro sign. Zero, a surrogate and 1114112, one past the last code
  // point 10FFFF, each become U+FFFD, and an unknown name stays as written.
  EXPECT_EQ(DecodeCharacterReferences("&#x80;&#0;&#xD800;&#1114112;&bogus;&"), "\xE2\x82\xAC\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD&bogus;&");
  // The longest known name at the start is decoded, so notit yields the sign for not followed by
  // the remaining letters.
  EXPECT_EQ(DecodeCharacterReferences("&notit; &amp"), "\xC2\xACit; &");
}

TEST(HtmlTest, MalformedMarkup) {
  EXPECT_EQ(X("<body><p>one<p>two<div>three</body>").text, "one\ntwo\nthree");
  EXPECT_EQ(X("<ul><li>a<li>b</ul>").text, "a\nb");
  EXPECT_EQ(X("<body><script>if (a < b) { x = '</p>'; }</script>t</body>").text, "t");
  EXPECT_EQ(X("<body>unclosed <b>bold").text, "unclosed\nbold");
  // A less-than sign before a space is plain text, and an end tag that matches nothing vanishes
  // without splitting the text.
  EXPECT_EQ(X("<body>a < b and c</x> d</body>").text, "a < b and c d");
  EXPECT_EQ(X("<body><div class=\"content\" role=main>x</div><svg><path d='x'/></svg></body>").text, "x");
  EXPECT_EQ(X("<body><p a='1' b=\"2\" c=3 d>t</p><br/><img src=x>u</body>").text, "t\nu");
  EXPECT_EQ(X("<body><p>x</p").text, "x");
  EXPECT_EQ(X("<<<>>>&&&").text, "<<<>>>&&&");
  std::string deep;
  // At this depth, code that recursed once per level could exhaust the stack.
  for (int i = 0; i < 100000; ++i) deep += "<div>";
  deep += "bottom";
  EXPECT_EQ(X(deep).text, "bottom");
}

}  // namespace
}  // namespace qo::web
