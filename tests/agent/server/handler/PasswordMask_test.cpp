// Masking the administrator passwords that /config shows, and keeping them when the masked form
// is sent back.
#include "agent/server/handler/PasswordMask.h"

#include <gtest/gtest.h>

#include "agent/server/config/ConfigurationException.h"
#include "agent/server/config/ConfigurationManager.h"
#include "json/Writer.h"

namespace zarvent::agent::server::handler {
namespace {

using config::ConfigurationException;
using config::ConfigurationManager;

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

std::string shown(const config::Configuration& c) {
  json::Value v = ConfigurationManager::toJson(c);
  PasswordMask::mask(v);
  return json::toCompact(v);
}

TEST(PasswordMaskTest, ShowsNoStoredPasswordAndMasksEveryNonEmptyOne) {
  std::string text = shown(*parse(kStored));
  for (const char* secret : {"c-secret", "a-secret", "o-secret", "s2-secret"})
    EXPECT_EQ(text.find(secret), std::string::npos) << secret;
  EXPECT_NE(text.find(R"({"login":"central","password":"********"})"), std::string::npos) << text;
  EXPECT_NE(text.find(R"({"login":"empty","password":""})"), std::string::npos) << text;
}

TEST(PasswordMaskTest, MaskedFormSentBackKeepsEveryStoredPassword) {
  auto stored = parse(kStored);
  auto received = parse(shown(*stored));
  PasswordMask::restore(*received, stored.get());
  EXPECT_EQ(ConfigurationManager::toText(*received), ConfigurationManager::toText(*stored));
}

TEST(PasswordMaskTest, NewPasswordsAreTakenAndMasksMatchOnlyTheSameServerAndCluster) {
  auto stored = parse(kStored);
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
  EXPECT_NO_THROW(PasswordMask::restore(*received, nullptr));  // no mask in it
}

}  // namespace
}  // namespace zarvent::agent::server::handler
