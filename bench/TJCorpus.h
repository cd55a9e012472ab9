// A realistic technological-journal corpus for benchmarks and the parser's equivalence tests:
// the event mix of a busy 1C server (CALL and SCALL most, then CONN, DBMSSQL with multi-line SQL
// and its "p_N" parameter lines, SDBL, TLOCK with lock lists, EXCP with multi-line descriptions,
// and "Context" events that complete the record before them), Cyrillic contexts and user names
// (about 30% of the bytes non-ASCII), doubled quotes inside quoted values, a byte-order mark at
// the start of a file, CRLF at record ends and bare line feeds inside values. Seeded: the same
// seed always gives the same bytes, on every machine.
#pragma once

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

namespace zarvent::bench {

// Builds journal text record by record from one 64-bit random state. appendRecord draws an event
// kind and a session, and the method for that kind appends the header, the session's properties
// where the event has them, its own properties and often a module context, ending in CRLF. The
// clock and the state carry over from record to record, so the order of draws is part of the
// output: adding, removing or moving one changes everything generated after it. The fragment
// writers share a comma rule: the session text starts with a comma, and no fragment ends with one.
class TJCorpus {
 public:
  // The multiplier is odd, so multiplication modulo 2^64 maps different seeds to different
  // starting states; seed 0 is valid too.
  explicit TJCorpus(uint64_t seed) : state_(seed * 0x9E3779B97F4A7C15ULL + 0x2545F4914F6CDD1DULL) {}

  // Appends one file's bytes to `out`: a byte-order mark, then records until at least `bytes`
  // were appended. Record times rise through the hour of the file.
  void appendFile(std::string& out, size_t bytes) {
    // The size is measured from here, so text already in `out` does not count towards `bytes`,
    // while the three bytes of the mark do.
    const size_t start = out.size();
    out += "\xEF\xBB\xBF";
    // Restarts the clock somewhere in the first second of the hour; the random state is not reset,
    // so a second call on the same object gives different records.
    micros_ = below(1000000);
    while (out.size() - start < bytes) appendRecord(out);
  }

  // Writes a file of at least `bytes` bytes at `path`.
  static void writeFile(const std::filesystem::path& path, uint64_t seed, size_t bytes) {
    // The clock starts at 0 here, without the draw appendFile makes for it, so the same seed gives
    // different bytes there.
    TJCorpus corpus(seed);
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    std::string chunk;
    size_t written = 0;
    bool first = true;
    while (written < bytes) {
      chunk.clear();
      if (first) chunk += "\xEF\xBB\xBF";
      first = false;
      // Hands text to the file in pieces of about 1 MiB, so memory stays small whatever `bytes`
      // is. Records are never cut: the file runs past `bytes` by at most what the last
      // appendRecord call added.
      while (chunk.size() < (1u << 20) && written + chunk.size() < bytes)
        corpus.appendRecord(chunk);
      file.write(chunk.data(), static_cast<std::streamsize>(chunk.size()));
      written += chunk.size();
    }
  }

  // Appends one record (one or two: a record may be followed by the "Context" event that
  // completes it), ending with CRLF.
  void appendRecord(std::string& out) {
    // One draw sets the mix through cumulative limits: CALL 30%, SCALL 25%, CONN 10%, DBMSSQL 12%,
    // SDBL 12%, TLOCK 7% and EXCP 4%. Changing one limit also changes the share of the next kind.
    const uint64_t pick = below(100);
    session_ = below(kUsers);
    if (pick < 30) {
      call(out);
      // The session is not drawn again, so the event carries the same user, thread and connection
      // as the call it completes.
      if (below(8) == 0) contextEvent(out);
    } else if (pick < 55) {
      scall(out);
    } else if (pick < 65) {
      conn(out);
    } else if (pick < 77) {
      dbmssql(out);
    } else if (pick < 89) {
      sdbl(out);
    } else if (pick < 96) {
      tlock(out);
    } else {
      excp(out);
    }
  }

 private:
  // Must match the number of names in user(); session_ stays below it.
  static constexpr uint64_t kUsers = 12;

  // The splitmix64 generator: the state advances by an odd constant, so it passes through all 2^64
  // values before repeating, and the mixing shapes only the returned value. Unsigned overflow
  // wraps by definition.
  uint64_t next() {
    uint64_t z = (state_ += 0x9E3779B97F4A7C15ULL);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
    return z ^ (z >> 31);
  }
  // `n` must not be zero. The remainder favours small results slightly, which is negligible for
  // limits this far below 2^64.
  uint64_t below(uint64_t n) { return next() % n; }
  std::string num(uint64_t n) { return std::to_string(below(n)); }
  std::string guid() {
    char text[40];
    // Two draws fill the 32 digits: `a` the first 16, `b` the rest. The masks matter because a
    // printf width is only a minimum; the result is 36 characters plus the terminator.
    const uint64_t a = next(), b = next();
    std::snprintf(text, sizeof text, "%08x-%04x-%04x-%04x-%012llx", static_cast<unsigned>(a >> 32),
                  static_cast<unsigned>(a >> 16) & 0xFFFF, static_cast<unsigned>(a) & 0xFFFF,
                  static_cast<unsigned>(b >> 48),
                  static_cast<unsigned long long>(b) & 0xFFFFFFFFFFFFULL);
    return text;
  }
  std::string hex(int bytes) {
    static const char digits[] = "0123456789abcdef";
    std::string s;
    for (int i = 0; i < bytes; ++i) {
      const uint64_t v = below(256);
      s += digits[v >> 4];
      s += digits[v & 15];
    }
    return s;
  }

