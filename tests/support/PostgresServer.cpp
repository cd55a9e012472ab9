#include "support/PostgresServer.h"

#include <libpq-fe.h>

#include <atomic>
#include <filesystem>
#include <memory>
#include <random>
#include <stdexcept>

#include <unistd.h>

#include "support/TempDir.h"

#ifndef ZARVENT_POSTGRES_STATE_DIR
#error "ZARVENT_POSTGRES_STATE_DIR must name the fixture's state directory"
#endif

namespace zarvent::testing {

const PostgresServer& PostgresServer::shared() {
  static const PostgresServer server = [] {
    std::filesystem::path dir(ZARVENT_POSTGRES_STATE_DIR);
    std::string port = readFile(dir / "port"), password = readFile(dir / "password");
    while (!port.empty() && port.back() == '\n') port.pop_back();
    while (!password.empty() && password.back() == '\n') password.pop_back();
    if (port.empty() || password.empty())
      throw std::runtime_error(
          "no PostgreSQL for the tests: run them through ctest (the postgres_start fixture), or "
          "tests/support/postgres_fixture.sh start " ZARVENT_POSTGRES_STATE_DIR);
    PostgresServer s;
    s.port = std::stoi(port);
    s.password = password;
    return s;
  }();
  return server;
}

std::string PostgresServer::url(const std::string& query) const {
  return "jdbc:postgresql://127.0.0.1:" + std::to_string(port) + "/postgres" + query;
}

std::vector<std::vector<std::optional<std::string>>> PostgresServer::query(
    const std::string& sql) const {
  const std::string portText = std::to_string(port);
  const char* keys[] = {"host", "port", "dbname", "user", "password", "client_encoding", nullptr};
  const char* values[] = {"127.0.0.1",      portText.c_str(), "postgres", "postgres",
                          password.c_str(), "UTF8",           nullptr};
  std::unique_ptr<PGconn, decltype(&PQfinish)> conn(PQconnectdbParams(keys, values, 0), PQfinish);
  if (PQstatus(conn.get()) != CONNECTION_OK)
    throw std::runtime_error(std::string("cannot connect: ") + PQerrorMessage(conn.get()));
  PQsetNoticeReceiver(
      conn.get(), [](void*, const PGresult*) {}, nullptr);
  std::unique_ptr<PGresult, decltype(&PQclear)> r(PQexec(conn.get(), sql.c_str()), PQclear);
  auto status = PQresultStatus(r.get());
  if (status != PGRES_TUPLES_OK && status != PGRES_COMMAND_OK)
    throw std::runtime_error(sql + ": " + PQresultErrorMessage(r.get()));
  std::vector<std::vector<std::optional<std::string>>> rows;
  for (int i = 0; i < PQntuples(r.get()); ++i) {
    auto& row = rows.emplace_back();
    for (int j = 0; j < PQnfields(r.get()); ++j)
      row.push_back(PQgetisnull(r.get(), i, j)
                        ? std::nullopt
                        : std::optional<std::string>(PQgetvalue(r.get(), i, j)));
  }
  return rows;
}

PgSchema::PgSchema() {
  std::random_device random;
  name_ = "t" + std::to_string(::getpid()) + "_" + std::to_string(random() % 1000000);
  PostgresServer::shared().query("create schema " + name_);
}

PgSchema::~PgSchema() {
  try {
    PostgresServer::shared().query("drop schema " + name_ + " cascade");
  } catch (const std::exception&) {
  }
}

std::string PgSchema::url(const std::string& more) const {
  return PostgresServer::shared().url("?currentSchema=" + name_ + more);
}

std::vector<std::vector<std::optional<std::string>>> PgSchema::exec(const std::string& sql) const {
  return PostgresServer::shared().query("set search_path = " + name_ + "; " + sql);
}

}  // namespace zarvent::testing
