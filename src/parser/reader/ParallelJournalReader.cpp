#include "parser/reader/ParallelJournalReader.h"

#include <algorithm>
#include <atomic>
#include <climits>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <utility>

#include "json/Writer.h"

namespace zarvent::parser::reader {

using agent::server::FileState;
using agent::server::RandomAccessFile;
using agent::server::RandomAccessFilePtr;

namespace {

// The file as if it ended at `end`: a worker's parse of a chunk sees the chunk's end as the end
// of the data.
class ChunkFile : public RandomAccessFile {
 public:
  ChunkFile(RandomAccessFilePtr inner, int64_t end) : inner_(std::move(inner)), end_(end) {}
  int64_t read(char* dst, int64_t len) override {
    if (len == 0) return 0;
    const int64_t at = inner_->position();
    if (at >= end_) return -1;
    return inner_->read(dst, std::min(len, end_ - at));
  }
  void seek(int64_t offset) override { inner_->seek(offset); }
  int64_t position() const override { return inner_->position(); }
  int64_t size() const override { return std::min(inner_->size(), end_); }
  void close() override { inner_->close(); }
  bool isOpen() const override { return inner_->isOpen(); }

 private:
  RandomAccessFilePtr inner_;
  int64_t end_;
};

// The records of one chunk as their compact texts, each after two bytes of room for the
// separator the request's storage writes before it.
class ChunkStorage : public ParserRecordsStorage {
 public:
  void put(const Record& record) override {
    const size_t at = json::writeRawAt(text_, length_, std::string_view("\0\0", 2));
    length_ = json::writeCompactAt(text_, at, record);
    records_.emplace_back(at, length_);
  }
  bool takesJson() const override { return true; }
  void putJson(std::string& buffer, size_t at, size_t end) override {
    const size_t start = json::writeRawAt(text_, length_, std::string_view("\0\0", 2));
    length_ = json::writeRawAt(text_, start, std::string_view(buffer.data() + at, end - at));
    records_.emplace_back(start, length_);
  }
  int32_t storedCount() const override { return static_cast<int32_t>(records_.size()); }

  // Empties the storage for another chunk, keeping its room.
  void clear() {
    length_ = 0;
    records_.clear();
  }
  void reserve(size_t bytes) { text_.reserve(bytes); }

  void handTo(ParserRecordsStorage& storage) {
    for (const auto& [at, end] : records_) storage.putJson(text_, at, end);
  }

