// Masking the administrator passwords that /config shows, and keeping them when the masked form
// is sent back.
#include "agent/server/handler/PasswordMask.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "agent/server/config/ConfigurationException.h"
#include "agent/server/config/ConfigurationManager.h"
#include "json/Reader.h"
#include "json/Writer.h"

namespace zarvent::agent::server::handler {
namespace {

using config::ConfigurationException;
using config::ConfigurationManager;

// The login "admin" stands in three lists with three different passwords, and both servers have a
// cluster called "main". A match by login alone, or by cluster and login without the server, would
// therefore return a wrong secret that the tests can tell apart. "central" belongs to the server
// itself rather than to a cluster, and "empty" has a password with nothing to mask.
constexpr const char* kStored = R"({"1c servers":[
  {"address":"srv1","port":1540,"administrators":[{"login":"central","password":"c-secret"}],
   "clusters":[{"name":"main","administrators":[{"login":"admin","password":"a-secret"},
                                                {"login":"empty","password":""}]},
               {"name":"other","administrators":[{"login":"admin","password":"o-secret"}]}]},
  {"address":"srv2","port":1540,"clusters":[{"name":"main",
     "administrators":[{"login":"admin","password":"s2-secret"}]}]}]})";

std::shared_ptr<config::Configuration> parse(const std::string& text) {
  return ConfigurationManager::parseConfiguration(text, json::ReadMode::STRICT);
}

// The mask is put on the JSON tree made from the configuration, so the configuration keeps its
// real passwords and can still serve as the stored side of a later restore.
std::string shown(const config::Configuration& c) {
  json::Value v = ConfigurationManager::toJson(c);
  PasswordMask::mask(v);
  return json::toCompact(v);
}

TEST(PasswordMaskTest, ShowsNoStoredPasswordAndMasksEveryNonEmptyOne) {
  std::string text = shown(*parse(kStored));
  for (const char* secret : {"c-secret", "a-secret", "o-secret", "s2-secret"})
    EXPECT_EQ(text.find(secret), std::string::npos) << secret;
  // The search needs the compact form: no spaces, and "login" written before "password". An empty
  // password stays empty, which lets a reader of the configuration see that none is set.
  EXPECT_NE(text.find(R"({"login":"central","password":"********"})"), std::string::npos) << text;
  EXPECT_NE(text.find(R"({"login":"empty","password":""})"), std::string::npos) << text;
}

TEST(PasswordMaskTest, MaskedFormSentBackKeepsEveryStoredPassword) {
  auto stored = parse(kStored);
  auto received = parse(shown(*stored));
  // Passwords are filled into the received object itself; the stored one is only the source.
  // Comparing the full texts afterwards also catches a lost entry or a changed empty password.
  PasswordMask::restore(*received, stored.get());
  EXPECT_EQ(ConfigurationManager::toText(*received), ConfigurationManager::toText(*stored));
}

TEST(PasswordMaskTest, NewPasswordsAreTakenAndMasksMatchOnlyTheSameServerAndCluster) {
  auto stored = parse(kStored);
  // Only srv2 is sent, so it stands first in the received list but second in the stored one. Its
  // "admin" must get "s2-secret", not the "a-secret" of the same login in srv1's "main".
  auto received = parse(R"({"1c servers":[{"address":"srv2","port":1540,"clusters":[
      {"name":"main","administrators":[{"login":"admin","password":"********"},
                                       {"login":"new","password":"fresh"}]}]}]})");
  PasswordMask::restore(*received, stored.get());
  const auto& admins = (*received->getOneCServers())[0]->getClusters()->at(0)->getAdministrators();
  std::map<std::string, std::string> byLogin;
  for (const auto& a : admins) byLogin[a.getLogin().value_or("?")] = a.getPassword().value_or("?");
  EXPECT_EQ(byLogin["admin"], "s2-secret");
  EXPECT_EQ(byLogin["new"], "fresh");
}

