// PostgreSQL connection strings: the accepted forms and the libpq keywords they give, and the
// refused ones with their messages.
#include "sql/postgres/PostgresUrl.h"

#include <gtest/gtest.h>

#include <map>

#include "sql/SqlException.h"

namespace zarvent::sql::postgres {
namespace {

// A map makes the comparison independent of the order in which keywords() lists its entries.
std::map<std::string, std::string> keywordsOf(const std::string& url) {
  auto k = PostgresUrl::parse(url).keywords();
  return {k.begin(), k.end()};
}

TEST(PostgresUrl, GoodFormsGiveLibpqKeywords) {
  using K = std::map<std::string, std::string>;
  // expected is the complete set of keywords. One too many fails the case as surely as one
  // missing, which is how "unknown=1" is shown to be dropped.
  struct Case {
    const char* url;
    K expected;
  } cases[] = {
      {"jdbc:postgresql://db.example:6543/sales",
       {{"host", "db.example"}, {"port", "6543"}, {"dbname", "sales"}, {"connect_timeout", "10"}}},
      {"jdbc:postgresql://a,b:5433/x",
       {{"host", "a,b"}, {"port", "5432,5433"}, {"dbname", "x"}, {"connect_timeout", "10"}}},
      {"jdbc:postgresql://[::1]:5999/",
       {{"host", "::1"}, {"port", "5999"}, {"connect_timeout", "10"}}},
      {"jdbc:postgresql://h", {{"host", "h"}, {"port", "5432"}, {"connect_timeout", "10"}}},
      {"jdbc:postgresql:mydb",
       {{"host", "localhost"}, {"port", "5432"}, {"dbname", "mydb"}, {"connect_timeout", "10"}}},
      {"jdbc:postgresql:/", {{"host", "localhost"}, {"port", "5432"}, {"connect_timeout", "10"}}},
      {"jdbc:postgresql://h/%D0%B1%D0%B0%D0%B7%D0%B0?ssl=true&connectTimeout=3&ApplicationName="
       "my%20app&currentSchema=a%20b&targetServerType=secondary&unknown=1",
       {{"host", "h"},
        {"port", "5432"},
        {"dbname", "база"},
        {"sslmode", "require"},
        {"connect_timeout", "3"},
        {"application_name", "my app"},
        {"options", "-c search_path=a\\ b"},
        {"target_session_attrs", "standby"}}},
      {"jdbc:postgresql://h/d?loginTimeout=0&sslmode=disable&options=-c%20work_mem=4MB&"
       "currentSchema=s",
       {{"host", "h"},
        {"port", "5432"},
        {"dbname", "d"},
        {"sslmode", "disable"},
        {"connect_timeout", "10"},
        {"options", "-c work_mem=4MB -c search_path=s"}}},
  };
  for (const Case& c : cases) EXPECT_EQ(keywordsOf(c.url), c.expected) << c.url;

  // User and password are checked as members of the parsed URL; none of the keyword cases above
  // has them.
  PostgresUrl u = PostgresUrl::parse("jdbc:postgresql://h/d?user=bob&password=p%26ss");
  EXPECT_EQ(u.user, "bob");
  // Percent decoding must come after the split at "&". Decoded first, "p%26ss" would break into
  // the password "p" and a stray property "ss".
  EXPECT_EQ(u.password, "p&ss");
}

// The host case with %2F is a socket directory written the way libpq URIs allow, and it is refused
// as a host name. Certificate and key file properties are refused by name, whereas an unknown
// property is merely ignored.
TEST(PostgresUrl, BadFormsAreRefusedClearly) {
  struct Case {
    const char* url;
    // A fragment to look for in the message; "bad port" alone is enough once another case has
    // checked the quoted value.
    const char* message;
  } cases[] = {
      {"jdbc:postgres://h/d", "must begin with \"jdbc:postgresql:\""},
      {"jdbc:postgresql://", "no host"},
      {"jdbc:postgresql://h:99999/d", "bad port \"99999\""},
      {"jdbc:postgresql://h:x/d", "bad port"},
      {"jdbc:postgresql://[::1/d", "unclosed"},
      {"jdbc:postgresql://%2Fvar%2Frun%2Fpostgresql/d", "bad host name"},
      {"jdbc:postgresql://h/d?sslrootcert=/etc/ssl/root.crt", "\"sslrootcert\" is refused"},
      {"jdbc:postgresql://h/d?sslkey=k", "\"sslkey\" is refused"},
      {"jdbc:postgresql://h/d?sslmode=sometimes", "sslmode \"sometimes\""},
      {"jdbc:postgresql://h/d?connectTimeout=soon", "connectTimeout must be"},
      {"jdbc:postgresql://h/d?targetServerType=fastest", "targetServerType \"fastest\""},
      {"jdbc:postgresql://h/%zz", "percent"},
      {"jdbc:postgresql:", "no database"},
  };
  for (const Case& c : cases) {
    try {
      PostgresUrl::parse(c.url);
      // Names the accepted URL and lets the loop go on, so one run reports each wrongly accepted
      // form.
      ADD_FAILURE() << "accepted " << c.url;
    } catch (const SqlException& e) {
      EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
    }
  }
}

}  // namespace
}  // namespace zarvent::sql::postgres
