#include "sql/postgres/PostgresDriver.h"

#include <libpq-fe.h>
#include <poll.h>

#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstring>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include "base/Ascii.h"
#include "sql/SqlException.h"
#include "sql/TimestampText.h"
#include "sql/postgres/PostgresUrl.h"

namespace zarvent::sql::postgres {

namespace {

// A path that cannot exist (its parent is not a directory): libpq then finds no password file,
// client certificate, key or root certificate of the agent's own user.
constexpr const char* kNoFile = "/dev/null/zarvent-none";

// Session settings the value parsing below relies on, whatever the server's defaults are.
constexpr const char* kSessionSettings =
    "SET DateStyle = ISO; SET IntervalStyle = postgres; SET extra_float_digits = 1; "
    "SET bytea_output = hex";

constexpr std::chrono::milliseconds kWaitStep{1000};

// Type oids of the built-in types that get a value kind of their own.
enum Oid : unsigned {
  kBool = 16,
  kBytea = 17,
  kInt8 = 20,
  kInt2 = 21,
  kInt4 = 23,
  kOid = 26,
  kFloat4 = 700,
  kFloat8 = 701,
  kDate = 1082,
  kTime = 1083,
  kTimestamp = 1114,
  kTimestampTz = 1184,
  kNumeric = 1700,
};

struct ResultDeleter {
  void operator()(PGresult* r) const { PQclear(r); }
};
using Result = std::unique_ptr<PGresult, ResultDeleter>;

std::string trimmed(const char* text) {
  std::string s = text ? text : "";
  while (!s.empty() && (s.back() == '\n' || s.back() == ' ')) s.pop_back();
  return s;
}

// "ERROR: <message>" with the server's detail and hint, as users know them from psql.
std::string resultError(const PGresult* r) {
  const char* severity = PQresultErrorField(r, PG_DIAG_SEVERITY);
  const char* primary = PQresultErrorField(r, PG_DIAG_MESSAGE_PRIMARY);
  if (primary == nullptr) return trimmed(PQresultErrorMessage(r));
  std::string text = std::string(severity ? severity : "ERROR") + ": " + primary;
  if (const char* detail = PQresultErrorField(r, PG_DIAG_MESSAGE_DETAIL))
    text += std::string("\n  Detail: ") + detail;
  if (const char* hint = PQresultErrorField(r, PG_DIAG_MESSAGE_HINT))
    text += std::string("\n  Hint: ") + hint;
  if (const char* position = PQresultErrorField(r, PG_DIAG_STATEMENT_POSITION))
    text += std::string("\n  Position: ") + position;
  return text;
}

void dropNotice(void*, const PGresult*) {}

class PostgresConnection : public SqlConnection {
 public:
  explicit PostgresConnection(PGconn* conn) : conn_(conn) {}
  ~PostgresConnection() override {
    // A statement still running (the reply failed half-way) is stopped, not left to finish.
    if (busy_) cancel();
    PQfinish(conn_);
  }

  void execute(const std::string& text, ResultSink& sink) override {
    run(text.c_str(), &sink, sink);
  }

  // Runs the session settings; results are not shown.
  void configure(const ResultSink& watch) { run(kSessionSettings, nullptr, watch); }

 private:
  void cancel() {
    if (PGcancel* c = PQgetCancel(conn_)) {
      char error[256];
      PQcancel(c, error, sizeof error);
      PQfreeCancel(c);
    }
  }

  // Waits until a whole result is there; cancels and throws once the client left.
  void waitForResult(const ResultSink& watch) {
    while (PQisBusy(conn_)) {
      if (watch.abandoned()) {
        cancel();
        throw SqlException("The client went away; the statement was cancelled");
      }
      pollfd fd{PQsocket(conn_), POLLIN, 0};
      if (fd.fd < 0) throw SqlException(trimmed(PQerrorMessage(conn_)));
      int ready = ::poll(&fd, 1, static_cast<int>(kWaitStep.count()));
      if (ready < 0 && errno != EINTR) throw SqlException("poll failed on the database socket");
      if (ready > 0 && !PQconsumeInput(conn_)) throw SqlException(trimmed(PQerrorMessage(conn_)));
    }
  }