  // mm:ss.ffffff-duration,EVENT,level
  void head(std::string& out, std::string_view event, uint64_t duration, int level) {
    // The step is at least one microsecond, so no two records of a file share a clock value.
    micros_ += 1 + below(40000);
    // Only the printed time wraps at the hour. For example, 125000007 microseconds print as
    // 02:05.000007, and 3600000005 as 00:00.000005.
    const uint64_t inHour = micros_ % 3600000000ULL;
    char text[32];
    std::snprintf(text, sizeof text, "%02u:%02u.%06u-", static_cast<unsigned>(inHour / 60000000),
                  static_cast<unsigned>(inHour / 1000000 % 60),
                  static_cast<unsigned>(inHour % 1000000));
    out += text;
    out += std::to_string(duration);
    out += ',';
    out += event;
    out += ',';
    out += std::to_string(level);
  }

  std::string_view user() const {
    static constexpr std::string_view users[kUsers] = {"Иванов Иван Иванович",
                                                       "Петрова Мария",
                                                       "Сидоров А.В.",
                                                       "Кузнецова Ольга Петровна",
                                                       "Бухгалтер",
                                                       "Администратор",
                                                       "Смирнов",
                                                       "Обмен",
                                                       "Васильев Дмитрий",
                                                       "Кладовщик склада №2",
                                                       "Морозова Е.",
                                                       "Фоновое задание"};
    return users[session_];
  }
  std::string_view base() const {
    static constexpr std::string_view bases[] = {"accounting", "trade", "zup"};
    return bases[session_ % 3];
  }

  // Everything here derives from session_, so a user keeps the same base, thread and connection in
  // every record. Session 7 gives base "trade", OSThread 4119, clientID 107, WS-21 and SessionID
  // 207. Usr is unquoted, so the names must contain no comma or quote.
  void session(std::string& out) {
    out += ",process=rphost,p:processName=";
    out += base();
    out += ",OSThread=" + std::to_string(4000 + session_ * 17);
    out += ",t:clientID=" + std::to_string(100 + session_);
    out += ",t:applicationName=1CV8C,t:computerName=WS-";
    out += std::to_string(session_ * 3);
    out += ",t:connectID=" + std::to_string(5000 + session_);
    out += ",SessionID=" + std::to_string(200 + session_);
    out += ",Usr=";
    out += user();
  }

  // A module context: one to three lines, bare line feeds between them.
  void context(std::string& out) {
    // The draws below use a literal 5 for this table and the next; change it together with their
    // sizes.
    static constexpr std::string_view modules[] = {
        "Документ.РеализацияТоваровУслуг.МодульОбъекта", "ОбщийМодуль.ПроведениеСервер.Модуль",
        "Справочник.Номенклатура.Форма.ФормаЭлемента.Модуль",
        "РегистрНакопления.ТоварыНаСкладах.МодульНабораЗаписей",
        "Обработка.ЗакрытиеМесяца.Форма.Форма.Модуль"};
    static constexpr std::string_view lines[] = {
        "Запрос.Выполнить();", "Движения.Записать();", "ОбработкаПроведения(Отказ, Режим)",
        "Результат = Выборка.Следующий();", "Объект.Записать(РежимЗаписиДокумента.Проведение);"};
    out += "Context='";
    const uint64_t depth = 1 + below(3);
    for (uint64_t i = 0; i < depth; ++i) {
      if (i > 0) out += "\n\t";
      out += modules[below(5)];
      out += " : " + std::to_string(1 + below(900)) + " : ";
      out += lines[below(5)];
    }
    // The doubled quote meets the closing one, so the value ends in three quotes in a row: an
    // escaped quote, then the end.
    if (below(10) == 0) out += " // ''важно''";
    out += '\'';
  }

  void call(std::string& out) {
    head(out, "CALL", 1 + below(200000), 2);
    session(out);
    out += ",Interface=" + guid() + ",IName=IVResourceRemoteConnection,Method=" + num(8) +
           ",CallID=" + num(1000000) + ",MName=send,";
    // Independent of the Context event that may follow, so a call can have both, either or
    // neither.
    if (below(2) == 0) {
      context(out);
      out += ',';
    }
    out += "Memory=" + num(100000) + ",MemoryPeak=" + num(1000000) + ",InBytes=" + num(10000) +
           ",OutBytes=" + num(100000) + ",CpuTime=" + num(100000) + "\r\n";
  }

  void contextEvent(std::string& out) {
    head(out, "Context", 0, 2);
    session(out);
    out += ',';
    context(out);
    out += "\r\n";
  }

