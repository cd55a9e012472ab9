// A regular expression in the Java dialect that filters and users write, compiled once on PCRE2
// (8-bit, UTF, JIT) and searched with a match limit, so a runaway pattern fails the one search
// instead of hanging the request. Immutable after construction; safe to share across threads
// (each thread matches with its own scratch data).
//
// Java syntax that PCRE2 lacks is rewritten: \uXXXX, the POSIX-style classes \p{Alpha},
// \p{Punct}, ... (ASCII, as in Java), \p{IsX} (script, category or property X), the blocks
// \p{InBasicLatin}, \p{InLatin-1Supplement}, \p{InCyrillic}, \p{InCyrillicSupplement} and
// \p{InGreek}, and the inline flags u, d, U and c, which PCRE2 does not know and are dropped.
// Not rewritten: nested classes and class intersection ([a-z&&[^x]]), other Unicode blocks and
// \p{javaXxx} classes; such patterns are refused or match as PCRE2 reads them. Line ends for "."
// and "$" are any Unicode newline. Unlike Java, (?i) also folds non-ASCII letters.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace zarvent::agent::server::filter {

class JavaPattern {
 public:
  static constexpr uint32_t kDefaultMatchLimit = 5'000'000;

  // Throws PatternSyntaxException with the engine's message, the offset and the expression.
  explicit JavaPattern(std::string_view expression, uint32_t matchLimit = kDefaultMatchLimit);
  ~JavaPattern();
  JavaPattern(const JavaPattern&) = delete;
  JavaPattern& operator=(const JavaPattern&) = delete;

  // True when the expression occurs somewhere in `subject`. Throws FilterEvaluationException
  // when the search runs past the match limit. Bytes that are no valid UTF-8 never match.
  bool find(std::string_view subject) const;
  // True when the expression matches the whole of `subject`.
  bool matches(std::string_view subject) const;

  // The expression as written.
  const std::string& expression() const { return expression_; }

  // The PCRE2 form of a Java expression (exposed for tests).
  static std::string translate(std::string_view expression);

 private:
  bool search(std::string_view subject, uint32_t options) const;

  std::string expression_;
  void* code_ = nullptr;     // pcre2_code_8
  void* context_ = nullptr;  // pcre2_match_context_8
};

}  // namespace zarvent::agent::server::filter
