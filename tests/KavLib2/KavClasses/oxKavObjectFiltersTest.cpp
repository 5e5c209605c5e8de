#include "KavLib2/KavClasses/oxKavObjectFilters.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "KavLib2/KavClasses/FilterTestSupport.h"
#include "RoViz/Text/oxTranslate.h"
#include "RoViz/Win32/SysExceptions.h"

using filtertest::TDoc;

namespace {

int disposedCount = 0;

// A filter that records what the chain routines do with it.
class TProbe : public TObjectFilter {
 public:
  TProbe(std::string tag, std::vector<std::string>* log, double value = 0.0, bool ok = true)
      : tag_(std::move(tag)), log_(log), value_(value), ok_(ok) {}

  int Prepared = 0;

  bool Prepare() override {
    ++Prepared;
    return ok_;
  }
  void Apply(TBitmap*, int32_t, int32_t) override {
    if (log_) log_->push_back(tag_);
  }
  double GetValue() override { return value_; }
  int32_t GetParamCount() override { return 2; }
  void GetParamInfo(TFilterParamInfoArray& info) override {
    info.assign(2, TFilterParamInfo{});
    MakeFilterParamInfo(info[0], "Amount", u"", 100, 100, 0, TFilterParamInfo::kNumber);
    MakeFilterParamInfo(info[1], "Mode", u"Blend mode", 0, 0, 0, TFilterParamInfo::kChoice);
    info[1].ChoiceValues = {u"a", u"b", u"c"};
    info[1].ChoiceTexts = {u"Shown A", u"Shown B"};
  }

 protected:
  void Dispose() override {
    ++disposedCount;
    TObjectFilter::Dispose();
  }

 private:
  std::string tag_;
  std::vector<std::string>* log_;
  double value_;
  bool ok_;
};

TObjectFilter* Probe(const char* tag, std::vector<std::string>* log = nullptr, double value = 0) {
  return MakeRef<TProbe>(tag, log, value).detach();
}

const char kFilters[] =
    "[S]\r\n"
    "object Levels:Filter\r\n"
    "  Min=3\r\n"
    "end\r\n"
    "object Known:Filter\r\n"
    "  id={11111111-2222-4333-8444-555555555555}\r\n"
    "  $rev=7\r\n"
    "  Disable=1\r\n"
    "  Mode=b\r\n"
    "end\r\n";

}  // namespace

TEST(ObjectFilters, LoadFromNodeTakesANodeAndFollowsItsRevision) {
  TDoc doc(kFilters);
  TIniObject* levels = doc.Node(u"Levels");
  TRef<TProbe> filter = MakeRef<TProbe>("f", nullptr);
  ASSERT_TRUE(filter->LoadFromNode(levels));
  // A fresh node gets a GUID id; the filter takes its name, id and revision.
  const std::string id = TDoc::Value(levels, "id");
  EXPECT_EQ(id.size(), 38u);
  EXPECT_EQ(id.front(), '{');
  EXPECT_EQ(id[24], '-');
  EXPECT_EQ(filter->Id, id);
  EXPECT_EQ(filter->Name, u"Levels");
  EXPECT_EQ(filter->Revision, 0);
  EXPECT_EQ(filter->Prepared, 1);
  EXPECT_FALSE(filter->Inactive);
  EXPECT_FALSE(filter->Disabled);

  // Its own node again: accepted, not prepared again, the disable flag re-read.
  TDoc::Set(levels, "Disable", "1");
  EXPECT_TRUE(filter->LoadFromNode(levels));
  EXPECT_EQ(filter->Prepared, 1);
  EXPECT_TRUE(filter->Disabled);

  // An edit through the filter bumps "$rev"; the node is still its own and is prepared again.
  EXPECT_EQ(filter->SetParamText(0, u"42"), 1);
  EXPECT_EQ(TDoc::Value(levels, "$rev"), "1");
  EXPECT_EQ(TDoc::Value(levels, "Amount"), "42");
  EXPECT_TRUE(filter->LoadFromNode(levels));
  EXPECT_EQ(filter->Prepared, 2);

  // Another writer changed "$rev", or the node is another filter's: refused, nothing changes.
  TDoc::Set(levels, "$rev", "5");
  EXPECT_FALSE(filter->LoadFromNode(levels));
  EXPECT_EQ(filter->Revision, 1);
  EXPECT_FALSE(filter->LoadFromNode(doc.Node(u"Known")));
  EXPECT_EQ(filter->Node, levels);
  EXPECT_EQ(filter->Prepared, 2);

  // A node with an id and a revision keeps them; a failed preparation marks the filter inactive.
  TRef<TProbe> other = MakeRef<TProbe>("g", nullptr, 0.0, false);
  other->Name = u"Given";
  ASSERT_TRUE(other->LoadFromNode(doc.Node(u"Known")));
  EXPECT_EQ(other->Id, "{11111111-2222-4333-8444-555555555555}");
  EXPECT_EQ(other->Revision, 7);
  EXPECT_EQ(other->Name, u"Given");
  EXPECT_TRUE(other->Disabled);
  EXPECT_TRUE(other->Inactive);
}

