#include "sql/mssql/MssqlDriver.h"

// clang-format off
#include <sybfront.h>
#include <sybdb.h>
// clang-format on

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "base/Ascii.h"
#include "sql/SqlException.h"
#include "sql/TimestampText.h"
#include "sql/mssql/MssqlUrl.h"

namespace zarvent::sql::mssql {

namespace {

using Clock = std::chrono::steady_clock;

// db-lib types not named in its public header.
constexpr int kUniqueIdentifier = 36;
constexpr int kTextTypes[] = {
    SYBCHAR,           SYBVARCHAR,         SYBTEXT,         SYBNTEXT, SYBNVARCHAR, 175 /* char */,
    167 /* varchar */, 231 /* nvarchar */, 239 /* nchar */, 241 /* xml */};
constexpr int kBinaryTypes[] = {SYBBINARY, SYBVARBINARY, SYBIMAGE, 173 /* binary */,
                                165 /* varbinary */};

// What one request's handlers see and leave behind.
struct RequestContext {
  const ResultSink* sink = nullptr;
  bool loggingIn = true;
  Clock::time_point loginDeadline;
  bool timedOut = false;
  bool abandoned = false;
  bool closing = false;      // the connection is being closed: no more waiting
  std::string serverError;   // the first server message of an error's severity
  std::string libraryError;  // db-lib's first own error, with the system's text
};

// The context of the thread that is inside dbopen (there is no DBPROCESS to carry it yet).
thread_local RequestContext* current = nullptr;

RequestContext* contextOf(DBPROCESS* dbproc) {
  if (dbproc != nullptr)
    if (BYTE* data = dbgetuserdata(dbproc)) return reinterpret_cast<RequestContext*>(data);
  return current;
}

int onError(DBPROCESS* dbproc, int /*severity*/, int dberr, int oserr, char* dberrstr,
            char* oserrstr) {
  RequestContext* c = contextOf(dbproc);
  if (dberr == SYBETIME) {
    // FreeTDS reads the answers to a time-out thus: INT_CONTINUE waits one more period,
    // INT_TIMEOUT sends ATTENTION (cancels the batch) and waits for the server to confirm, and
    // INT_CANCEL drops the connection.
    if (c == nullptr || c->closing) return INT_CANCEL;
    if (c->loggingIn) {
      if (Clock::now() < c->loginDeadline) return INT_CONTINUE;
      c->timedOut = true;
      return INT_CANCEL;
    }
    if (c->sink != nullptr && c->sink->abandoned()) {
      // Once the cancel is sent, a server that does not confirm it is given up.
      if (c->abandoned) return INT_CANCEL;
      c->abandoned = true;
      return INT_TIMEOUT;
    }
    return INT_CONTINUE;
  }
  if (c != nullptr && c->libraryError.empty() && dberrstr != nullptr) {
    c->libraryError = dberrstr;
    if (oserr != 0 && oserrstr != nullptr && *oserrstr != '\0')
      c->libraryError += std::string(" (") + oserrstr + ")";
  }
  return INT_CANCEL;
}

int onMessage(DBPROCESS* dbproc, DBINT /*msgno*/, int /*msgstate*/, int severity, char* msgtext,
              char* /*srvname*/, char* /*procname*/, int /*line*/) {
  RequestContext* c = contextOf(dbproc);
  if (c != nullptr && severity > 10 && c->serverError.empty() && msgtext != nullptr)
    c->serverError = msgtext;
  return 0;
}

// db-lib's process-wide set-up, once, before the first dbopen. Both time-outs stay at 1 s: the
// handler above turns each into "keep waiting" or "give up" for its own request.
void initialise() {
  static std::once_flag once;
  std::call_once(once, [] {
    if (dbinit() == FAIL) throw SqlException("FreeTDS db-lib could not be initialised");
    dberrhandle(onError);
    dbmsghandle(onMessage);
    dbsetlogintime(1);
    dbsettime(1);
    // Date, time, datetime2 and datetimeoffset then arrive as types of their own.
    dbsetversion(DBVERSION_100);
  });
}

struct LoginDeleter {
  void operator()(LOGINREC* l) const { dbloginfree(l); }
};

bool oneOf(int type, const int* begin, const int* end) {
  return std::find(begin, end, type) != end;
}

// Civil date of a day count since 1970-01-01.
void civilFromDays(int64_t z, int64_t& y, int& m, int& d) {
  z += 719468;
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const int64_t doe = z - era * 146097;
  const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const int64_t mp = (5 * doy + 2) / 153;
  d = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  m = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  y = yoe + era * 400 + (m <= 2);
}

// Days from 1970-01-01 to 1900-01-01.
constexpr int64_t kEpoch1900 = -25567;

int64_t localMillis(int64_t daysSince1900, int64_t msOfDay) {
  WallClock c;
  civilFromDays(daysSince1900 + kEpoch1900, c.year, c.month, c.day);
  c.hour = static_cast<int>(msOfDay / 3600000);
  c.minute = static_cast<int>(msOfDay / 60000 % 60);
  c.second = static_cast<int>(msOfDay / 1000 % 60);
  c.millis = static_cast<int>(msOfDay % 1000);
  return toEpochMillis(c);
}

std::string dateText(int64_t daysSince1900) {
  int64_t y;
  int m, d;
  civilFromDays(daysSince1900 + kEpoch1900, y, m, d);
  char text[32];
  std::snprintf(text, sizeof text, "%04lld-%02d-%02d", static_cast<long long>(y), m, d);
  return text;
}

// "HH:MM:SS" and the milliseconds without trailing zeros, from 100 ns units since midnight.
std::string timeText(uint64_t units) {
  const uint64_t ms = units / 10000;
  char text[32];
  int n =
      std::snprintf(text, sizeof text, "%02u:%02u:%02u", static_cast<unsigned>(ms / 3600000),
                    static_cast<unsigned>(ms / 60000 % 60), static_cast<unsigned>(ms / 1000 % 60));
  if (unsigned frac = static_cast<unsigned>(ms % 1000)) {
    n += std::snprintf(text + n, sizeof text - n, ".%03u", frac);
    while (text[n - 1] == '0') text[--n] = '\0';
  }
  return text;
}

// The plain digits of a count of ten-thousandths.
std::string moneyText(int64_t units) {
  const bool negative = units < 0;
  unsigned long long magnitude = negative ? 0ULL - static_cast<unsigned long long>(units)
                                          : static_cast<unsigned long long>(units);
  char text[40];
  std::snprintf(text, sizeof text, "%s%llu.%04llu", negative ? "-" : "", magnitude / 10000,
                magnitude % 10000);
  return text;
}

class MssqlConnection : public SqlConnection {
 public:
  MssqlConnection(DBPROCESS* dbproc, std::unique_ptr<RequestContext> context)
      : dbproc_(dbproc), context_(std::move(context)) {}
  ~MssqlConnection() override {
    current = context_.get();
    // A batch still running (the reply failed half-way) is stopped, not left to finish; a
    // server that does not confirm it within one time-out period is dropped.
    context_->closing = true;
    if (busy_ && !context_->abandoned) dbcancel(dbproc_);
    dbclose(dbproc_);
    current = nullptr;
  }