  void run(const char* text, ResultSink* sink, const ResultSink& watch) {
    if (!PQsendQuery(conn_, text)) throw SqlException(trimmed(PQerrorMessage(conn_)));
    busy_ = true;
    if (sink) PQsetSingleRowMode(conn_);
    bool inSet = false;
    std::optional<std::string> failure;
    for (;;) {
      waitForResult(watch);
      Result r(PQgetResult(conn_));
      if (!r) break;
      if (failure) continue;  // the rest after an error; the server sends none as a rule
      switch (PQresultStatus(r.get())) {
        case PGRES_SINGLE_TUPLE:
          if (!inSet) begin(r.get(), *sink);
          inSet = true;
          row(r.get(), *sink);
          break;
        case PGRES_TUPLES_OK:
          if (!sink) break;
          if (!inSet) begin(r.get(), *sink);
          // Outside single-row mode (never here) the rows come with the closing result.
          for (int i = 0; i < PQntuples(r.get()); ++i) row(r.get(), *sink, i);
          sink->endResultSet();
          inSet = false;
          break;
        case PGRES_COMMAND_OK:
          if (sink) sink->updateCount(affected(r.get()));
          break;
        case PGRES_EMPTY_QUERY:
        case PGRES_NONFATAL_ERROR:
          break;
        case PGRES_COPY_IN:
        case PGRES_COPY_OUT:
        case PGRES_COPY_BOTH:
          // Ending the copy is not worth it: the connection is closed after the failure.
          busy_ = true;
          throw SqlException("COPY to or from the client is not supported");
        default:
          failure = resultError(r.get());
          break;
      }
    }
    busy_ = false;
    if (failure) throw SqlException(*failure);
  }

  static int64_t affected(const PGresult* r) {
    const char* text = PQcmdTuples(const_cast<PGresult*>(r));
    int64_t n = 0;
    if (text && *text) std::from_chars(text, text + std::strlen(text), n);
    return n;
  }

  void begin(const PGresult* r, ResultSink& sink) {
    const int n = PQnfields(r);
    std::vector<std::optional<std::string>> names(n);
    types_.assign(n, 0);
    for (int i = 0; i < n; ++i) {
      if (const char* name = PQfname(r, i)) names[i] = name;
      types_[i] = PQftype(r, i);
    }
    values_.assign(n, SqlValue());
    scratch_.resize(n);
    sink.beginResultSet(names);
  }

  void row(const PGresult* r, ResultSink& sink, int tuple = 0) {
    const size_t n = values_.size();
    for (size_t i = 0; i < n; ++i) {
      const int c = static_cast<int>(i);
      values_[i] =
          PQgetisnull(r, tuple, c)
              ? SqlValue::null()
              : convert(types_[i],
                        std::string_view(PQgetvalue(r, tuple, c), PQgetlength(r, tuple, c)),
                        scratch_[i], c);
    }
    sink.row(values_.data(), n);
  }

