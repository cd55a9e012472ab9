/*
 * Builds filters from JSON text, applies them to records through accept, and checks the trees,
 * their JSON form, their copies and their equality. Fixed text goes through Filter::fromJson, and
 * the resulting node is then examined by dynamic_cast, by toJson or by its verdict on a record.
 * Two parameterised suites run tables of texts: one maps a text to the kind of node or the error
 * it gives, the other compares pairs of leaves. The tests share no mutable state, so they can run
 * in any order; the last one shares a single filter between threads.
 */
#include "agent/server/filter/Filter.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "agent/server/filter/FilterAnd.h"
#include "agent/server/filter/FilterNot.h"
#include "agent/server/filter/FilterOr.h"
#include "agent/server/filter/FilterValue.h"
#include "json/Reader.h"
#include "json/Writer.h"

namespace zarvent::agent::server::filter {
namespace {

// Here x holds a number written as text, while event does not. Numeric operations such as "l=" can
// therefore be made to fail by aiming them at event.
const json::Object kAnyRecord{{"event", "EXCP"}, {"x", "1"}};

TEST(FilterTest, BuildsTheTreeAndWritesItBack) {
  // The operation "=" is resolved from its pattern: "EXCP" is not a number, so it is written back
  // as "s=" below, whereas a pattern such as "7" gives "l=".
  FilterPtr f = Filter::fromJson(
      R"({"and":[{"property":"event","operation":"=","pattern":"EXCP"},{"not":{"property":"props.user","operation":"like","pattern":"^adm"}}]})");
  auto* a = dynamic_cast<const FilterAnd*>(f.get());
  ASSERT_NE(a, nullptr);
  // Has to be an ASSERT, because the next check indexes element 1 and would read past the end of a
  // shorter list.
  ASSERT_EQ(a->getFilters().size(), 2u);
  EXPECT_NE(dynamic_cast<const FilterNot*>(a->getFilters()[1].get()), nullptr);
  // The comparison is on exact text, so it also fixes the member order and the defaults written
  // for members the input left out, such as negate and if-not-exists.
  EXPECT_EQ(
      json::toCompact(f->toJson()),
      R"({"and":[{"property":"event","pattern":"EXCP","negate":false,"operation":"s=","if-not-exists":false},)"
      R"({"not":{"property":"props.user","pattern":"^adm","negate":false,"operation":"like","if-not-exists":false}}]})");
  // "props.user" reaches into the nested object. "bob" does not match "^adm", so the inner leaf
  // refuses, the "not" turns that into a pass, and both children of the "and" agree.
  EXPECT_TRUE(f->accept(json::Object{{"event", "EXCP"}, {"props", json::Object{{"user", "bob"}}}}));
  EXPECT_FALSE(
      f->accept(json::Object{{"event", "EXCP"}, {"props", json::Object{{"user", "admin"}}}}));
  EXPECT_FALSE(f->accept(json::Object{{"event", "CALL"}}));
}

struct TreeCase {
  const char* filter;
  const char* expected;  // "and", "or", "not", "leaf", "none", or "error: <message>"
};

std::string kindOf(const char* text) {
  try {
    FilterPtr f = Filter::fromJson(text);
    // This check must come before the casts: a cast of a null pointer yields null, so an absent
    // filter would fall through all of them and be reported as "leaf".
    if (!f) return "none";
    if (dynamic_cast<const FilterAnd*>(f.get())) return "and";
    if (dynamic_cast<const FilterOr*>(f.get())) return "or";
    if (dynamic_cast<const FilterNot*>(f.get())) return "not";
    return "leaf";
  } catch (const FilterException& e) {
    // An exception with an empty message gives exactly "error: ", which is what several rows of
    // the table expect.
    return std::string("error: ") + e.what();
  }
}

class TreeBuilding : public ::testing::TestWithParam<TreeCase> {};

TEST_P(TreeBuilding, DecidesTheKindByTheFirstNameFound) {
  EXPECT_EQ(kindOf(GetParam().filter), GetParam().expected) << GetParam().filter;
}

// Names are looked up in the order "and", "or", "not", whatever their order in the text:
// {"not":null,"or":[]} gives "or". A pattern alone is enough for a leaf, but property and
// operation without a pattern are an error. A null child or operand is accepted while building,
// whereas null in place of the array is refused.
INSTANTIATE_TEST_SUITE_P(
    Cases, TreeBuilding,
    ::testing::Values(
        TreeCase{"null", "none"}, TreeCase{"  null  trailing", "none"},
        TreeCase{R"({"and":[],"comment":"x"})", "and"}, TreeCase{R"({"or":[],"and":[]})", "and"},
        TreeCase{R"({"not":null,"or":[]})", "or"}, TreeCase{R"({"not":{"and":[]}})", "not"},
        TreeCase{R"({"not":null})", "not"}, TreeCase{R"({"and":[null]})", "and"},
        TreeCase{R"({'property':'event','pattern':'EXCP','operation':'s='})", "leaf"},
        TreeCase{R"({"pattern":"a","pattern":"b"})", "leaf"}, TreeCase{"{}", "error: "},
        TreeCase{R"({"comment":"x"})", "error: "},
        TreeCase{R"({"property":"x","operation":"empty"})", "error: "},
        TreeCase{R"({"and":null})", "error: Filter member \"and\" must be an array, not null"},
        TreeCase{R"({"or":null})", "error: Filter member \"or\" must be an array, not null"},
        TreeCase{R"({"and":{"pattern":"x"}})",
                 "error: Filter member \"and\" must be an array, not an object"},
        TreeCase{R"({"or":[1]})",
                 "error: Elements of filter member \"or\" must be objects or null, not a number"},
        TreeCase{R"({"not":[]})",
                 "error: Filter member \"not\" must be an object or null, not an array"},
        TreeCase{R"({"and":[{"and":[{}]}]})", "error: "},
        TreeCase{R"("text")", "error: A filter must be an object, not a text"},
        TreeCase{"[]", "error: A filter must be an object, not an array"}));

TEST(FilterTest, FromJsonPassesReaderFailuresOn) {
  EXPECT_THROW(Filter::fromJson(""), json::ParseError);
  EXPECT_THROW(Filter::fromJson("{\"and\":["), json::ParseError);
  EXPECT_THROW(Filter::fromJson("{/* c */}"), json::ParseError);
  // Last duplicate wins; text after the value is ignored.
  FilterPtr f =
      Filter::fromJson(R"({"property":"x","pattern":"a","pattern":"b","operation":"s="} junk)");
  // The cast is to a reference, so a node of another type throws std::bad_cast and fails the test
  // instead of yielding a null pointer.
  EXPECT_EQ(dynamic_cast<const FilterValue&>(*f).getPattern(), "b");
}

TEST(FilterTest, FromMapTakesParsedObjects) {
  json::Value v = json::parse(R"({"or":[{"property":"x","pattern":"1","operation":"s="}]})");
  FilterPtr f = Filter::fromMap(&v);
  EXPECT_TRUE(f->accept(kAnyRecord));
  EXPECT_EQ(Filter::fromMap(nullptr), nullptr);
  // A default-constructed Value holds JSON null; it must give the same absent filter as a null
  // pointer does.
  json::Value null;
  EXPECT_EQ(Filter::fromMap(&null), nullptr);
}

// With no children, "and" passes and "or" refuses, since no child decides otherwise. The third
// line negates the empty "and", so true becomes false.
TEST(FilterTest, EmptyCombinators) {
  EXPECT_TRUE(Filter::fromJson(R"({"and":[]})")->accept(kAnyRecord));
  EXPECT_FALSE(Filter::fromJson(R"({"or":[]})")->accept(kAnyRecord));
  EXPECT_FALSE(Filter::fromJson(R"({"not":{"and":[]}})")->accept(kAnyRecord));
}

TEST(FilterTest, AbsentOperandsFailWhenReached) {
  // Building succeeds with a null operand, and the exception comes from accept.
  EXPECT_THROW(Filter::fromJson(R"({"not":null})")->accept(kAnyRecord), FilterEvaluationException);
  EXPECT_THROW(Filter::fromJson(R"({"and":[null]})")->accept(kAnyRecord),
               FilterEvaluationException);
  EXPECT_THROW(Filter::fromJson(R"({"or":[null]})")->accept(kAnyRecord), FilterEvaluationException);
  // Not reached: an "or" whose first child passes, an "and" whose first child refuses.
  EXPECT_TRUE(Filter::fromJson(R"({"or":[{"and":[]},null]})")->accept(kAnyRecord));
  // The empty "or" refuses, which settles the "and" before its null child is reached.
  EXPECT_FALSE(Filter::fromJson(R"({"and":[{"or":[]},null]})")->accept(kAnyRecord));
  // A failing leaf after the deciding child is never evaluated.
  EXPECT_TRUE(Filter::fromJson(R"({"or":[{"property":"x","pattern":"1","operation":"s="},)"
                               R"({"property":"event","pattern":"1","operation":"l="}]})")
                  ->accept(kAnyRecord));
  // The same two leaves as in the "or" above. Here x = "1" passes, which does not settle an "and",
  // so the second leaf is evaluated and fails to read "EXCP" as a number.
  EXPECT_THROW(Filter::fromJson(R"({"and":[{"property":"x","pattern":"1","operation":"s="},)"
                                R"({"property":"event","pattern":"1","operation":"l="}]})")
                   ->accept(kAnyRecord),
               NumberFormatException);
}

TEST(FilterTest, AndJoinsTwoFiltersStateFirst) {
  FilterPtr a = Filter::fromJson(R"({"property":"x","pattern":"1","operation":"s="})");
  FilterPtr b = Filter::fromJson(R"({"property":"event","pattern":"EXCP","operation":"s="})");
  EXPECT_EQ(Filter::and_(nullptr, nullptr), nullptr);
  // With one side absent, the other pointer itself comes back, with no "and" node wrapped around
  // it.
  EXPECT_EQ(Filter::and_(a, nullptr), a);
  EXPECT_EQ(Filter::and_(nullptr, b), b);
  FilterPtr both = Filter::and_(a, b);
  auto* node = dynamic_cast<const FilterAnd*>(both.get());
  ASSERT_NE(node, nullptr);
  ASSERT_EQ(node->getFilters().size(), 2u);
  // Comparing FilterPtr values compares addresses, so this requires the node to hold the given
  // filters themselves, in argument order, and not equal copies.
  EXPECT_EQ(node->getFilters()[0], a);
  EXPECT_EQ(node->getFilters()[1], b);
  EXPECT_TRUE(both->accept(kAnyRecord));
}

TEST(FilterTest, CopiesEqualAndHashLikeTheirSource) {
  FilterPtr src = Filter::fromJson(R"({"property":"x","operation":"=","pattern":"7"})");
  FilterPtr copy = src->copy();
  EXPECT_NE(copy, src);
  // The copy carries the resolved operation: "=" with pattern "7" has become "l=".
  EXPECT_EQ(dynamic_cast<const FilterValue&>(*copy).getOperation(), "l=");
  EXPECT_TRUE(copy->equals(src.get()));
  EXPECT_TRUE(src->equals(copy.get()));
  EXPECT_EQ(copy->hashCode(), src->hashCode());

  FilterPtr tree = Filter::fromJson(R"({"or":[{"not":{"property":"a","pattern":"b"}},null]})");
  FilterPtr c1 = tree->copy();
  FilterPtr c2 = c1->copy();
  EXPECT_EQ(json::toCompact(c2->toJson()), json::toCompact(tree->toJson()));
  EXPECT_TRUE(c2->equals(tree.get()));
  EXPECT_TRUE(c2->equals(c1.get()));
  EXPECT_EQ(c1->hashCode(), tree->hashCode());
  EXPECT_EQ(c2->hashCode(), tree->hashCode());
  // The source may go away; its copies still hash and compare alike.
  int32_t h = tree->hashCode();
  // The hash is saved first because tree is null after this line and can no longer be called.
  tree.reset();
  EXPECT_EQ(c2->hashCode(), h);
  EXPECT_TRUE(c2->equals(c1.get()));
}

TEST(FilterTest, EqualityByStructure) {
  const char* text = R"({"and":[{"property":"a","pattern":"b"},{"or":[null]}]})";
  FilterPtr x = Filter::fromJson(text);
  FilterPtr y = Filter::fromJson(text);
  EXPECT_TRUE(x->equals(y.get()));
  EXPECT_TRUE(x->equals(x.get()));
  EXPECT_FALSE(x->equals(nullptr));
  // The temporary behind get() lives until the end of the full expression, so the raw pointer
  // stays valid during equals.
  EXPECT_FALSE(Filter::fromJson(R"({"and":[]})")->equals(Filter::fromJson(R"({"or":[]})").get()));
  // An absent child differs from an empty "and", though both lists have one element.
  EXPECT_FALSE(Filter::fromJson(R"({"and":[null]})")
                   ->equals(Filter::fromJson(R"({"and":[{"and":[]}]})").get()));
  EXPECT_TRUE(
      Filter::fromJson(R"({"not":null})")->equals(Filter::fromJson(R"({"not":null})").get()));
  EXPECT_FALSE(
      Filter::fromJson(R"({"and":[]})")->equals(Filter::fromJson(R"({"and":[null]})").get()));
}

struct LeafPair {
  const char* a;
  const char* b;
  // Expected in both directions; true also demands equal hash codes.
  bool equal;
};

class LeafEquality : public ::testing::TestWithParam<LeafPair> {};

TEST_P(LeafEquality, ComparesEveryMemberThatChangesTheTest) {
  FilterPtr a = Filter::fromJson(GetParam().a);
  FilterPtr b = Filter::fromJson(GetParam().b);
  EXPECT_EQ(a->equals(b.get()), GetParam().equal) << GetParam().a << " vs " << GetParam().b;
  EXPECT_EQ(b->equals(a.get()), GetParam().equal);
  // Unequal filters may share a hash code, so hashes are compared just for pairs expected to be
  // equal.
  if (GetParam().equal) {
    EXPECT_EQ(a->hashCode(), b->hashCode());
  }
}

// Member order in the text does not matter, and "=" with "5" equals "l=" because operations are
// compared after being resolved. A missing property equals a null one but differs from the text
// "null".
INSTANTIATE_TEST_SUITE_P(
    Cases, LeafEquality,
    ::testing::Values(
        LeafPair{R"({"property":"a","pattern":"x","operation":"s="})",
                 R"({"operation":"s=","property":"a","pattern":"x"})", true},
        LeafPair{R"({"property":"a","pattern":"5","operation":"="})",
                 R"({"property":"a","pattern":"5","operation":"l="})", true},
        LeafPair{R"({"property":"a","pattern":"x","operation":"s="})",
                 R"({"property":"a","pattern":"y","operation":"s="})", false},
        LeafPair{R"({"property":"a","pattern":"x","operation":"s="})",
                 R"({"property":"a","pattern":"x","operation":"s>"})", false},
        LeafPair{R"({"property":"a","pattern":"5","operation":"l="})",
                 R"({"property":"a","pattern":"6","operation":"l="})", false},
        LeafPair{R"({"property":"a","pattern":"x"})", R"({"property":"b","pattern":"x"})", false},
        LeafPair{R"({"property":"a","pattern":"x"})",
                 R"({"property":"a","pattern":"x","negate":true})", false},
        LeafPair{R"({"property":"a","pattern":"x"})",
                 R"({"property":"a","pattern":"x","if-not-exists":true})", false},
        LeafPair{R"({"pattern":"x"})", R"({"property":null,"pattern":"x"})", true},
        LeafPair{R"({"pattern":"x"})", R"({"property":"null","pattern":"x"})", false}));

TEST(FilterTest, CopyOfALeafWithoutPropertyStillHasNone) {
  FilterPtr f = Filter::fromJson(R"({"pattern":"x"})");
  EXPECT_EQ(
      json::toCompact(f->toJson()),
      R"({"property":null,"pattern":"x","negate":false,"operation":"like","if-not-exists":false})");
  FilterPtr c = f->copy();
  EXPECT_FALSE(dynamic_cast<const FilterValue&>(*c).getProperty().has_value());
  // The record has a member called "null" that would match the pattern. If copying turned the
  // absent property into that text, accept would return true instead of throwing.
  EXPECT_THROW(c->accept(json::Object{{"null", "x"}}), FilterEvaluationException);
}

TEST(FilterTest, CombinatorsShowTypeAndIdentity) {
  FilterPtr f = Filter::fromJson(R"({"and":[]})");
  // rfind with position 0 can match just at the start, so this is a prefix test; what follows the
  // @ is left unchecked.
  EXPECT_EQ(f->toString().rfind("com.zarvent.agent.server.filter.FilterAnd@", 0), 0u);
}

}  // namespace
}  // namespace zarvent::agent::server::filter

