// One administrator credential of a 1C cluster (login and password). A value type; absent texts
// (JSON null) are kept apart from empty ones because they hash and compare differently.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace zarvent::enterprise {

class OneCCredentials {
 public:
  OneCCredentials() : login_(std::string()), password_(std::string()) {}
  OneCCredentials(std::optional<std::string> login, std::optional<std::string> password)
      : login_(std::move(login)), password_(std::move(password)) {}

  const std::optional<std::string>& getLogin() const { return login_; }
  const std::optional<std::string>& getPassword() const { return password_; }
  void setLogin(std::optional<std::string> login) { login_ = std::move(login); }
  void setPassword(std::optional<std::string> password) { password_ = std::move(password); }

  // Equal when both logins and both passwords are equal; an absent text equals only another.
  bool operator==(const OneCCredentials& other) const = default;
  // 71 * (71 * 7 + hash(login)) + hash(password), wrapping; an absent text hashes as 0.
  int32_t hashCode() const;

 private:
  std::optional<std::string> login_;
  std::optional<std::string> password_;
};

}  // namespace zarvent::enterprise
