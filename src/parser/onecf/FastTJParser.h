// The parser of 1C technological-journal files: one pass of a byte state machine over the
// file's buffered bytes that keeps only the positions of values (TJByteScanner.cpp), record
// building that turns a record's positions into its field map (TJRecordBuilder.cpp) or, when the
// record needs nothing only the map gives, straight into its JSON (TJRecordJson.cpp), lock-list
// parsing (TJLockList.cpp), and the hand-off of records through the filter into the record
// storage (FastTJParser.cpp). One parser serves one /logrecords request and parses its
// files one after another on that request's thread. The storage given to setStorage must
// outlive the parses; the parser keeps no file open between parses.
#pragma once

#include <array>
#include <climits>
#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "agent/server/filter/Filter.h"
#include "agent/server/logging/Logger.h"
#include "json/Value.h"
#include "parser/LogParser.h"
#include "parser/ParserParameters.h"
#include "parser/onecf/OneCTJRecord.h"
#include "parser/onecf/TJParserRules.h"
#include "parser/reader/ParserNullStorage.h"

namespace zarvent::parser::onecf {

class FastTJParser : public LogParser {
 public:
  static constexpr int32_t STREAM_BUFFER_SIZE = 2 * 1024 * 1024;
  // The least a refill of the window asks the file for.
  static constexpr size_t MIN_READ = 2048;

  // The buffer of the input over a file; never zero-filled, so a parse touches only the pages it
  // reads into.
  struct Window {
    std::unique_ptr<uint8_t[]> bytes;
    size_t size = 0;
  };
  static constexpr int64_t MICROS_TO_1970 = 62'135'596'800'000'000LL;

  // A window of buffered file bytes that the reader scans. `cur` .. `lim` are the unread
  // buffered bytes and `limOffset` is the file offset of `lim`.
  class Input {
   public:
    virtual ~Input() = default;
    const uint8_t* cur = nullptr;
    const uint8_t* lim = nullptr;
    int64_t limOffset = 0;
    // The earliest offset the reader may still ask for (the start of the record being read);
    // bytes before it need not stay buffered.
    int64_t keepFrom = 0;
    // The file offset of the first byte the window holds: bytes [windowOffset, limOffset) lie
    // in memory just before `lim`, so record building reads them without a call. An input that
    // keeps it at INT64_MAX is asked through bytesAt() alone.
    int64_t windowOffset = INT64_MAX;

    int64_t position() const { return limOffset - (lim - cur); }
    // Called when cur == lim: makes further bytes available; false at the end of the data.
    virtual bool refill() = 0;
    // `n` bytes from file offset `off`, which must lie before position(); the view stays valid
    // until the next call on this input. The reading position is kept.
    virtual std::string_view bytesAt(int64_t off, size_t n) = 0;
    // Moves the reading position to file offset `off`.
    virtual void seek(int64_t off) = 0;
  };

  // One token of a lock element: a space name (1), lock type (2), field name (3) or value (4).
  struct Token {
    int64_t start = 0;
    int64_t end = 0;
    int32_t index = 0;
    int32_t flag = 0;
    int8_t kind = 0;
  };

  struct LockElement {
    std::vector<Token> tokens;
    int32_t used = 0;
    void reinit() { used = 0; }
    const Token& addToken(int64_t start, int64_t end, int8_t kind, int32_t index, int32_t flag);
  };

  // The lock list of a record; elements are pooled and keep their addresses.
  struct Lock {
    std::deque<LockElement> elements;
    int32_t used = 0;
    void reinit() { used = 0; }
    LockElement& addLockElement();
  };

