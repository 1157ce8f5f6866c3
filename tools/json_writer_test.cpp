// The JSON writer: every string it writes is one that a JSON reader reads
// back as the text given, and separators stand where JSON wants them.
#include "tools/json_writer.h"

#include <gtest/gtest.h>

namespace vantrel::cli {
namespace {

TEST(JsonString, EscapesWhatJsonRequiresAndWritesTheRestAsUtf8) {
  const struct {
    std::u16string text;
    std::string json;
  } cases[] = {
      {u"", "\"\""},
      {u"plain", "\"plain\""},
      {u"say \"hi\"", "\"say \\\"hi\\\"\""},
      {u"back\\slash", "\"back\\\\slash\""},
      {u"tab\tnew\nline\rfeed\fbs\b", "\"tab\\tnew\\nline\\rfeed\\fbs\\b\""},
      {std::u16string(u"nul\0one\x01unit\x1f", 13), "\"nul\\u0000one\\u0001unit\\u001f\""},
      {u"\x7f", "\"\x7f\""},
      {u"caf\u00e9 \u20ac", "\"caf\xc3\xa9 \xe2\x82\xac\""},
      // A surrogate pair is one character, written as its four UTF-8 bytes.
      {u"\U0001F600", "\"\xf0\x9f\x98\x80\""},
      // Lone surrogates have no UTF-8 form; they stay escapes.
      {u"a\xd800z", "\"a\\ud800z\""},
      {u"\xdc00", "\"\\udc00\""},
      {u"\xdbff", "\"\\udbff\""},
      {u"\xdc00\xd800", "\"\\udc00\\ud800\""},
      {u"\xd83d\xd83d\xde00", "\"\\ud83d\xf0\x9f\x98\x80\""},
  };
  for (const auto& c : cases) EXPECT_EQ(JsonString(c.text), c.json);
}

TEST(JsonWriter, PlacesSeparatorsBetweenMembersAndElements) {
  JsonWriter j;
  j.BeginObject();
  j.Key("a");
  j.Integer(-3);
  j.Key(u"b\"");
  j.BeginArray();
  j.Bool(true);
  j.Null();
  j.BeginObject();
  j.EndObject();
  j.BeginArray();
  j.EndArray();
  j.String("x\ny");
  j.EndArray();
  j.Key("c");
  j.Number(0.5);
  j.EndObject();
  EXPECT_EQ(j.Text(), "{\"a\":-3,\"b\\\"\":[true,null,{},[],\"x\\ny\"],\"c\":0.5}");
}

TEST(JsonWriter, NumbersKeepTheirValueAndNonFiniteOnesAreNull) {
  JsonWriter j;
  j.BeginArray();
  j.Number(0.1);
  j.Number(1e300);
  j.Number(-0.0);
  j.Number(1.0 / 0.0);
  j.Number(0.0 / 0.0);
  j.Integer(4294967295LL);
  j.EndArray();
  EXPECT_EQ(j.Text(), "[0.10000000000000001,1.0000000000000001e+300,-0,null,null,4294967295]");
}

TEST(JsonWriter, Utf8InputThatIsNotUtf8BecomesReplacementCharacters) {
  JsonWriter j;
  j.String(std::string_view("\xff" "a", 2));
  EXPECT_EQ(j.Text(), "\"\xef\xbf\xbd" "a\"");
}

}  // namespace
}  // namespace vantrel::cli