TEST(ObjectFilters, RevisionsFromShowDataDoNotOverflow) {
  TDoc doc("[S]\r\nobject Top:Filter\r\n  $rev=9223372036854775807\r\nend\r\n");
  TRef<TProbe> filter = MakeRef<TProbe>("f", nullptr);
  ASSERT_TRUE(filter->LoadFromNode(doc.Node(u"Top")));
  EXPECT_EQ(filter->Prepared, 1);
  EXPECT_TRUE(filter->LoadFromNode(doc.Node(u"Top")));
  EXPECT_EQ(filter->Prepared, 1);
  filter->BumpRevision();
  EXPECT_EQ(TDoc::Value(doc.Node(u"Top"), "$rev"), "-9223372036854775808");
  EXPECT_EQ(FilterChainStamp(filter.get()), u"");
}

TEST(ObjectFilters, ParamTextsMapChoices) {
  TDoc doc(kFilters);
  TRef<TProbe> filter = MakeRef<TProbe>("f", nullptr);
  ASSERT_TRUE(filter->LoadFromNode(doc.Node(u"Known")));
  std::u16string text;
  filter->GetParamText(1, text);
  EXPECT_EQ(text, u"Shown B");
  filter->GetParamText(0, text);
  EXPECT_EQ(text, u"");
  filter->GetParamText(2, text);
  EXPECT_EQ(text, u"");
  filter->GetParamText(-1, text);
  EXPECT_EQ(text, u"");

  EXPECT_EQ(filter->SetParamText(1, u"Shown A"), 1);
  EXPECT_EQ(TDoc::Value(doc.Node(u"Known"), "Mode"), "a");
  EXPECT_EQ(TDoc::Value(doc.Node(u"Known"), "$rev"), "8");
  EXPECT_EQ(filter->SetParamText(1, u"Shown A"), 0);  // unchanged: no bump
  EXPECT_EQ(TDoc::Value(doc.Node(u"Known"), "$rev"), "8");
  EXPECT_EQ(filter->SetParamText(5, u"x"), 0);
  // A stored value without a text (c) or outside the choices shows as empty.
  TDoc::Set(doc.Node(u"Known"), "Mode", "c");
  filter->GetParamText(1, text);
  EXPECT_EQ(text, u"");
  TDoc::Set(doc.Node(u"Known"), "Mode", "zzz");
  filter->GetParamText(1, text);
  EXPECT_EQ(text, u"");
}