  // A property name with the keys and rule record building needs of it, made once per name.
  struct PropertyName {
    std::string name;
    std::string hashKey;  // name + ".hash()"
    // Both members' starts in JSON: a comma, the quoted key and a colon; their bytes are
    // followed by padding, so that they are copied in whole blocks (see TJRecordJson.cpp).
    std::string jsonKey, jsonHashKey;
    uint32_t jsonKeyLength = 0, jsonHashKeyLength = 0;
    uint32_t nameHash = 0, hashKeyHash = 0;  // their OneCTJRecord::keyHash
    int rule = 0;                            // the name's own building rule, 0 for none
    bool isLocks = false;
    // Whether neither key can be one the record writes for its head or for another property.
    bool plain = false;
    mutable uint64_t seenIn = 0;  // the last record check that met the name
    void assign(std::string_view text);
  };

  // The names met in a parser's files; each stays at its address for the parser's life.
  class PropertyNames {
   public:
    // The entry of `text`, or `fallback` filled with it when the table is full.
    const PropertyName& get(std::string_view text, PropertyName& fallback);

   private:
    static constexpr size_t MAX_NAMES = 1024;
    static constexpr size_t SLOTS = 2 * MAX_NAMES;
    // A slot holds a name's keyHash and length beside it, so that most probes need not reach
    // the name itself.
    struct Slot {
      uint32_t hash = 0;  // 0 for an empty slot (keyHash is never 0)
      uint32_t length = 0;
      const PropertyName* name = nullptr;
    };
    std::deque<PropertyName> names_;
    std::array<Slot, SLOTS> slots_{};
  };

  struct KeyValueBounds {
    const PropertyName* name = &noName();
    PropertyName own;        // the name when the parser's table is full
    int64_t valueStart = 0;  // 0: the property has no value
    int64_t valueEnd = 0;
    bool isLocks = false;
    static const PropertyName& noName();
  };

  // A text field that may be absent.
  struct OptionalText {
    std::string text;
    bool present = false;
    void reset() { present = false; }
    void set(std::string_view t) {
      text.assign(t);
      present = true;
    }
  };

  // The property table of one record and the record built from it: its field map, or its JSON
  // written straight from the scan.
  struct KeyValuesRecord {
    static constexpr int MAX_PROPERTIES = 64;
    std::array<KeyValueBounds, MAX_PROPERTIES> bounds;
    int propertyCount = 0;
    // The head as scanned. It is kept until the record is handed off, so that a record written
    // as JSON can still be built as a map when a "Context" event completes it.
    std::string dateTime, onlyTime, event;
    bool hasEvent = false;
    uint32_t level = 0;
    uint64_t timestamp = 0;
    OneCTJRecord record;
    // Whether `json` holds the record (the map is then stale): its text from json[2] on, up to
    // `jsonEnd`, without the closing brace. Nothing is written for a storage that only counts.
    bool direct = false;
    std::string json;
    size_t jsonEnd = 0;
    Lock lockList;
    OptionalText processName, computerName, user;
    // Whether the record has a "Context" and whether that is empty: all the merge looks at.
    bool hasContext = false, emptyContext = false;
    int64_t position = 0;
    int64_t duration = 0;
    bool complete = false;
    bool contextEvent = false;
    bool skip = true;
    void clear();
  };

  explicit FastTJParser(agent::server::logging::Logger logger = {});
  ~FastTJParser() override;
  FastTJParser(const FastTJParser&) = delete;
  FastTJParser& operator=(const FastTJParser&) = delete;

  int64_t bytesConsumed() const override { return consumedEnd_ - startPosition_; }
  void parse(agent::server::FileState& state, const std::string& encoding, int64_t start,
             int32_t maxRecords, const agent::server::filter::FilterPtr& filter,
             const ParserParameters* params) override;
  // How many bytes the running parse of a file should read next: what the records its budget
  // leaves are likely to take, judged by the records stored so far, and a little more; at
  // least MIN_READ, at most STREAM_BUFFER_SIZE.
  size_t bytesWanted() const;
  void setStorage(reader::ParserRecordsStorage* storage) override;
  // Whether records may be written as JSON straight from the scan when the storage takes JSON
  // (the default); off, every record goes through its field map. Both give the same bytes.
  void setDirectJson(bool allowed) { directJson_ = allowed; }

