#include "doctor/findings.h"

#include <fstream>
#include <regex>
#include <set>
#include <sstream>

#include <gtest/gtest.h>

#include "tests/support/places.h"

namespace zel::doctor {
namespace {

TEST(Codes, StableNamesOneEach) {
  std::set<std::string_view> names;
  for (const CodeInfo& info : allCodes()) {
    EXPECT_TRUE(names.insert(info.name).second) << info.name << " twice";
    EXPECT_EQ(&codeInfo(info.code), &info) << info.name;
    EXPECT_FALSE(info.name.empty());
    for (const char c : info.name) {
      EXPECT_TRUE((c >= 'a' && c <= 'z') || c == '-') << info.name;
    }
  }
}

std::string readDocument(const std::string& name) {
  std::ifstream file(zel::testing::documentsDirectory() + "/" + name);
  std::stringstream text;
  text << file.rdbuf();
  return text.str();
}

// Companion authors and users read the codes from the manual page and the
// protocol; each code the program can give stands in both.
TEST(Codes, EachIsDocumented) {
  const std::string page = readDocument("zel-hook-doctor.1");
  const std::string protocol = readDocument("protocol.md");
  ASSERT_FALSE(page.empty());
  ASSERT_FALSE(protocol.empty());
  const size_t list = page.find(".SH CODES");
  ASSERT_NE(list, std::string::npos);
  const std::string codes = page.substr(list);
  for (const CodeInfo& info : allCodes()) {
    std::string escaped;  // as roff writes it: "-" as "\-"
    for (const char c : info.name) {
      escaped += c == '-' ? std::string("\\-") : std::string(1, c);
    }
    // In the list of codes, with its level and the parts of the guide its
    // advice applies, by number: ".BR name \" (level; rule 4, rule 10)\"".
    std::string tag(levelName(info.level));
    const std::string cites(info.cites);
    const std::regex number(R"x((rule|section) ([0-9.]+) ")x");
    bool first = true;
    for (auto it = std::sregex_iterator(cites.begin(), cites.end(), number);
         it != std::sregex_iterator(); ++it) {
      tag += first ? "; " : ", ";
      first = false;
      tag += (*it)[1].str() + " " + (*it)[2].str();
    }
    const std::string line = ".BR " + escaped + " \" (" + tag + ")\"\n";
    EXPECT_NE(codes.find(line), std::string::npos) << line << " is not on the manual page";
    std::string quoted = "`";
    quoted += info.name;
    quoted += '`';
    EXPECT_NE(protocol.find(quoted), std::string::npos)
        << info.name << " is not in docs/protocol.md";
  }
}

// Each citation in the table names a rule by number and bold name, or a
// section by number and heading, as docs/protocol.md has them: a rule
// renumbered or renamed there fails here.
TEST(Codes, CitationsMatchTheGuide) {
  const std::string protocol = readDocument("protocol.md");
  ASSERT_FALSE(protocol.empty());
  const std::regex citation(R"x((rule|section) ([0-9.]+) "([^"]+)"(, |$))x");
  for (const CodeInfo& info : allCodes()) {
    SCOPED_TRACE(std::string(info.name));
    // Whatever tells the user to do something says which part it applies.
    if (info.level != Level::note || !info.advice.empty()) {
      EXPECT_FALSE(info.cites.empty());
    }
    const std::string cites(info.cites);
    size_t matched = 0;
    for (auto it = std::sregex_iterator(cites.begin(), cites.end(), citation);
         it != std::sregex_iterator(); ++it) {
      const std::smatch& part = *it;
      EXPECT_EQ(static_cast<size_t>(part.position()), matched) << cites;
      matched = static_cast<size_t>(part.position() + part.length());
      const std::string number = part[2];
      const std::string name = part[3];
      // A rule: "N. **Name.**" at the start of a line. A section:
      // "## N. Heading" or "### N.M Heading".
      const std::string wanted = part[1] == "rule" ? "\n" + number + ". **" + name + ".**"
                                 : number.find('.') == std::string::npos
                                     ? "\n## " + number + ". " + name + "\n"
                                     : "\n### " + number + " " + name + "\n";
      EXPECT_NE(protocol.find(wanted), std::string::npos)
          << part[1] << " " << number << " " << name;
    }
    EXPECT_EQ(matched, cites.size()) << "not a list of citations: " << cites;
  }
}

// The advice about requests follows the guide: keep each request until it
// is answered and the grace has passed (rule 10), then remove the response
// and after it the request (rule 13); withdraw one open for 600 s (rule 4).
// Never "remove each request once read", which hands a second request with
// the same id the first one's answer. A caller cannot pass advice of its
// own for these codes: such a call does not compile.
TEST(Codes, AdviceAboutRequestsFollowsTheGuide) {
  const struct {
    Code code;
    std::vector<std::string> rules;
  } cases[] = {
      {Code::requestNameTaken, {"rule 4 ", "rule 10 ", "rule 13 "}},
      {Code::requestNamesTaken, {"rule 4 ", "rule 10 ", "rule 13 "}},
      {Code::requestStale, {"rule 4 "}},
      {Code::idFromToolInput, {"rule 12 ", "rule 13 "}},
      {Code::quotaFull, {"rule 4 ", "rule 13 "}},
  };
  for (const auto& c : cases) {
    Report report;
    ASSERT_TRUE(adviceIsFixed(c.code)) << codeInfo(c.code).name;
    const Finding& finding = add(report, c.code, "m");
    const std::string advice = adviceText(finding);
    SCOPED_TRACE(std::string(codeInfo(c.code).name) + ": " + advice);
    EXPECT_EQ(advice.find("once it has read it"), std::string::npos);
    EXPECT_EQ(advice.find("once its request is answered"), std::string::npos);
    for (const std::string& rule : c.rules) {
      EXPECT_NE(advice.find(rule), std::string::npos) << rule;
    }
  }
  // Response first, then the request, where the order is said.
  for (const Code code : {Code::requestNameTaken, Code::idFromToolInput, Code::responseKept}) {
    const std::string_view advice = codeInfo(code).advice;
    const size_t removal = advice.find("remove");
    ASSERT_NE(removal, std::string_view::npos) << advice;
    EXPECT_LT(advice.find("response", removal), advice.find("request", removal)) << advice;
  }
}

TEST(ExitStatus, ZeroOnlyWhenTheHookWouldRelayAndNoErrorStands) {
  const struct {
    std::optional<bool> relays;
    std::optional<Code> finding;
    int status;
  } cases[] = {
      {std::nullopt, std::nullopt, 0},    {true, std::nullopt, 0},
      {true, Code::responseKept, 0},  // a warning
      {true, Code::spoolUsable, 0},   // a note
      {false, std::nullopt, 1},           {false, Code::spoolUsable, 1},
      {std::nullopt, Code::quotaFull, 1},  // an error
      {true, Code::quotaFull, 1},
  };
  for (const auto& c : cases) {
    Report report;
    report.relays = c.relays;
    if (c.finding) {
      add(report, *c.finding, "m");
    }
    EXPECT_EQ(exitStatus(report), c.status)
        << (c.relays ? (*c.relays ? "relays" : "does not relay") : "no verb") << ", "
        << (c.finding ? codeInfo(*c.finding).name : "no finding");
    EXPECT_EQ(hasError(report), c.finding && codeInfo(*c.finding).level == Level::error);
  }
}

}  // namespace
}  // namespace zel::doctor
