// The /execquery requests both drivers' tests make of a real agent: a whole GET whose body is
// wanted, and a GET sent on a raw socket by a client that means to go away mid-query.
#pragma once

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>

#include "support/AgentProcess.h"

namespace zarvent::agent::server::handler {

// Options that run the agent in Kathmandu (+05:45, and +05:30 before 1986), away from any
// database's zone.
inline zarvent::testing::AgentOptions inKathmandu() {
  zarvent::testing::AgentOptions options;
  options.environment["TZ"] = "Asia/Kathmandu";
  return options;
}

// The body of GET /execquery with `params`, expected to come as 200 and JSON; `status`, when
// given, receives the reply's status.
inline std::string execQueryBody(const zarvent::testing::AgentProcess& agent,
                                 const httplib::Params& params, int* status = nullptr) {
  auto client = agent.client();
  client.set_read_timeout(60, 0);
  auto reply = client.Get("/execquery", params, httplib::Headers{});
  if (!reply) return "<no reply: " + httplib::to_string(reply.error()) + ">";
  if (status) *status = reply->status;
  EXPECT_EQ(reply->status, 200);
  EXPECT_EQ(reply->get_header_value("Content-Type"), "application/json");
  return reply->body;
}

// Sends GET /execquery with `params` on a socket of its own and leaves it open in `fd`, for the
// caller to close while the query runs. Call under ASSERT_NO_FATAL_FAILURE.
inline void sendExecQueryRaw(const zarvent::testing::AgentProcess& agent,
                             const httplib::Params& params, int& fd) {
  const std::string request = "GET /execquery?" + httplib::detail::params_to_query_str(params) +
                              " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
  fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(static_cast<uint16_t>(agent.port()));
  ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ASSERT_EQ(::send(fd, request.data(), request.size(), 0), static_cast<ssize_t>(request.size()));
}

}  // namespace zarvent::agent::server::handler