  // Parses bytes that `input` supplies from its current position, as parse() does for a file:
  // `fileName` dates the records, `path` names the file in messages and is read again for
  // fragment dumps; `fields` (may be null) are added to every stored record.
  void parseInput(Input& input, std::string_view fileName, const std::string& path,
                  int32_t maxRecords, agent::server::filter::FilterPtr filter,
                  const json::Object* fields, const ParserParameters* params);

  // Input over bytes in memory whose first byte lies at file offset `base`.
  class MemoryInput : public Input {
   public:
    MemoryInput(std::string_view data, int64_t base = 0, int64_t start = 0);
    bool refill() override { return false; }
    std::string_view bytesAt(int64_t off, size_t n) override;
    void seek(int64_t off) override;

   private:
    std::string_view data_;
    int64_t base_;
  };

  // Texts of record building.
  static std::string getRidOfUnprintables(std::string_view text);
  static std::vector<std::string> uniqueArray(std::string_view text);

  // Copies bytes [from, to) of `source` (fewer when it ends first) into a new file `target`,
  // which must not exist yet and is made readable by its owner only; false when nothing was
  // written or the copy failed.
  static bool copyFileFragment(const std::string& source, int64_t from, int64_t to,
                               const std::string& target);
  // The dump directory for `params`, made when missing.
  static std::string makeParserErrorsLogDir(const ParserParameters& params);

 private:
  // The reader (one pass over the bytes, at most one call per parse).
  void read(std::string_view fileName, const std::string& path, const ParserParameters* params);
  void startRead(std::string_view fileName, const ParserParameters* params);
  void scan();
  void step(int b, int n, const uint8_t* bytes);
  void timePart(int b);
  void fastValue();
  void fastName();
  void fastProperties();
  void fastHead();
  void nameAppend(const uint8_t* bytes, size_t n);
  void nameText(std::string& out) const;
  void assignName(std::optional<std::string>& out) const;
  void setName(std::string_view text);
  void enterLockMode(int outerState);
  void closeToken(int64_t end);
  void locksValueRead();
  [[noreturn]] void fail(const char* message);
  // Copies the failing record, from `from` to 256 bytes past `failedAt`, into the dump directory.
  void dumpFragment(const std::string& path, int64_t from, int64_t failedAt,
                    const ParserParameters& params);

  enum class Resume { NONE, STOP, GO };
  Resume resume();
  int matchRecordHead();
  void endOfReading();

  // Record building and hand-off.
  bool buildRecord();
  void putValue(KeyValuesRecord& table, const KeyValueBounds& kv);
  void readValue(const KeyValueBounds& kv, bool xmlCharsOnly, std::string& out);
  bool readShortPlainValue(const KeyValueBounds& kv, std::string& out, int32_t& hash);
  json::Array buildLockMaps(const Lock& lock);
  bool storeLockElements(KeyValuesRecord& table, json::Array& list);
  void buildMap(KeyValuesRecord& table);
  const std::string& startDateTime(uint64_t timestamp, int64_t duration);
  bool onLogRecord(KeyValuesRecord& table);
  bool filterAndStoreRecord(json::Object& record);

  // JSON straight from the scan.
  void prepareFields();
  bool canWriteDirect(const KeyValuesRecord& table) const;
  void writeRecordJson(KeyValuesRecord& table);
  size_t writeHeadJson(KeyValuesRecord& table);
  size_t writeValueJson(KeyValuesRecord& table, const KeyValueBounds& kv, size_t at);
  // The bytes of a value as record building takes them (line ends around it stripped, cut to
  // the length limit), and whether the limit cut it.
  std::string_view valueBytes(const KeyValueBounds& kv, bool& cut);
  size_t writeTextMember(std::string& buffer, size_t at, const PropertyName& property,
                         std::string_view bytes, bool xmlCharsOnly, const KeyValueBounds* cutOf);
  void noteMergeValues(KeyValuesRecord& table);
  bool storeRecordJson(KeyValuesRecord& table);