 private:
  std::string text_;
  size_t length_ = 0;
  std::vector<std::pair<size_t, size_t>> records_;
};

// A worker parser's log: anything it would say means the chunk has something to report, which
// is left to the sequential parse.
class NoticingNode : public agent::server::logging::LoggerNode {
 public:
  bool isEnabled(agent::server::logging::Level) const override { return true; }
  void write(agent::server::logging::Level, std::string_view) const override { noted = true; }
  mutable std::atomic<bool> noted{false};
};

// One of the few buffers that chunks are parsed into in turn: made and freed on the reading
// thread and reused from chunk to chunk, so memory stays at their number times a chunk's texts.
struct ChunkResult {
  ChunkStorage storage;
  bool counts = false;
};

bool digit(char c) { return c >= '0' && c <= '9'; }

// How a line that starts at `s` (with `n` bytes visible) may begin a chunk: 1 when it looks like
// a record head that is not a "Context" event, 0 when it does not, -1 when too little is visible.
int chunkHead(const char* s, size_t n) {
  constexpr size_t kLook = 64;
  if (n < kLook) return -1;
  if (!digit(s[0]) || !digit(s[1]) || s[2] != ':' || !digit(s[3]) || !digit(s[4]) || s[5] != '.')
    return 0;
  const void* comma = std::memchr(s + 6, ',', kLook - 6 - 8);
  if (!comma) return 1;
  const char* event = static_cast<const char*>(comma) + 1;
  return std::memcmp(event, "Context,", 8) == 0 ? 0 : 1;
}

}  // namespace

ParallelJournalReader::ParallelJournalReader(int32_t workers, ParserFactory factory)
    : workers_(std::max<int32_t>(1, workers)), factory_(std::move(factory)) {}

std::vector<int64_t> ParallelJournalReader::cuts(RandomAccessFile& file, int64_t start, int64_t end,
                                                 int64_t chunk) {
  constexpr int64_t kWindow = 64 * 1024;
  constexpr int64_t kOverlap = 64;
  std::vector<int64_t> out;
  std::vector<char> buffer(static_cast<size_t>(kWindow));
  int64_t from = start + chunk - 1;  // the line feed before a cut may lie just before the target
  while (from < end) {
    file.seek(from);
    const int64_t n = agent::server::readFully(file, buffer.data(), std::min(kWindow, end - from));
    if (n <= kOverlap) break;
    int64_t found = -1;
    for (int64_t i = 0; i + 1 < n && found < 0;) {
      const void* lf = std::memchr(buffer.data() + i, '\n', static_cast<size_t>(n - i - 1));
      if (!lf) break;
      const int64_t j = static_cast<const char*>(lf) - buffer.data();
      const int head = chunkHead(buffer.data() + j + 1, static_cast<size_t>(n - j - 1));
      if (head < 0) break;
      if (head > 0) found = from + j + 1;
      i = j + 1;
    }
    if (found < 0) {
      if (n < std::min(kWindow, end - from)) break;  // the file got shorter
      from += n - kOverlap;
      continue;
    }
    out.push_back(found);
    from = found + chunk - 1;
  }
  return out;
}

ParallelJournalReader::Outcome ParallelJournalReader::read(
    const FileState& state, int64_t start, int32_t space, Sample sample,
    const agent::server::filter::FilterPtr& filter, const ParserParameters* params,
    ParserRecordsStorage& storage) {
  Outcome outcome{start, 0};
  if (workers_ < 2 || !params || params->delay > 0 || !state.getFile() || space < 1) return outcome;
  const double planned = PLANNED_SHARE * static_cast<double>(space);
  // The records expected up to offset `at`, at the density of the sample and of the chunks
  // handed on so far (`handedEnd` and `handed` records); 0 while nothing tells.
  auto expectedUpTo = [&](int64_t at, int64_t handedEnd, int64_t handed) {
    const double records = static_cast<double>(sample.records + handed);
    const double bytes = static_cast<double>(sample.bytes + (handedEnd - start));
    return records > 0 && bytes > 0 ? static_cast<double>(at - start) * records / bytes : 0.0;
  };
  std::vector<int64_t> bounds{start};
  try {
    RandomAccessFilePtr file = RandomAccessFile::open(*state.getFile());
    int64_t end = file->size();
    // Cuts are looked for only as far as the space is expected to reach.
    if (sample.records > 0 && sample.bytes > 0) {
      const double reach = static_cast<double>(space) * static_cast<double>(sample.bytes) /
                           static_cast<double>(sample.records);
      if (reach < static_cast<double>(end - start))
        end = std::min(end, start + static_cast<int64_t>(reach) + CHUNK_SIZE);
    }
    if (file->size() - start >= MIN_STRETCH) {
      std::vector<int64_t> more = cuts(*file, start, end, CHUNK_SIZE);
      bounds.insert(bounds.end(), more.begin(), more.end());
    }
    file->close();
  } catch (const std::exception&) {
    return outcome;
  }
  // Chunks the space cannot take at the sample's density are left to the sequential parse.
  size_t chunks = bounds.size() - 1;
  while (chunks > 0 && expectedUpTo(bounds[chunks], start, 0) > planned) --chunks;
  if (chunks == 0) return outcome;

  // What every worker's parse needs of the state, read here, on the reading thread.
  const std::optional<std::string> directory = state.getDirectory();
  const std::optional<std::string> fileName = state.getFileName();
  const std::optional<std::string> encoding = state.getEncoding();
  const auto format = state.getLogFormat();
  const agent::server::PredefinedFieldsPtr fields = state.getFields();
  ParserParameters quiet = *params;
  quiet.logParseExceptions = false;  // a chunk with something to report is parsed again

  struct Worker {
    std::unique_ptr<LogParser> parser;
    std::shared_ptr<NoticingNode> node;
    agent::server::filter::FilterPtr stateFilter, requestFilter;
    std::thread thread;
  };
  const size_t count = std::min<size_t>(static_cast<size_t>(workers_), chunks);
  std::vector<Worker> workers(count);
  try {
    for (Worker& w : workers) {
      w.node = std::make_shared<NoticingNode>();
      w.parser = factory_(agent::server::logging::Logger(w.node));
      w.stateFilter = state.getFilter() ? state.getFilter()->copy() : nullptr;
      w.requestFilter = filter ? filter->copy() : nullptr;
    }
  } catch (const std::exception&) {
    return outcome;
  }

  std::mutex mutex;
  std::condition_variable changed;
  // Chunk i goes into slot i % window: chunk i + window is begun only once chunk i is handed on.
  const size_t window = count;
  std::vector<ChunkResult> slots(window);
  for (ChunkResult& slot : slots) slot.storage.reserve(3 * static_cast<size_t>(CHUNK_SIZE));
  std::vector<char> ready(chunks, 0);
  size_t next = 0, used = 0;
  bool stop = false;
  bool closed = false;  // no chunk from `next` on will be begun

  auto work = [&](Worker& w) {
    for (;;) {
      size_t i;
      {
        std::unique_lock lock(mutex);
        changed.wait(lock,
                     [&] { return stop || closed || next >= chunks || next < used + window; });
        if (stop || closed || next >= chunks) return;
        // A chunk the spool will not take, judged by the chunks handed on so far, is not begun:
        // its work would be thrown away.
        if (expectedUpTo(bounds[next + 1], bounds[used], outcome.stored) > planned) {
          closed = true;
          changed.notify_all();
          return;
        }
        i = next++;
      }
      ChunkResult* result = &slots[i % window];
      result->storage.clear();
      result->counts = false;
      try {
        const int64_t end = bounds[i + 1];
        FileState chunk([end](const std::filesystem::path& path) -> RandomAccessFilePtr {
          return std::make_shared<ChunkFile>(RandomAccessFile::open(path), end);
        });
        chunk.setDirectory(directory);
        chunk.setFileName(fileName);
        chunk.setEncoding(encoding);
        chunk.setLogFormat(format);
        chunk.setFields(fields);
        chunk.setFilter(w.stateFilter);
        w.node->noted = false;
        w.parser->setStorage(&result->storage);
        w.parser->parse(chunk, encoding.value_or(""), bounds[i], INT32_MAX, w.requestFilter,
                        &quiet);
        result->counts = !w.node->noted && w.parser->rowErrors().empty() &&
                         w.parser->bytesConsumed() == end - bounds[i];
      } catch (...) {
        result->counts = false;
      }
      std::lock_guard lock(mutex);
      ready[i] = 1;
      changed.notify_all();
    }
  };

  // Ends the workers however the hand-off ends, also by the storage's failure.
  struct Join {
    std::vector<Worker>& workers;
    std::mutex& mutex;
    std::condition_variable& changed;
    bool& stop;
    ~Join() {
      {
        std::lock_guard lock(mutex);
        stop = true;
      }
      changed.notify_all();
      for (Worker& w : workers)
        if (w.thread.joinable()) w.thread.join();
    }
  } join{workers, mutex, changed, stop};
  size_t started = 0;
  try {
    for (Worker& w : workers) {
      w.thread = std::thread(work, std::ref(w));
      ++started;
    }
  } catch (const std::system_error&) {
    if (started == 0) return outcome;  // the threads that did start go on alone
  }

  for (size_t i = 0; i < chunks; ++i) {
    ChunkResult* result;
    {
      std::unique_lock lock(mutex);
      changed.wait(lock, [&] { return ready[i] != 0 || (closed && i >= next); });
      if (ready[i] == 0) break;
      result = &slots[i % window];
    }
    // A chunk that fills the spool is left to the sequential parse, which cuts it exactly.
    if (!result->counts || result->storage.storedCount() >= space - outcome.stored) break;
    result->storage.handTo(storage);
    std::lock_guard lock(mutex);
    outcome.stored += result->storage.storedCount();
    outcome.position = bounds[i + 1];
    used = i + 1;
    changed.notify_all();
  }
  return outcome;
}

}  // namespace zarvent::parser::reader