namespace zarvent::agent::server::filter {
namespace {

TEST(FilterConcurrencyTest, OneFilterEvaluatedByManyThreads) {
  // The temporary filter is released at the end of this statement, so the threads work on the copy
  // alone.
  FilterPtr f = Filter::fromJson(R"({"or":[{"property":"Usr","operation":"like","pattern":"^Бух"},
                                          {"property":"n","operation":"l>","pattern":"10"}]})")
                    ->copy();
  const json::Object yes{{"Usr", "Бухгалтер"}, {"n", "1"}};
  const json::Object no{{"Usr", "Админ"}, {"n", "5"}};
  // "x" does not match the first leaf, so the "or" goes on to the second, where "z" is not a
  // number and accept throws. In the record above both leaves refuse, as 5 is not greater than 10.
  const json::Object fails{{"Usr", "x"}, {"n", "z"}};
  std::atomic<int> wrong{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    // Captures by reference, which holds because the threads are joined before these locals go out
    // of scope. Each of the 8 threads makes 2000 rounds.
    threads.emplace_back([&] {
      for (int i = 0; i < 2000; ++i) {
        if (!f->accept(yes) || f->accept(no)) ++wrong;
        try {
          f->accept(fails);
          // Reached just when accept returned instead of throwing, which counts as a wrong result.
          // An exception of another type would leave the thread function and end the process.
          ++wrong;
        } catch (const NumberFormatException&) {
        }
      }
    });
  }
  // All threads must finish before wrong is read, and destroying a thread that is still joinable
  // would call std::terminate.
  for (auto& t : threads) t.join();
  EXPECT_EQ(wrong.load(), 0);
}

}  // namespace
}  // namespace zarvent::agent::server::filter
