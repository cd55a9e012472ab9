// SQL Server connection strings: the accepted forms with what they give db-lib, braces, names
// in any case, and the refused forms with their messages.
#include "sql/mssql/MssqlUrl.h"

#include <gtest/gtest.h>

#include "sql/SqlException.h"

namespace zarvent::sql::mssql {
namespace {

TEST(MssqlUrl, GoodForms) {
  // An empty {} in the optional columns expects the value to be absent, which differs from an
  // empty string.
  struct Case {
    const char* url;
    std::string server;
    std::optional<std::string> database, user, password, application;
    int loginTimeout;
    bool encrypt;
  } cases[] = {
      {"jdbc:sqlserver://db.example", "db.example:1433", {}, {}, {}, {}, 10, false},
      {"jdbc:sqlserver://", "localhost:1433", {}, {}, {}, {}, 10, false},
      {"jdbc:sqlserver://h:1500;databaseName=sales;user=bob;password=pw",
       "h:1500",
       "sales",
       "bob",
       "pw",
       {},
       10,
       false},
      {"jdbc:sqlserver://h\\SQLEXPRESS", "h\\SQLEXPRESS", {}, {}, {}, {}, 10, false},
      {"jdbc:sqlserver://h\\SQLEXPRESS:1600", "h:1600", {}, {}, {}, {}, 10, false},
      {"jdbc:sqlserver://;serverName=x;instanceName=i", "x\\i", {}, {}, {}, {}, 10, false},
      {"jdbc:sqlserver://;SERVERNAME=x;PortNumber=99;Database=d;UserName=u;PASSWORD={a;b}}c}"
       ";ApplicationName={my app};LOGINTIMEOUT=3;Encrypt=TRUE;unknown=1",
       "x:99", "d", "u", "a;b}c", "my app", 3, true},
      {"jdbc:sqlserver://h;port=7;loginTimeout=0;encrypt=false;integratedSecurity=false;",
       "h:7",
       {},
       {},
       {},
       {},
       10,
       false},
      {"jdbc:sqlserver://h; user = spaced ;password={ kept }",
       "h:1433",
       {},
       "spaced",
       " kept ",
       {},
       10,
       false},
  };
  for (const Case& c : cases) {
    MssqlUrl u = MssqlUrl::parse(c.url);
    // server() joins host, instance and port. A bare host gets ":1433", "h\SQLEXPRESS" without a
    // port stays as it is, and with port 1600 the instance is dropped, giving "h:1600".
    EXPECT_EQ(u.server(), c.server) << c.url;
    EXPECT_EQ(u.database, c.database) << c.url;
    EXPECT_EQ(u.user, c.user) << c.url;
    // Braces protect separators and spaces: {a;b}}c} gives "a;b}c", the doubled brace standing for
    // one, and { kept } keeps its spaces while the unbraced user " spaced " is trimmed.
    EXPECT_EQ(u.password, c.password) << c.url;
    EXPECT_EQ(u.applicationName, c.application) << c.url;
    // A loginTimeout of 0 gives 10, the same as leaving it out, while 3 stays 3.
    EXPECT_EQ(u.loginTimeoutSeconds, c.loginTimeout) << c.url;
    EXPECT_EQ(u.encrypt, c.encrypt) << c.url;
  }
}

TEST(MssqlUrl, BadFormsAreRefusedClearly) {
  struct Case {
    const char* url;
    // A fragment that must occur somewhere in the message, so a case may give just the part that
    // matters. Some messages carry the property name in lower case, as "portnumber must be" does
    // for portNumber.
    const char* message;
  } cases[] = {
      {"jdbc:sqlserver:h", "must begin with \"jdbc:sqlserver://\""},
      {"jdbc:SQLServer://h", "must begin with"},
      {"jdbc:sqlserver://h:0", "the port must be a whole number from 1 to 65535"},
      {"jdbc:sqlserver://h:x", "the port must be"},
      {"jdbc:sqlserver://h;portNumber=70000", "portnumber must be"},
      {"jdbc:sqlserver://h;password={open", "unclosed \"{\" in the value of password"},
      {"jdbc:sqlserver://h;password={a}b", "junk after \"}\""},
      {"jdbc:sqlserver://h;flag", "a property without \"=\""},
      {"jdbc:sqlserver://h;=x", "a property without a name"},
      {"jdbc:sqlserver://a/b", "bad server name \"a/b\""},
      {"jdbc:sqlserver://h\\", "empty instance name"},
      {"jdbc:sqlserver://h;loginTimeout=-1", "logintimeout must be"},
      {"jdbc:sqlserver://h;IntegratedSecurity=TRUE", "integratedSecurity=true is not supported"},
  };
  for (const Case& c : cases) {
    try {
      MssqlUrl::parse(c.url);
      // Reached only when parse() did not throw. ADD_FAILURE does not leave the test, so the
      // remaining cases still run.
      ADD_FAILURE() << "accepted " << c.url;
    } catch (const SqlException& e) {
      // On a mismatch the whole message is printed, as the fragment alone would not show what was
      // refused.
      EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
    }
  }
}

}  // namespace
}  // namespace zarvent::sql::mssql