  // The filter tested on a record written straight from the scan, its members answered from the
  // value positions as the map would hold them (TJRecordJson.cpp).
  class ScannedMembers;
  friend class ScannedMembers;
  enum class ScannedVerdict { PASS, REFUSE, NEEDS_MAP };
  ScannedVerdict filterScanned(KeyValuesRecord& table);

  agent::server::logging::Logger logger_;
  reader::ParserNullStorage ownStorage_;
  reader::ParserRecordsStorage* storage_ = &ownStorage_;

  // Per parse.
  Input* in_ = nullptr;
  agent::server::filter::FilterPtr filter_;
  const json::Object* fields_ = nullptr;
  int32_t maxRecords_ = 0;
  int64_t recordCount_ = 0;
  int64_t offeredCount_ = 0;
  int32_t delay_ = 0;
  int32_t maxTokenLength_ = 2147483647;
  int32_t tokenLimit_ = 2147483647;
  bool directJson_ = true;
  // Per parse: the filter asked what only a map answers, so the parse's records go through theirs.
  bool filterNeedsMaps_ = false;
  mutable uint64_t recordChecks_ = 0;
  bool fieldsAllowDirect_ = true;       // no predefined field can replace a record's own key
  std::vector<std::string> fieldKeys_;  // of the predefined fields
  std::string fieldsJson_;              // ,"key":value of every predefined field
  int64_t startPosition_ = 0;
  int64_t currentPosition_ = 0;
  int64_t consumedEnd_ = 0;
  int64_t lineNumber_ = 0;
  int64_t bytePosition_ = 0;

  // Reader state.
  KeyValuesRecord tables_[2];
  KeyValuesRecord* currentTable_ = &tables_[0];
  KeyValuesRecord* previousTable_ = &tables_[1];
  KeyValueBounds* bounds_ = nullptr;
  PropertyNames names_;
  int state_ = tj::HEAD_TIME;  // a tj::RecordState
  bool inLocksValue_ = false;
  bool justBuilt_ = false;
  bool stop_ = false;
  bool endOfData_ = false;  // the reader met the end of the data: a failure then is no error
  int lastByte_ = -1;  // the byte read before the current character (a carriage return matters)
  int currentByte_ = 0;
  int propertyIndex_ = -1;
  int32_t headLength_ = 0;
  uint64_t minutes_ = 0, seconds_ = 0, fraction_ = 0;
  uint64_t baseTime_ = 0, timestamp_ = 0, duration_ = 0;
  uint32_t level_ = 0;
  bool shortTimeFormat_ = false;
  std::optional<std::string> minutesText_, secondsText_, eventName_;
  std::string yearText_, monthText_, dayText_, hourText_, fileHourText_;
  uint8_t name_[128];
  size_t nameCount_ = 0;

  // Lock reader state.
  Lock* currentLock_ = nullptr;
  LockElement orphanElement_;  // takes tokens that come before the first element of a value
  LockElement* lockElement_ = &orphanElement_;
  Token lastToken_;
  int lockState_ = 12;
  int lockReturnState_ = 0;
  int lockOuter_ = 11;  // reader state of the whole "Locks" value: 11 plain, 12 "..." , 14 '...'
  int64_t tokenStart_ = 0;
  int8_t tokenKind_ = 0;
  int32_t tokenIndex_ = 0;
  int32_t tokenFlag_ = 0;

  Window window_;  // the stream input's buffer, kept from parse to parse
  // Bytes per stored record in this parser's parses so far, for sizing reads; 0 before any.
  double bytesPerRecord_ = 0;

  // Scratch texts reused from record to record.
  std::string valueText_, scratch_, nameScratch_, fileName_;
  int64_t recordStart_ = 0;  // offset of the record being read
  int64_t cachedSecond_ = INT64_MIN;
  std::string cachedDateTime_;
};

}  // namespace zarvent::parser::onecf
