/*
 * Turns a Java regular expression into PCRE2 syntax, compiles it once and runs bounded searches
 * with it. The constructor sends the text through a single left-to-right rewriting pass, compiles
 * the result and keeps the code and a match context until the destructor frees them. Both public
 * searches end in one private call, which sorts the engine's return code into true, false or an
 * exception. Match data and JIT stack are kept per thread, so one compiled object can serve
 * several threads at once.
 */
#include "agent/server/filter/JavaPattern.h"

#include <pcre2.h>

#include <cstring>
#include <memory>

#include "agent/server/filter/FilterErrors.h"

namespace zarvent::agent::server::filter {

namespace {

struct PosixClass {
  const char* java;
  const char* posix;
};

constexpr PosixClass kPosixClasses[] = {
    {"Lower", "lower"}, {"Upper", "upper"}, {"ASCII", "ascii"}, {"Alpha", "alpha"},
    {"Digit", "digit"}, {"Alnum", "alnum"}, {"Punct", "punct"}, {"Graph", "graph"},
    {"Print", "print"}, {"Blank", "blank"}, {"Cntrl", "cntrl"}, {"XDigit", "xdigit"},
    {"Space", "space"},
};

struct Block {
  const char* name;
  const char* range;
};

constexpr Block kBlocks[] = {
    {"BasicLatin", "\\x{0000}-\\x{007F}"}, {"Latin-1Supplement", "\\x{0080}-\\x{00FF}"},
    {"Cyrillic", "\\x{0400}-\\x{04FF}"},   {"CyrillicSupplement", "\\x{0500}-\\x{052F}"},
    {"Greek", "\\x{0370}-\\x{03FF}"},
};

bool isHex(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// Rewrites \p{Name}/\P{Name}; returns false when the name needs no rewriting.
bool rewriteProperty(std::string& out, std::string_view name, bool negated, bool inClass) {
  for (const auto& pc : kPosixClasses) {
    if (name == pc.java) {
      // PCRE2 reads [:name:] as a class just inside brackets, so outside a class it gets a pair of
      // its own: \P{Alpha} becomes [[:^alpha:]] there and [:^alpha:] within a class.
      std::string cls = std::string("[:") + (negated ? "^" : "") + pc.posix + ":]";
      out += inClass ? cls : "[" + cls + "]";
      return true;
    }
  }
  if (name.size() > 2 && name.substr(0, 2) == "In") {
    for (const auto& b : kBlocks) {
      if (name.substr(2) == b.name) {
        if (inClass && !negated) {
          out += b.range;
        } else {
          out += std::string("[") + (negated ? "^" : "") + b.range + "]";
        }
        return true;
      }
    }
  }
  if (name.size() > 2 && name.substr(0, 2) == "Is") {
    out += negated ? "\\P{" : "\\p{";
    out.append(name.substr(2));
    out += "}";
    return true;
  }
  // The output is still untouched here; the caller copies the first two characters of the escape
  // and goes on with the brace, so \p{Lu} arrives as written.
  return false;
}

// PCRE2 calls this at match time. The stack may grow from 32 KiB to 1 MiB; a search needing more
// ends in PCRE2_ERROR_JIT_STACKLIMIT. Two matches must not use one stack at once, hence one per
// thread.
pcre2_jit_stack* threadJitStack(void*) {
  struct Holder {
    pcre2_jit_stack* stack = pcre2_jit_stack_create(32 * 1024, 1024 * 1024, nullptr);
    ~Holder() { pcre2_jit_stack_free(stack); }
  };
  thread_local Holder holder;
  return holder.stack;
}

// One offset pair is enough, since search() reads no positions. When groups captured something,
// the match then returns 0 instead of a pair count, so 0 must count as success.
pcre2_match_data* threadMatchData() {
  struct Holder {
    pcre2_match_data* data = pcre2_match_data_create(1, nullptr);
    ~Holder() { pcre2_match_data_free(data); }
  };
  thread_local Holder holder;
  return holder.data;
}

std::string errorText(int code) {
  PCRE2_UCHAR buf[256];
  int n = pcre2_get_error_message(code, buf, sizeof buf);
  if (n < 0) return "error " + std::to_string(code);
  return std::string(reinterpret_cast<const char*>(buf), static_cast<size_t>(n));
}

}  // namespace

std::string JavaPattern::translate(std::string_view p) {
  std::string out;
  out.reserve(p.size() + 8);
  // Holds just 0 or 1: nested classes are not counted, and the first unescaped ] closes the class.
  int classDepth = 0;
  size_t i = 0;
  while (i < p.size()) {
    char c = p[i];
    if (c == '\\' && i + 1 < p.size()) {
      char e = p[i + 1];
      if (e == 'Q') {
        // Quoted text is copied whole, so that brackets in it are not taken for syntax. Without \E
        // the quote runs to the end.
        size_t end = p.find("\\E", i + 2);
        size_t stop = end == std::string_view::npos ? p.size() : end + 2;
        out.append(p.substr(i, stop - i));
        i = stop;
        continue;
      }
      if (e == 'u' && i + 5 < p.size() && isHex(p[i + 2]) && isHex(p[i + 3]) && isHex(p[i + 4]) &&
          isHex(p[i + 5])) {
        out += "\\x{";
        out.append(p.substr(i + 2, 4));
        out += "}";
        i += 6;
        continue;
      }
      if ((e == 'p' || e == 'P') && i + 2 < p.size() && p[i + 2] == '{') {
        size_t close = p.find('}', i + 3);
        if (close != std::string_view::npos &&
            rewriteProperty(out, p.substr(i + 3, close - i - 3), e == 'P', classDepth > 0)) {
          i = close + 1;
          continue;
        }
      }
      out.append(p.substr(i, 2));
      i += 2;
      continue;
    }
    if (classDepth > 0) {
      if (c == '[' && i + 1 < p.size() && p[i + 1] == ':') {
        // "[:" inside a class is literal in Java; keep PCRE2 from reading a POSIX class.
        out += "\\[";
        ++i;
        continue;
      }
      if (c == ']') classDepth = 0;
      out.push_back(c);
      ++i;
      continue;
    }
    if (c == '[') {
      classDepth = 1;
      out.push_back(c);
      ++i;
      // A leading "^" and a "]" right after the opening bracket are part of the class.
      if (i < p.size() && p[i] == '^') out.push_back(p[i++]);
      if (i < p.size() && p[i] == ']') out.push_back(p[i++]);
      continue;
    }
    if (c == '(' && i + 1 < p.size() && p[i + 1] == '?') {
      // Inline flags "(?idmsuxU-idmsuxU)" or "(?flags:": keep only those PCRE2 shares.
      size_t j = i + 2;
      while (j < p.size() && std::strchr("idmsuxUc-", p[j]) != nullptr && p[j] != '\0') ++j;
      // An empty run, as in (?: or (?<name>, falls through and is copied as written. (?iu) becomes
      // (?i), (?u:x) becomes (?:x), (?i-u) loses its dangling minus, and (?u) vanishes altogether.
      if (j > i + 2 && j < p.size() && (p[j] == ')' || p[j] == ':')) {
        std::string flags;
        for (size_t k = i + 2; k < j; ++k)
          if (std::strchr("imsx-", p[k]) != nullptr) flags.push_back(p[k]);
        while (!flags.empty() && flags.back() == '-') flags.pop_back();
        if (flags.empty() && p[j] == ')') {
          i = j + 1;
          continue;
        }
        out += "(?" + flags;
        out.push_back(p[j]);
        i = j + 1;
        continue;
      }
    }
    out.push_back(c);
    ++i;
  }
  return out;
}

JavaPattern::JavaPattern(std::string_view expression, uint32_t matchLimit)
    : expression_(expression) {
  std::string translated = translate(expression);
  pcre2_compile_context* cctx = pcre2_compile_context_create(nullptr);
  pcre2_set_newline(cctx, PCRE2_NEWLINE_ANY);
  int error = 0;
  PCRE2_SIZE offset = 0;
  pcre2_code* code =
      pcre2_compile(reinterpret_cast<PCRE2_SPTR>(translated.data()), translated.size(),
                    PCRE2_UTF | PCRE2_MATCH_INVALID_UTF, &error, &offset, cctx);
  // Freed before the check, because the destructor does not run when the constructor throws below.
  pcre2_compile_context_free(cctx);
  if (code == nullptr) {
    throw PatternSyntaxException(errorText(error) + " near index " + std::to_string(offset) +
                                 " of the expression " + expression_);
  }
  pcre2_jit_compile(code, PCRE2_JIT_COMPLETE);  // without JIT the interpreter still works
  pcre2_match_context* mctx = pcre2_match_context_create(nullptr);
  // The depth limit bounds the interpreter, which runs when there is no JIT code; JIT code is held
  // by the match limit and its stack size.
  pcre2_set_match_limit(mctx, matchLimit);
  pcre2_set_depth_limit(mctx, matchLimit);
  pcre2_jit_stack_assign(mctx, threadJitStack, nullptr);
  code_ = code;
  context_ = mctx;
}

JavaPattern::~JavaPattern() {
  pcre2_match_context_free(static_cast<pcre2_match_context*>(context_));
  pcre2_code_free(static_cast<pcre2_code*>(code_));
}

bool JavaPattern::search(std::string_view subject, uint32_t options) const {
  int rc = pcre2_match(static_cast<const pcre2_code*>(code_),
                       reinterpret_cast<PCRE2_SPTR>(subject.data()), subject.size(), 0, options,
                       threadMatchData(), static_cast<pcre2_match_context*>(context_));
  if (rc >= 0) return true;
  if (rc == PCRE2_ERROR_NOMATCH) return false;
  // A search cut short is undecided, so it must not be reported as no match.
  if (rc == PCRE2_ERROR_MATCHLIMIT || rc == PCRE2_ERROR_DEPTHLIMIT || rc == PCRE2_ERROR_HEAPLIMIT ||
      rc == PCRE2_ERROR_JIT_STACKLIMIT) {
    throw FilterEvaluationException("The regular expression " + expression_ +
                                    " ran past its match limit on a value of " +
                                    std::to_string(subject.size()) + " bytes");
  }
  throw FilterEvaluationException("The regular expression " + expression_ +
                                  " failed: " + errorText(rc));
}

bool JavaPattern::find(std::string_view subject) const { return search(subject, 0); }

bool JavaPattern::matches(std::string_view subject) const {
  // Anchoring at both ends makes the engine backtrack until the match fills the subject: a|ab
  // matches ab, although its first alternative stops after one byte.
  return search(subject, PCRE2_ANCHORED | PCRE2_ENDANCHORED);
}

}  // namespace zarvent::agent::server::filter
