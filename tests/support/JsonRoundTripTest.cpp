// Random documents: whatever the model holds, the writer's text parses back
// to the same structure and is written again byte for byte; every proper
// prefix of such a text is refused; random and mutated texts never break the
// parser, and what it accepts survives the same round trip.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <string>

#include "support/CodePage.h"
#include "support/UJson.h"

namespace zarn {
namespace {

class TRandomDocuments {
 public:
  explicit TRandomDocuments(uint64_t seed) : Rng(seed) {}

  // Gives a value from 0 to n - 1 by taking the generator's output modulo n, so n must be above
  // zero; the tests draw from this same stream, so one seed fixes every choice they make.
  int Below(int n) { return static_cast<int>(Rng() % static_cast<uint64_t>(n)); }

  // Units of every class the writer treats differently.
  char16_t RandomUnit() {
    switch (Below(8)) {
      case 0: return static_cast<char16_t>(0x20 + Below(0x5F));  // printable ASCII
      case 1: return static_cast<char16_t>(Below(0x20));         // control, NUL included
      // Picks quote, backslash, slash or DEL; Below(4) never reaches the literal's terminator.
      case 2: return u"\"\\/\x7f"[Below(4)];
      case 3: return static_cast<char16_t>(0x80 + Below(0x80));
      case 4: return static_cast<char16_t>(0x410 + Below(0x40));  // Cyrillic
      // Draws cover 0xD800 to 0xDFFF, high and low halves alike; two draws only form a valid pair
      // by chance, so most surrogates stay lone.
      case 5: return static_cast<char16_t>(0xD800 + Below(0x800));  // surrogates, paired or not
      default: return static_cast<char16_t>(Below(0x10000));
    }
  }

  std::u16string RandomText() {
    std::u16string text;
    // Lengths run from 0 to 11, so empty strings and empty keys occur.
    for (int n = Below(12); n > 0; --n) text.push_back(RandomUnit());
    return text;
  }

  int64_t RandomInt64() {
    switch (Below(4)) {
      // The two ends of the int64 range and their neighbours, where sign and digit-count handling
      // is most likely to slip.
      case 0: return std::numeric_limits<int64_t>::min() + Below(3);
      case 1: return std::numeric_limits<int64_t>::max() - Below(3);
      case 2: return Below(2001) - 1000;
      default: return static_cast<int64_t>(Rng());
    }
  }

  // Finite, normal and never -0, so 15 significant digits pin it down.
  double RandomDouble() {
    // The top 53 bits over 2^53 give [0, 1), shifted to [0.5, 1.5); with exponents from -1000 to
    // 999 every result stays normal and finite, e.g. mantissa 0.75 with exponent 2 gives 3.0.
    double mantissa = static_cast<double>(Rng() >> 11) / 9007199254740992.0 + 0.5;
    double value = std::ldexp(mantissa, Below(2000) - 1000);
    return Below(2) ? -value : value;
  }

  JsonValue RandomValue(int depth) {
    // From depth 5 on only the seven scalar kinds can be drawn, so containers nest at most five
    // deep.
    int kinds = depth >= 5 ? 7 : 9;
    switch (Below(kinds)) {
      case 0: return JsonNull();
      case 1: return JsonBool(Below(2) == 1);
      case 2: return JsonInteger(RandomInt64());
      case 3: return JsonDouble(RandomDouble());
      // Currency holds ten-thousandths in Int, so any int64 is a valid amount.
      case 4: return JsonCurrency(RandomInt64());
      case 5:
      case 6: return JsonString(RandomText());
      case 7: {
        JsonValue array = JsonNewArray();
        for (int n = Below(6); n > 0; --n)
          JsonAppend(array, Below(8) == 0 ? nullptr : RandomValue(depth + 1));
        return array;
      }
      default: {
        JsonValue object = JsonNewObject();
        for (int n = Below(6); n > 0; --n)
          JsonPut(object, RandomText(), Below(8) == 0 ? nullptr : RandomValue(depth + 1));
        return object;
      }
    }
  }

