// Reads the agent's configuration file into records and writes it back. Reading applies each
// member through its record's setter in document order (so "address" and "ras address" interact
// as written); writing shows every key, derived values included, in the fixed pretty layout.
// A new manager is made for every load; the configuration it holds is replaced as a whole and
// may be read by several threads.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "agent/server/AtomicFile.h"
#include "agent/server/config/Configuration.h"
#include "agent/server/config/ConfigurationException.h"
#include "json/Reader.h"
#include "json/Value.h"

namespace zarvent::agent::server::config {

class ConfigurationManager {
 public:
  // Moves the written temporary file over the configuration file; tests replace it to fail.
  using Replace = AtomicFile::Replace;

  // Reads nothing yet. A relative path is taken from the working directory.
  explicit ConfigurationManager(std::filesystem::path configFile, Replace replace = nullptr);

  // Reads and parses the whole file (comments and single quotes allowed; UTF-8, UTF-16 or
  // UTF-32). Throws IOException (unreadable file), json::ParseError, ConfigurationException or a
  // filter failure; the held configuration is then unchanged.
  void readConfiguration();
  // Replaces the file with the held configuration: a temporary file in the same directory,
  // flushed to disk, mode 0600, renamed over the old one. A failure leaves the old file whole.
  // Throws IOException, or ConfigurationException when no configuration is held.
  void writeConfiguration() const;

  std::shared_ptr<const Configuration> getConfig() const;
  // Installs a configuration without writing it.
  void setConfig(std::shared_ptr<const Configuration> config);
  const std::filesystem::path& getConfigFile() const { return configFile_; }

  // Builds the records from JSON text: CONFIG for the file, STRICT for a received body.
  static std::shared_ptr<Configuration> parseConfiguration(std::string_view text,
                                                           json::ReadMode mode);
  static std::shared_ptr<Configuration> fromJson(const json::Value& root);
  // Every key of every record in the written member order.
  static json::Value toJson(const Configuration& config);
  // The pretty text that writeConfiguration writes and /config shows.
  static std::string toText(const Configuration& config);

 private:
  std::filesystem::path configFile_;
  Replace replace_;
  mutable std::mutex mutex_;  // guards config_ only
  std::shared_ptr<const Configuration> config_;
};

}  // namespace zarvent::agent::server::config