  void scall(std::string& out) {
    head(out, "SCALL", 1 + below(5000), 2);
    out += ",process=rphost,p:processName=";
    out += base();
    // Repeats the thread and client formulas of session() under this event's own keys; keep the
    // two in step.
    out += ",OSThread=" + std::to_string(4000 + session_ * 17) +
           ",ClientID=" + std::to_string(100 + session_) + ",Interface=" + guid() +
           ",IName=IHttpOperationAdapterFactory,Method=0,CallID=" + num(1000000) +
           ",MName=createAdapter,DstClientID=" + num(300) + "\r\n";
  }

  void conn(std::string& out) {
    head(out, "CONN", 0, 3);
    out += ",process=ragent,OSThread=" + std::to_string(9000 + below(40));
    if (below(2) == 0)
      out += ",Txt='Ping direction statistic: IP=10.0.0." + num(250) + " count=" + num(100) +
             " avg=0.0" + num(10) + " max=0.1" + num(10) + "'\r\n";
    else
      out += ",Txt=Clnt: Connect: connectID=" + num(10000) + "\r\n";
  }

  void dbmssql(std::string& out) {
    head(out, "DBMSSQL", 1 + below(2000000), 4);
    session(out);
    out += ",AppID=1CV8C,Trans=" + num(2) + ",dbpid=" + std::to_string(50 + session_) + ",Sql='";
    out += "SELECT\nT1._IDRRef,\nT1._Version,\nT1._Marked,\nT1._Description,\n";
    // From 2 to 25 field lines, which varies the length of the statement.
    const uint64_t fields = 2 + below(24);
    for (uint64_t f = 0; f < fields; ++f) out += "T1._Fld" + std::to_string(1000 + f) + "RRef,\n";
    out += "T1._Code\nFROM dbo._Reference" + num(200) + " T1\nWHERE ((T1._Fld" + num(9000) +
           " = @P1)) AND (T1._Description LIKE @P2)";
    // Three statements in four carry parameters. The SQL quotes are doubled because the whole
    // value is single-quoted. The six bytes taken from the name are three Cyrillic letters in
    // UTF-8, so a name with ASCII among its first letters could be cut inside a character.
    if (below(4) != 0)
      out += "\np_0: 0x" + hex(16) + "\np_1: N''" + std::string(user().substr(0, 6)) + "%''";
    out += "',Rows=" + num(100) + ",RowsAffected=-1,";
    context(out);
    out += "\r\n";
  }

  void sdbl(std::string& out) {
    head(out, "SDBL", 1 + below(100000), 4);
    session(out);
    // This value is delimited by double quotes, so here those are the ones doubled inside it.
    out += ",Trans=" + num(2) +
           ",Func=Select,Sdbl=\"ВЫБРАТЬ Т.Ссылка КАК Ссылка, Т.Наименование "
           "ИЗ Справочник.Контрагенты КАК Т ГДЕ Т.Наименование = \"\"ООО Ромашка\"\" И Т.Код = ";
    out += num(100000);
    out += "\",Rows=" + num(100) + ",";
    context(out);
    out += "\r\n";
  }

  void tlock(std::string& out) {
    head(out, "TLOCK", 1 + below(3000), 5);
    session(out);
    // Drawn once, so Regions and the locks name the same space.
    const std::string space = "AccumRg" + num(200) + ".DIMS";
    out += ",DataBase=";
    out += base();
    // The double quotes around Period stay single because the value is delimited by single quotes.
    // The days run 01 to 09 here and 10 to 19 in the second lock, so each date is valid.
    out += ",Regions=" + space + ",Locks='" + space + " Exclusive Fld" + num(900) + "=" + num(40) +
           ":" + hex(16) + " Period=\"2024-01-0" + std::to_string(1 + below(9)) + "T00:00:00\"";
    if (below(2) == 0)
      out += "," + space + " Exclusive Fld" + num(900) + "=" + num(40) + ":" + hex(16) +
             " Period=\"2024-01-1" + std::to_string(below(10)) + "T00:00:00\"";
    if (below(3) == 0) out += ",InfoRg" + num(100) + ".DIMS Shared Fld88=\"x\"";
    out += "',WaitConnections=";
    // Two times in three the value stays empty, directly followed by a comma; a pair of numbers
    // needs quotes for its own comma.
    if (below(3) == 0) out += "'" + num(90) + "," + num(90) + "'";
    out += ",";
    context(out);
    out += "\r\n";
  }

  void excp(std::string& out) {
    head(out, "EXCP", 0, 1);
    session(out);
    // Kept in a variable because the description must repeat the same identifier on its second
    // line.
    const std::string id = guid();
    out += ",Exception=" + id + ",Descr='src\\VResourceInfoBaseServerImpl.cpp(1123):\n" + id +
           ": Ошибка при выполнении операции с информационной базой\nпо причине:\nКонфликт "
           "блокировок при выполнении транзакции: ''Превышено максимальное время ожидания''',";
    context(out);
    out += "\r\n";
  }

  uint64_t state_;
  uint64_t micros_ = 0;
  uint64_t session_ = 0;
};

}  // namespace zarvent::bench