  JsonValue RandomContainer() {
    // Each draw at depth 0 is a container with chance 2 in 9, so the loop ends quickly.
    JsonValue value;
    do value = RandomValue(0);
    while (JsonKind(value) != TJsonKind::Array && JsonKind(value) != TJsonKind::Object);
    return value;
  }

  std::mt19937_64 Rng;
};

// Structural equality of a document and its parsed text. Absent references
// come back as JSON null; doubles come back as any number of close value.
void ExpectSame(const JsonValue& original, const JsonValue& parsed, const std::string& path) {
  // An ASSERT here returns only from this call; callers check HasFailure or HasFatalFailure to
  // stop.
  ASSERT_NE(parsed, nullptr) << path;
  if (!original) {
    EXPECT_EQ(parsed->Kind, TJsonKind::Null) << path;
    return;
  }
  if (original->Kind == TJsonKind::Double) {
    // A double may be written as "1.5" or "3", which the parser reads back as Currency or Integer;
    // the relative tolerance of 1e-14 allows for the 15 digits written.
    ASSERT_TRUE(parsed->Kind == TJsonKind::Double || parsed->Kind == TJsonKind::Currency ||
                parsed->Kind == TJsonKind::Integer)
        << path;
    double expected = original->Real;
    EXPECT_NEAR(JsonAsReal(parsed), expected, std::fabs(expected) * 1e-14) << path;
    return;
  }
  ASSERT_EQ(parsed->Kind, original->Kind) << path;
  switch (original->Kind) {
    case TJsonKind::Boolean: EXPECT_EQ(parsed->Bool, original->Bool) << path; break;
    case TJsonKind::Integer:
    case TJsonKind::Currency: EXPECT_EQ(parsed->Int, original->Int) << path; break;
    case TJsonKind::String: EXPECT_EQ(parsed->Text, original->Text) << path; break;
    case TJsonKind::Array:
      ASSERT_EQ(parsed->Items.size(), original->Items.size()) << path;
      for (std::size_t i = 0; i < original->Items.size(); ++i)
        ExpectSame(original->Items[i], parsed->Items[i], path + "/" + std::to_string(i));
      break;
    case TJsonKind::Object: {
      ASSERT_EQ(parsed->Members.size(), original->Members.size()) << path;
      // Walks the parsed members in step with the original's; the equal sizes asserted above keep
      // the iterator in range.
      auto it = parsed->Members.begin();
      for (const auto& [key, value] : original->Members) {
        ASSERT_EQ(it->first, key) << path;
        // The key is shown as written JSON so that control units and surrogates print as ASCII
        // escapes.
        ExpectSame(value, it->second, path + "/" + JsonWriteCompactA(JsonString(key)));
        ++it;
      }
      break;
    }
    default: break;
  }
}

TEST(JsonRoundTrip, RandomDocumentsParseBackTheSame) {
  TRandomDocuments random(20240611);
  for (int round = 0; round < 2000; ++round) {
    JsonValue document = random.RandomValue(0);
    std::string ascii = JsonWriteCompactA(document);
    std::u16string text = JsonWriteCompact(document);
    // The narrow and wide writers must agree: the wide text equals the ASCII text widened by the
    // code page.
    ASSERT_EQ(text, AnsiToWide(ascii)) << "round " << round;

    JsonValue parsed = JsonParse(text);
    ASSERT_NE(parsed, nullptr) << ascii;
    ExpectSame(document, parsed, "round " + std::to_string(round));
    // Writing the parsed tree must reproduce the first text exactly, doubles included.
    ASSERT_EQ(JsonWriteCompactA(parsed), ascii);
    // Stops at the first failing round rather than repeating its message for every later one.
    if (HasFailure()) break;
  }
}

TEST(JsonRoundTrip, EveryProperPrefixOfAContainerIsRefused) {
  TRandomDocuments random(77);
  for (int round = 0; round < 200; ++round) {
    std::u16string text = JsonWriteCompact(random.RandomContainer());
    // Lengths 0 to size - 1 cover the empty text; a container lacks its closing bracket in every
    // such prefix.
    for (std::size_t length = 0; length < text.size(); ++length)
      ASSERT_EQ(JsonParse(std::u16string_view(text).substr(0, length)), nullptr)
          << WideToAnsi(text.substr(0, length));
  }
}

// Whatever the parser accepts is written as a text that parses again to a
// document written identically.
void ExpectStableIfAccepted(std::u16string_view text) {
  JsonValue value = JsonParse(text);
  // Rejection is acceptable; what matters is that the parser neither crashes nor reads out of
  // bounds.
  if (!value) return;
  std::u16string written = JsonWriteCompact(value);
  JsonValue again = JsonParse(written);
  ASSERT_NE(again, nullptr) << WideToAnsi(written);
  // Stability is checked between the second and third texts, since the first may carry trailing
  // text the parser ignores.
  ASSERT_EQ(JsonWriteCompact(again), written);
}

TEST(JsonFuzz, RandomTextsNeverBreakTheParser) {
  // Weighted toward JSON syntax, plus a byte-order mark and one Cyrillic unit.
  static const char16_t kTokens[] = u"{}[]\":,\\/ \t\n0123456789-+.eEtrufalsn\xFEFF\x416";
  const std::size_t tokenCount = sizeof kTokens / sizeof kTokens[0] - 1;
  TRandomDocuments random(5);
  int accepted = 0;
  for (int round = 0; round < 30000; ++round) {
    std::u16string text;
    for (int n = random.Below(40); n > 0; --n)
      text.push_back(random.Below(5) == 0 ? random.RandomUnit()
                                          : kTokens[random.Below(static_cast<int>(tokenCount))]);
    ExpectStableIfAccepted(text);
    if (JsonParse(text)) ++accepted;
    // The helper's ASSERTs return only from the helper, so the fatal failure is checked here.
    if (HasFatalFailure()) return;
  }
  // The alphabet makes valid texts common enough that both paths run.
  EXPECT_GT(accepted, 100);
}

TEST(JsonFuzz, MutatedDocumentsNeverBreakTheParser) {
  static const char16_t kTokens[] = u"{}[]\":,\\ 0-.eEu";
  TRandomDocuments random(11);
  int accepted = 0;
  for (int round = 0; round < 3000; ++round) {
    std::u16string text = JsonWriteCompact(random.RandomContainer());
    for (int edit = 0; edit < 8; ++edit) {
      // Position from 0 to size - 1, or 0 for an empty text.
      std::size_t at = text.empty() ? 0 : static_cast<std::size_t>(random.Below(static_cast<int>(text.size())));
      switch (random.Below(5)) {
        case 0: if (!text.empty()) text.erase(at, 1); break;
        case 1: text.insert(at, 1, kTokens[random.Below(static_cast<int>(sizeof kTokens / sizeof kTokens[0] - 1))]); break;
        case 2: if (!text.empty()) text[at] = random.RandomUnit(); break;
        // Truncates at the chosen position; at 0 the text becomes empty.
        case 3: text.resize(at); break;
        // Duplicates up to 19 units from the position; substr clips the run at the end of the
        // text.
        default: text.insert(at, text.substr(at, static_cast<std::size_t>(random.Below(20)))); break;
      }
      ExpectStableIfAccepted(text);
      if (JsonParse(text)) ++accepted;
      if (HasFatalFailure()) return;
    }
  }
  EXPECT_GT(accepted, 100);
}

TEST(JsonFuzz, RandomBytesWidenedFromWindows1251) {
  TRandomDocuments random(3);
  for (int round = 0; round < 5000; ++round) {
    std::string bytes;
    for (int n = random.Below(64); n > 0; --n) bytes.push_back(static_cast<char>(random.Below(256)));
    // Every byte from 0 to 255 is widened, so the parser sees whatever units that conversion
    // produces.
    ExpectStableIfAccepted(AnsiToWide(bytes));
    if (HasFatalFailure()) return;
  }
}

}  // namespace
}  // namespace zarn
