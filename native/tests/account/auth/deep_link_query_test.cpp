// Reading deep-link URLs: the parts the sign-in callback needs, form
// decoding of the query, and the form written to logs.

#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "account/auth/deep_link_query.h"
#include "account/auth/sign_in.h"

namespace kiru::auth {
namespace {

TEST(DeepLinkQuery, DecodesFormDataAndTakesTheFirstPairInUrlOrder) {
  struct Case {
    const char* url;
    std::vector<std::string_view> names;
    std::optional<std::string> expected;
  };
  const std::vector<std::string_view> token(kTokenNames.begin(), kTokenNames.end());
  const std::vector<std::string_view> code(kCodeNames.begin(), kCodeNames.end());
  const Case cases[] = {
      {"kiru://auth?token=a+b%20c%2Bd", token, "a b c+d"},
      {"kiru://auth?token=%41%e2%82%AC", token, "A\xE2\x82\xAC"},
      {"kiru://auth?token=%zz%4", token, "%zz%4"},          // not escapes: kept as written
      {"kiru://auth?token=ab%FFcd", token, "ab\xEF\xBF\xBD" "cd"},  // invalid UTF-8 replaced
      {"kiru://auth?token=%C3", token, "\xEF\xBF\xBD"},
      {"kiru://auth?token&code=x", token, ""},              // no "=": present, empty
      {"kiru://auth?token=&code=x", token, ""},             // empty value: present
      {"kiru://auth?auth_code=first&code=second", code, "first"},
      {"kiru://auth?code=first&auth_code=second", code, "first"},
      {"kiru://auth?session_token=s&token=t", token, "s"},  // URL order, not name order
      {"kiru://auth?&&=x&token=t", token, "t"},             // empty segments and keys
      {"kiru://auth?to%6Ben=t", token, "t"},               // the key is decoded too
      {"kiru://auth?token=a=b", token, "a=b"},              // split at the first "="
      {"kiru://auth?Token=t", token, std::nullopt},         // names are exact
      {"kiru://auth?other=1", token, std::nullopt},
      {"kiru://auth", token, std::nullopt},
      {"kiru://auth?token=t#code=c", code, std::nullopt},   // the fragment is not the query
      {"kiru://auth#token=t", token, std::nullopt},
      {"kiru://au th?token=t", token, std::nullopt},        // not a URL: no pairs
  };
  for (const Case& c : cases)
    EXPECT_EQ(deep_link_query_value(std::string_view(c.url), c.names), c.expected) << c.url;
}

TEST(DeepLinkQuery, ParsesSchemeHostAndQueryAndRefusesWhatIsNoUrl) {
  struct Case {
    const char* text;
    bool parses;
    std::string scheme;
    std::optional<std::string> host;
    std::optional<std::string> query;
  };
  const Case cases[] = {
      {"kiru://auth?code=1", true, "kiru", "auth", "code=1"},
      {"  KIRU://auth?code=1\n", true, "kiru", "auth", "code=1"},  // scheme lower-cased, blanks dropped
      {"kiru://Auth?code=1", true, "kiru", "Auth", "code=1"},      // the host is kept as written
      {"kiru://us\ter@auth:443/path?a#b", true, "kiru", "auth", "a"},
      {"kiru://auth?", true, "kiru", "auth", ""},
      {"kiru://", true, "kiru", "", std::nullopt},
      {"kiru:auth?token=t", true, "kiru", std::nullopt, "token=t"},
      {"kiru://[::1]:80?x", true, "kiru", "[::1]", "x"},
      {"kiru://au th?token=t", false, "", std::nullopt, std::nullopt},
      {"kiru://au|th", false, "", std::nullopt, std::nullopt},
      {"kiru://auth:99999", false, "", std::nullopt, std::nullopt},
      {"kiru://auth:8a", false, "", std::nullopt, std::nullopt},
      {"kiru://[zz]", false, "", std::nullopt, std::nullopt},
      {"1kiru://auth", false, "", std::nullopt, std::nullopt},
      {"auth?token=t", false, "", std::nullopt, std::nullopt},
      {"", false, "", std::nullopt, std::nullopt},
  };
  for (const Case& c : cases) {
    auto url = parse_deep_link(c.text);
    ASSERT_EQ(url.ok(), c.parses) << c.text;
    if (!url) {
      EXPECT_EQ(url.error(), kNotAUrl);
      continue;
    }
    EXPECT_EQ(url->scheme, c.scheme) << c.text;
    EXPECT_EQ(url->host, c.host) << c.text;
    EXPECT_EQ(url->query, c.query) << c.text;
  }
}

TEST(DeepLinkQuery, TheLoggedFormStopsBeforeTheQueryAndStaysOneLine) {
  EXPECT_EQ(loggable_url("kiru://auth?token=secret&code=x"), "kiru://auth");
  EXPECT_EQ(loggable_url("kiru://auth/path#token=secret?code=x"), "kiru://auth/path");
  EXPECT_EQ(loggable_url("kiru://auth"), "kiru://auth");
  EXPECT_EQ(loggable_url("kiru://au\nth\x7f?x"), "kiru://au\xEF\xBF\xBDth\xEF\xBF\xBD");
  EXPECT_EQ(loggable_url("kiru://\xFF"), "kiru://\xEF\xBF\xBD");
}

}  // namespace
}  // namespace kiru::auth