TEST(ObjectFilters, ChainRoutines) {
  std::vector<std::string> log;
  disposedCount = 0;
  TObjectFilter* a = Probe("a", &log, 1.0);
  TObjectFilter* b = Probe("b", &log, 2.0);
  TObjectFilter* c = Probe("c", &log, 3.0);
  TObjectFilter* head = LinkFilter(a, LinkFilter(b, LinkFilter(c, nullptr)));
  ASSERT_EQ(head, a);
  EXPECT_EQ(LinkFilter(nullptr, b), b);

  ApplyFilterChain(head, nullptr, 1, 1);
  EXPECT_EQ(log, (std::vector<std::string>{"c", "b", "a"}));
  a->Disabled = true;
  log.clear();
  ApplyFilterChain(head, nullptr, 1, 1);
  EXPECT_EQ(log, (std::vector<std::string>{"c", "b"}));

  double value = -1;
  EXPECT_TRUE(EvalFilterChainDouble(head, value));
  EXPECT_EQ(value, 2.0);  // the first enabled member from the head
  float single = -1;
  EXPECT_TRUE(EvalFilterChainSingle(head, single));
  EXPECT_EQ(single, 2.0f);
  b->Disabled = c->Disabled = true;
  value = -1;
  EXPECT_FALSE(EvalFilterChainDouble(head, value));
  EXPECT_EQ(value, -1.0);

  EXPECT_EQ(FilterChainStamp(head), u"");
  a->Revision = 5;
  c->Revision = 7;
  EXPECT_EQ(FilterChainStamp(head), u"12");
  b->Revision = -20;
  EXPECT_EQ(FilterChainStamp(head), u"");

  head = ReverseFilterChain(head);
  EXPECT_EQ(head, c);
  EXPECT_EQ(c->Next, b);
  EXPECT_EQ(b->Next, a);
  EXPECT_EQ(a->Next, nullptr);

  TObjectFilter* rest = DetachNextFilter(head);
  EXPECT_EQ(rest, b);
  EXPECT_EQ(head->Next, nullptr);
  EXPECT_EQ(DetachNextFilter(nullptr), nullptr);
  FreeFilterChain(head);
  EXPECT_EQ(head, nullptr);
  EXPECT_EQ(disposedCount, 1);
  FreeFilterChain(rest);
  EXPECT_EQ(disposedCount, 3);
}

TEST(ObjectFilters, LongChainsAreReleasedWithoutDeepRecursion) {
  disposedCount = 0;
  TObjectFilter* head = nullptr;
  for (int i = 0; i < 300000; ++i) head = LinkFilter(Probe("x"), head);
  // A member someone else holds stays alive with the rest of its chain.
  TObjectFilter* held = head->Next->Next;
  held->_AddRef();
  FreeFilterChain(head);
  EXPECT_EQ(disposedCount, 2);
  held->Free();
  EXPECT_EQ(disposedCount, 300000);
}

TEST(ObjectFilters, IsActiveAsksTheNextFilter) {
  class TAnswer : public TProbe {
   public:
    explicit TAnswer(int32_t answer) : TProbe("n", nullptr), answer_(answer) {}
    int32_t IsActive() override { return answer_; }

   private:
    int32_t answer_;
  };
  TRef<TProbe> head = MakeRef<TProbe>("h", nullptr);
  EXPECT_EQ(head->IsActive(), 0);
  head->Next = MakeRef<TAnswer>(1).detach();
  EXPECT_EQ(head->IsActive(), 1);
  FreeAndNil(head->Next);
  head->Next = MakeRef<TAnswer>(2).detach();
  EXPECT_THROW(head->IsActive(), EAbort);
}

TEST(ObjectFilters, DescriptorNamesAreTranslated) {
  TFilterParamInfo info;
  MakeFilterParamInfo(info, "Bright", u"", 0, 100, -100, TFilterParamInfo::kNumber);
  EXPECT_EQ(info.DisplayName, u"Bright");  // no handler: the default
  SetTranslationHandler(filtertest::Bracket);
  MakeFilterParamInfo(info, "Bright", u"Brightness", 1, 100, -100, TFilterParamInfo::kNumber);
  EXPECT_EQ(info.DisplayName, u"Objects|filteropt_Brightness|Brightness");
  MakeFilterParamInfo(info, "Bright", u"", 1, 100, -100, TFilterParamInfo::kNumber);
  EXPECT_EQ(info.DisplayName, u"Objects|filteropt_Bright|Bright");
  SetTranslationHandler(nullptr);
  EXPECT_EQ(info.Key, "Bright");
  EXPECT_EQ(info.Default, 1.0);
  EXPECT_EQ(info.Maximum, 100.0);
  EXPECT_EQ(info.Minimum, -100.0);
}