  void execute(const std::string& text, ResultSink& sink) override {
    current = context_.get();
    context_->sink = &sink;
    busy_ = true;
    if (dbcmd(dbproc_, text.c_str()) == FAIL || dbsqlexec(dbproc_) == FAIL) fail();
    for (RETCODE rc; (rc = dbresults(dbproc_)) != NO_MORE_RESULTS;) {
      if (rc == FAIL) fail();
      check();
      if (DBCMDROW(dbproc_) == SUCCEED) {
        readResultSet(sink);
      } else if (DBCOUNT(dbproc_) >= 0) {
        sink.updateCount(DBCOUNT(dbproc_));
      }
    }
    check();
    busy_ = false;
  }

 private:
  [[noreturn]] void fail() {
    check();
    throw SqlException("The SQL Server batch failed");
  }

  // Throws once a handler saw an error of this request.
  void check() {
    if (context_->abandoned)
      throw SqlException("The client went away; the statement was cancelled");
    if (!context_->serverError.empty()) throw SqlException(context_->serverError);
    if (!context_->libraryError.empty()) throw SqlException(context_->libraryError);
  }

  void readResultSet(ResultSink& sink) {
    const int n = dbnumcols(dbproc_);
    std::vector<std::optional<std::string>> names(n);
    types_.assign(n, 0);
    for (int i = 0; i < n; ++i) {
      if (const char* name = dbcolname(dbproc_, i + 1)) names[i] = name;
      types_[i] = dbcoltype(dbproc_, i + 1);
    }
    values_.assign(n, SqlValue());
    scratch_.assign(n, std::string());
    sink.beginResultSet(names);
    for (STATUS s; (s = dbnextrow(dbproc_)) != NO_MORE_ROWS;) {
      if (s == FAIL || s == BUF_FULL) fail();
      for (int i = 0; i < n; ++i) values_[i] = convert(i);
      sink.row(values_.data(), values_.size());
    }
    check();
    sink.endResultSet();
  }