TEST(PasswordMaskTest, MaskWithoutAStoredPasswordIsRefused) {
  auto stored = parse(kStored);
  // Each text breaks one part of the match: a login the cluster does not have, a server that is
  // not stored, and "admin" sent in the server's own list, where only "central" is stored. The
  // last shows that a cluster's password is not lent to its server.
  for (const char* text : {
           R"({"1c servers":[{"address":"srv1","port":1540,"clusters":[{"name":"main",
               "administrators":[{"login":"nobody","password":"********"}]}]}]})",
           R"({"1c servers":[{"address":"srv3","port":1540,"clusters":[{"name":"main",
               "administrators":[{"login":"admin","password":"********"}]}]}]})",
           R"({"1c servers":[{"address":"srv1","port":1540,
               "administrators":[{"login":"admin","password":"********"}]}]})"}) {
    auto received = parse(text);
    EXPECT_THROW(PasswordMask::restore(*received, stored.get()), ConfigurationException) << text;
  }
  auto received = parse(kStored);
  // With no stored configuration at all, restoring still succeeds as long as no password is
  // masked.
  EXPECT_NO_THROW(PasswordMask::restore(*received, nullptr));  // no mask in it
}

// Entries of one list are matched by their place, so one login twice keeps both passwords; a
// reordered list still matches a login that is there once, and a mask that fits no stored entry
// is refused with the entry named.
TEST(PasswordMaskTest, MaskedEntriesMatchTheirOriginalByPlaceThenByTheOnlyLogin) {
  auto stored = parse(R"({"1c servers":[{"address":"srv","port":1540,"clusters":[{"name":"main",
      "administrators":[{"login":"admin","password":"first"},{"login":"admin","password":"second"},
                        {"login":"ops","password":"ops-secret"}]}]}]})");
  // This overload takes the parsed JSON document and returns the finished configuration, so
  // matching can use the places of the entries as they were sent.
  auto restored = [&](const std::string& text) {
    return PasswordMask::restore(json::parseDocument(text, json::ReadMode::STRICT), stored.get());
  };
  // Both "admin" entries come back masked alike, so only their places tell "first" from "second".
  auto roundTrip = restored(shown(*stored));
  EXPECT_EQ(ConfigurationManager::toText(*roundTrip), ConfigurationManager::toText(*stored));

  // Keyed by login, so of two entries with one login only the later would remain; use it for lists
  // whose logins differ.
  auto passwords = [](const config::Configuration& c) {
    std::map<std::string, std::string> out;
    for (const auto& a : (*c.getOneCServers())[0]->getClusters()->at(0)->getAdministrators())
      out[a.getLogin().value_or("?")] = a.getPassword().value_or("?");
    return out;
  };
  auto withAdmins = [](const std::string& admins) {
    return R"({"1c servers":[{"address":"srv","port":1540,"clusters":[{"name":"main",)"
           R"("administrators":)" +
           admins + "}]}]}";
  };
  // Moved and left out: "ops" is there once, so it is found wherever it now stands.
  auto moved = restored(withAdmins(R"([{"login":"new","password":"fresh"},
                                       {"login":"ops","password":"********"}])"));
  // The entry with empty login and password is not in the sent text: a parsed list can hold more
  // entries than were written. That is why the place of "ops" is counted below and not fixed as 2.
  EXPECT_EQ(passwords(*moved), (std::map<std::string, std::string>{
                                   {"", ""}, {"new", "fresh"}, {"ops", "ops-secret"}}));

  // An "admin" mask at the place that holds "ops": which of the two it stands for is unknown.
  const std::string list = shown(*stored);
  // Counts the "login" keys up to and including the one of "ops"; taking one off gives its
  // zero-based place. For admin, admin, ops that is 3 - 1 = 2, and an extra entry before them
  // makes it 3. The count runs over the whole text, so it is the place in the list only while no
  // other list with logins comes earlier.
  size_t ops = 0;
  for (size_t at = list.find("\"login\":"); at < list.find("\"ops\"");
       at = list.find("\"login\":", at + 1))
    ++ops;
  --ops;
  std::string admins = "[";
  // Unmasked fillers u0, u1 and so on take the earlier places, which puts the masked "admin"
  // exactly where "ops" is stored. Place then gives no match, and the login fits two entries.
  for (size_t i = 0; i < ops; ++i)
    admins += R"({"login":"u)" + std::to_string(i) + R"(","password":"p"},)";
  admins += R"({"login":"admin","password":"********"}])";
  // Caught by hand because the message matters too: it must name the entry by the same zero-based
  // place and its login.
  try {
    restored(withAdmins(admins));
    ADD_FAILURE() << "a mask matching two stored passwords was taken";
  } catch (const MaskedPasswordError& e) {
    EXPECT_NE(std::string(e.what()).find("administrator " + std::to_string(ops) + " (\"admin\")"),
              std::string::npos)
        << e.what();
  }
}

}  // namespace
}  // namespace zarvent::agent::server::handler