  SqlValue convert(unsigned type, std::string_view t, std::string& scratch, int column) {
    switch (type) {
      case kBool:
        return SqlValue::of(t == "t");
      case kInt2:
      case kInt4:
      case kInt8:
      case kOid: {
        int64_t v = 0;
        auto res = std::from_chars(t.data(), t.data() + t.size(), v);
        if (res.ec != std::errc() || res.ptr != t.data() + t.size()) break;
        return SqlValue::ofInt(v);
      }
      case kFloat4:
      case kFloat8: {
        double d = 0;
        auto res = std::from_chars(t.data(), t.data() + t.size(), d);
        if (res.ec != std::errc() || res.ptr != t.data() + t.size()) break;
        return SqlValue::ofDouble(d, type == kFloat4);
      }
      case kNumeric:
        if (t == "NaN" || t == "Infinity" || t == "-Infinity")
          return SqlValue::ofText(SqlValue::Kind::Text, t);
        return SqlValue::ofText(SqlValue::Kind::Decimal, t);
      case kBytea: {
        if (t.size() < 2 || t[0] != '\\' || t[1] != 'x' || t.size() % 2 != 0) break;
        scratch.resize((t.size() - 2) / 2);
        for (size_t i = 0; i < scratch.size(); ++i) {
          int hi = base::hexDigitValue(t[2 + 2 * i]), lo = base::hexDigitValue(t[3 + 2 * i]);
          if (hi < 0 || lo < 0)
            throw SqlException("bad bytea text in column " + std::to_string(column + 1));
          scratch[i] = static_cast<char>(hi * 16 + lo);
        }
        return SqlValue::ofText(SqlValue::Kind::Bytes, scratch);
      }
      case kTimestamp:
      case kTimestampTz:
        if (auto clock = parseWallClock(t)) return SqlValue::ofInstant(toEpochMillis(*clock));
        return SqlValue::ofText(SqlValue::Kind::DateTime, t);  // "infinity", "-infinity"
      case kDate:
        return SqlValue::ofText(SqlValue::Kind::DateTime, t);
      case kTime:
        return SqlValue::ofText(SqlValue::Kind::DateTime, trimTimeFraction(t));
      default:
        break;
    }
    return SqlValue::ofText(SqlValue::Kind::Text, t);
  }

  PGconn* conn_;
  bool busy_ = false;
  std::vector<unsigned> types_;
  std::vector<SqlValue> values_;
  std::vector<std::string> scratch_;
};

}  // namespace

bool PostgresDriver::acceptsURL(const std::string& url) const {
  return url.rfind("jdbc:postgresql:", 0) == 0;
}

std::unique_ptr<SqlConnection> PostgresDriver::connect(const std::string& url,
                                                       const std::string& user,
                                                       const std::string& password,
                                                       const ResultSink& sink) {
  PostgresUrl parsed = PostgresUrl::parse(url);
  std::vector<std::pair<std::string, std::string>> k = parsed.keywords();
  std::string login = !user.empty() ? user : parsed.user.value_or("");
  std::string secret = !password.empty() ? password : parsed.password.value_or("");
  if (!login.empty()) k.emplace_back("user", login);
  // Always given, so that libpq never looks for one of its own.
  k.emplace_back("password", secret);
  k.emplace_back("client_encoding", "UTF8");
  k.emplace_back("gssencmode", "disable");
  k.emplace_back("passfile", kNoFile);
  k.emplace_back("sslcert", kNoFile);
  k.emplace_back("sslkey", kNoFile);
  k.emplace_back("sslrootcert", kNoFile);
  k.emplace_back("sslcrl", kNoFile);
  k.emplace_back("sslcrldir", kNoFile);
  std::vector<const char*> keys, values;
  for (const auto& [key, value] : k) {
    keys.push_back(key.c_str());
    values.push_back(value.c_str());
  }
  keys.push_back(nullptr);
  values.push_back(nullptr);
  PGconn* conn = PQconnectdbParams(keys.data(), values.data(), 0);
  if (conn == nullptr) throw SqlException("out of memory opening a PostgreSQL connection");
  if (PQstatus(conn) != CONNECTION_OK) {
    std::string message = trimmed(PQerrorMessage(conn));
    PQfinish(conn);
    throw SqlException(message.empty() ? "the PostgreSQL connection failed" : message);
  }
  PQsetNoticeReceiver(conn, dropNotice, nullptr);
  auto connection = std::make_unique<PostgresConnection>(conn);
  connection->configure(sink);
  return connection;
}

}  // namespace zarvent::sql::postgres