  SqlValue convert(int i) {
    const int column = i + 1;
    BYTE* data = dbdata(dbproc_, column);
    if (data == nullptr) return SqlValue::null();
    const DBINT length = dbdatlen(dbproc_, column);
    const int type = types_[i];
    std::string& scratch = scratch_[i];
    auto read = [&](auto v) {
      std::memcpy(&v, data, sizeof v);
      return v;
    };
    switch (type) {
      case SYBINT1:
        return SqlValue::ofInt(read(uint8_t{}));
      case SYBINT2:
        return SqlValue::ofInt(read(int16_t{}));
      case SYBINT4:
        return SqlValue::ofInt(read(int32_t{}));
      case SYBINT8:
        return SqlValue::ofInt(read(int64_t{}));
      case SYBBIT:
        return SqlValue::of(read(uint8_t{}) != 0);
      case SYBREAL:
        return SqlValue::ofDouble(read(float{}), true);
      case SYBFLT8:
        return SqlValue::ofDouble(read(double{}));
      case SYBMONEY: {
        DBMONEY m = read(DBMONEY{});
        scratch = moneyText(static_cast<int64_t>(
            (static_cast<uint64_t>(static_cast<uint32_t>(m.mnyhigh)) << 32) | m.mnylow));
        return SqlValue::ofText(SqlValue::Kind::Decimal, scratch);
      }
      case SYBMONEY4:
        scratch = moneyText(read(DBMONEY4{}).mny4);
        return SqlValue::ofText(SqlValue::Kind::Decimal, scratch);
      case SYBDECIMAL:
      case SYBNUMERIC:
        return SqlValue::ofText(SqlValue::Kind::Decimal, asText(type, data, length, scratch, i));
      case SYBDATETIME: {
        DBDATETIME d = read(DBDATETIME{});
        return SqlValue::ofInstant(localMillis(d.dtdays, static_cast<int64_t>(d.dttime) * 10 / 3));
      }
      case SYBDATETIME4: {
        DBDATETIME4 d = read(DBDATETIME4{});
        return SqlValue::ofInstant(localMillis(d.days, int64_t{d.minutes} * 60000));
      }
      case SYBMSDATE:
        scratch = dateText(read(DBDATETIMEALL{}).date);
        return SqlValue::ofText(SqlValue::Kind::DateTime, scratch);
      case SYBMSTIME:
        scratch = timeText(read(DBDATETIMEALL{}).time);
        return SqlValue::ofText(SqlValue::Kind::DateTime, scratch);
      case SYBMSDATETIME2: {
        DBDATETIMEALL d = read(DBDATETIMEALL{});
        return SqlValue::ofInstant(localMillis(d.date, static_cast<int64_t>(d.time / 10000)));
      }
      case SYBMSDATETIMEOFFSET: {
        // The date and time on the wire are UTC; the offset only says where they were written.
        DBDATETIMEALL d = read(DBDATETIMEALL{});
        return SqlValue::ofInstant((d.date + kEpoch1900) * 86400000 +
                                   static_cast<int64_t>(d.time / 10000));
      }
      case kUniqueIdentifier: {
        asText(type, data, length, scratch, i);
        for (char& c : scratch) c = base::toUpperAscii(c);
        return SqlValue::ofText(SqlValue::Kind::Text, scratch);
      }
      default:
        break;
    }
    if (oneOf(type, std::begin(kTextTypes), std::end(kTextTypes)))
      return SqlValue::ofText(SqlValue::Kind::Text,
                              std::string_view(reinterpret_cast<const char*>(data), length));
    if (oneOf(type, std::begin(kBinaryTypes), std::end(kBinaryTypes)))
      return SqlValue::ofText(SqlValue::Kind::Bytes,
                              std::string_view(reinterpret_cast<const char*>(data), length));
    return SqlValue::ofText(SqlValue::Kind::Text, asText(type, data, length, scratch, i));
  }

  // db-lib's conversion of a value to text; the request fails where there is none.
  std::string_view asText(int type, const BYTE* data, DBINT length, std::string& out, int i) {
    out.resize(std::max<size_t>(64, static_cast<size_t>(length) * 4 + 64));
    DBINT n = dbconvert(dbproc_, type, data, length, SYBCHAR, reinterpret_cast<BYTE*>(out.data()),
                        static_cast<DBINT>(out.size()));
    if (n < 0) {
      const char* name = dbcolname(dbproc_, i + 1);
      throw SqlException("The value of column " + std::to_string(i + 1) + " (\"" +
                         (name ? name : "") + "\", type " + std::to_string(type) +
                         ") cannot be shown as text");
    }
    out.resize(static_cast<size_t>(n));
    // Fixed-width conversions pad with blanks.
    while (!out.empty() && out.back() == ' ' && type != SYBCHAR) out.pop_back();
    return out;
  }

  DBPROCESS* dbproc_;
  std::unique_ptr<RequestContext> context_;
  bool busy_ = false;
  std::vector<int> types_;
  std::vector<SqlValue> values_;
  std::vector<std::string> scratch_;
};

}  // namespace

bool MssqlDriver::acceptsURL(const std::string& url) const {
  return url.rfind("jdbc:sqlserver://", 0) == 0;
}

std::unique_ptr<SqlConnection> MssqlDriver::connect(const std::string& url, const std::string& user,
                                                    const std::string& password,
                                                    const ResultSink& sink) {
  MssqlUrl parsed = MssqlUrl::parse(url);
  initialise();
  std::unique_ptr<LOGINREC, LoginDeleter> login(dblogin());
  if (!login) throw SqlException("out of memory opening a SQL Server connection");
  const std::string name = !user.empty() ? user : parsed.user.value_or("");
  const std::string secret = !password.empty() ? password : parsed.password.value_or("");
  DBSETLUSER(login.get(), name.c_str());
  DBSETLPWD(login.get(), secret.c_str());
  if (parsed.applicationName) DBSETLAPP(login.get(), parsed.applicationName->c_str());
  if (parsed.database) DBSETLDBNAME(login.get(), parsed.database->c_str());
  DBSETLCHARSET(login.get(), "UTF-8");
  dbsetlversion(login.get(), DBVERSION_74);
  if (parsed.encrypt) DBSETLENCRYPT(login.get(), TRUE);

  auto context = std::make_unique<RequestContext>();
  context->sink = &sink;
  context->loginDeadline = Clock::now() + std::chrono::seconds(parsed.loginTimeoutSeconds);
  current = context.get();
  DBPROCESS* dbproc = dbopen(login.get(), parsed.server().c_str());
  current = nullptr;
  if (dbproc == nullptr) {
    std::string message = !context->serverError.empty() ? context->serverError
                          : context->timedOut
                              ? "The SQL Server login timed out after " +
                                    std::to_string(parsed.loginTimeoutSeconds) + " s"
                              : context->libraryError;
    if (context->timedOut && !context->libraryError.empty())
      message += ": " + context->libraryError;
    throw SqlException(message.empty() ? "The SQL Server connection failed" : message);
  }
  context->loggingIn = false;
  dbsetuserdata(dbproc, reinterpret_cast<BYTE*>(context.get()));
  return std::make_unique<MssqlConnection>(dbproc, std::move(context));
}

}  // namespace zarvent::sql::mssql
