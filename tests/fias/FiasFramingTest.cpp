/*
 * Checks how a byte stream is cut into records between STX and ETX, and how a record's text is
 * split into an ID and fields. The deframer tests feed framed text in one or more reads and
 * compare the records returned with the reasons passed to the drop callback. The record tests work
 * on text without framing, once through the strict ParseFiasRecord, which gives a record or
 * nothing, and once through ReadFiasRecord, which also reports a fault and keeps the readable
 * fields.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fias/FiasFraming.h"

namespace {

std::string Framed(const std::string& data) {
  return kFiasStx + data + kFiasEtx;
}

struct TDeframed {
  std::vector<std::string> Records;
  std::vector<std::string> Drops;
};

// Feeds `reads` one after the other into one deframer.
TDeframed Deframe(const std::vector<std::string>& reads) {
  // Declared before the deframer, whose callback holds a reference to it and so must not outlive
  // it.
  TDeframed result;
  TFiasDeframer deframer([&result](const std::string& reason) { result.Drops.push_back(reason); });
  for (const std::string& read : reads)
    for (std::string& record : deframer.Feed(read))
      result.Records.push_back(std::move(record));
  return result;
}

TEST(FiasDeframerTest, CutsRecordsWhereverTheReadsEnd) {
  const std::string stream =
      Framed("LS|DA261216|TI120000|") + Framed("KR|RN1012|KC01|") + Framed("LA|");
  const std::vector<std::string> expected{"LS|DA261216|TI120000|", "KR|RN1012|KC01|", "LA|"};
  // Whole, then cut at every byte: the same records every time.
  EXPECT_EQ(Deframe({stream}).Records, expected);
  // Runs up to and including the full size, so that an empty first read and an empty second read
  // are covered too.
  for (std::size_t cut = 0; cut <= stream.size(); ++cut) {
    const TDeframed two = Deframe({stream.substr(0, cut), stream.substr(cut)});
    EXPECT_EQ(two.Records, expected) << "cut at " << cut;
    EXPECT_TRUE(two.Drops.empty()) << "cut at " << cut;
  }
  // With one byte per read, no read holds a whole frame, so the deframer must carry its state
  // through every step of a record.
  std::vector<std::string> bytes;
  for (const char byte : stream)
    bytes.emplace_back(1, byte);
  EXPECT_EQ(Deframe(bytes).Records, expected);
}

TEST(FiasDeframerTest, DropsWhatIsNotAWholeCleanRecord) {
  // The limit counts the data without STX and ETX: this length passes framed, and one byte more is
  // dropped.
  const std::string longest(kFiasMaxRecord, 'x');
  struct TCase {
    const char* name;
    std::string stream;
    std::vector<std::string> records;
    std::size_t drops;
  };
  // Bytes outside a frame, a lone ETX among them, are skipped without a report. An STX inside a
  // record drops the unfinished one and starts the next, so LA| still arrives. An overlong record
  // cut off by an STX counts as one drop, not two.
  const std::vector<TCase> cases{
      {"bytes between records", "junk" + Framed("LA|") + "\r\n" + Framed("LE|"), {"LA|", "LE|"}, 0},
      {"STX inside a record", kFiasStx + std::string("KR|RN10") + Framed("LA|"), {"LA|"}, 1},
      {"the longest record", Framed(longest), {longest}, 0},
      {"one byte too long", Framed(longest + "x") + Framed("LA|"), {"LA|"}, 1},
      {"too long, then STX", kFiasStx + longest + "xx" + Framed("LA|"), {"LA|"}, 1},
      {"a control byte",
       Framed("KR|GNa\x01"
              "b|") +
           Framed("LA|"),
       {"LA|"},
       1},
      {"DEL", Framed("KR|GNa\x7f|"), {}, 1},
      {"CR, LF and 0x1C-0x1F are data",
       Framed("XL|MTa\r\n\x1c\x1d\x1e\x1f|"),
       {"XL|MTa\r\n\x1c\x1d\x1e\x1f|"},
       0},
      {"bytes above 0x7F are data (GBK)",
       Framed("KR|GN\xd5\xc5\xc8\xfd|"),
       {"KR|GN\xd5\xc5\xc8\xfd|"},
       0},
      {"an ETX alone", std::string(1, kFiasEtx) + Framed("LA|"), {"LA|"}, 0},
  };
  for (const TCase& c : cases) {
    const TDeframed result = Deframe({c.stream});
    EXPECT_EQ(result.Records, c.records) << c.name;
    EXPECT_EQ(result.Drops.size(), c.drops) << c.name;
  }
}

TEST(FiasDeframerTest, AResetForgetsTheUnfinishedRecordOfTheLastConnection) {
  std::vector<std::string> drops;
  TFiasDeframer deframer([&drops](const std::string& reason) { drops.push_back(reason); });
  EXPECT_TRUE(deframer.Feed(kFiasStx + std::string("KR|RN10")).empty());
  // Without this, the bytes fed next would complete the old start to KR|RN1012|, a record pieced
  // together from two connections. Forgetting the start is not reported as a drop.
  deframer.Reset();
  // The rest of a record without its start is no record; the next whole one is.
  EXPECT_EQ(deframer.Feed("12|" + std::string(1, kFiasEtx) + Framed("LA|")),
            std::vector<std::string>{"LA|"});
  EXPECT_TRUE(drops.empty());
}

TEST(FiasRecordTest, ParsesFieldsInAnyOrderAndKeepsTheirDataAsSent) {
  const auto record = ParseFiasRecord("KR|KC01|RN0101|GN|G#123|DT11:00|KC02|");
  ASSERT_TRUE(record.has_value());
  EXPECT_EQ(record->Id, "KR");
  EXPECT_EQ(record->Field("KC"), "01");  // the first of two, leading zero kept
  EXPECT_EQ(record->Field("RN"), "0101");
  EXPECT_EQ(record->Field("GN"), "");  // present, empty
  EXPECT_EQ(record->Field("G#"), "123");
  EXPECT_EQ(record->Field("DT"), "11:00");
  EXPECT_FALSE(record->Field("GD").has_value());
  // Framing the parsed record gives back the same bytes, so the second KC, the empty GN and the
  // order of the fields all survive parsing.
  EXPECT_EQ(FrameFiasRecord(*record), Framed("KR|KC01|RN0101|GN|G#123|DT11:00|KC02|"));

  const auto bare = ParseFiasRecord("LA|");
  ASSERT_TRUE(bare.has_value());
  EXPECT_EQ(bare->Id, "LA");
  EXPECT_TRUE(bare->Fields.empty());
}

TEST(FiasRecordTest, RefusesDataThatIsNoRecord) {
  // Refused are empty data, a missing bar after the ID, IDs of one or three characters, a last
  // field without its closing bar, and fields of a single character.
  for (const char* data : {"", "LA", "L|", "LAX|", "KR|RN1012", "KR|R|", "KR|RN1012|K|"})
    EXPECT_FALSE(ParseFiasRecord(data).has_value()) << '"' << data << '"';
}

// A lenient reading says what is wrong and keeps what can be read, so that a key
// request's WS and KC can still be answered.
TEST(FiasRecordTest, ReadingSaysWhatIsWrongAndKeepsWhatCanBeRead) {
  struct Case {
    std::string data;
    bool parsed;
    std::string fault;   // a part of the fault; empty: none
    std::string fields;  // the IDs read, joined
  };
  // A fault does not always mean refusal: a repeated K# is reported, yet the record counts as
  // parsed and the field is kept once. A trailing CR LF is no fault. When the record type itself
  // cannot be read, no fields are kept, not even the well-formed WS.
  const Case cases[] = {
      {"KR|KC1|WSW1|", true, "", "KCWS"},
      {"KR|KC1|WSW1|\r\n", true, "", "KCWS"},
      {"KR|KC1|WSW1", false, "未以|结束", "KCWS"},
      {"KR|KC1||WSW1|", false, "空字段", "KCWS"},
      {"KR|KC1|K|WSW1|", false, "一个字符", "KCWS"},
      {std::string("KR|KC1|RN1") + '\0' + "2|WSW1|", false, "控制字符", "KCRNWS"},
      {"KR|KC1|K#1|K#5|WSW1|", true, "字段K#重复", "KCK#WS"},
      {"KRKC1|WSW1|", false, "记录类型", ""},
      {"LA|", true, "", ""},
  };
  for (const Case& c : cases) {
    const TFiasReading reading = ReadFiasRecord(c.data);
    EXPECT_EQ(reading.Parsed, c.parsed) << c.data;
    // An empty expectation needs its own comparison, because searching for an empty string
    // succeeds in any text.
    if (c.fault.empty())
      EXPECT_EQ(reading.Fault, "") << c.data;
    else
      EXPECT_NE(reading.Fault.find(c.fault), std::string::npos) << c.data << ": " << reading.Fault;
    // Joining the IDs in stored order checks their sequence and number as well as their presence.
    std::string fields;
    for (const auto& [id, data] : reading.Record.Fields)
      fields += id;
    EXPECT_EQ(fields, c.fields) << c.data;
  }
  // The first of a field that comes twice counts.
  EXPECT_EQ(ReadFiasRecord("KR|K#1|K#5|").Record.Field("K#"), "1");
  // The missing closing bar is a fault, but the last field still keeps its whole data.
  EXPECT_EQ(ReadFiasRecord("KR|KC1|WSW1").Record.Field("WS"), "W1");
}

TEST(FiasDeframerTest, KeepsRecordsWithAControlByteWhenAsked) {
  std::vector<std::string> drops;
  TFiasDeframer deframer([&drops](const std::string& reason) { drops.push_back(reason); }, true);
  // The NUL is appended as a char, since a string literal converted to std::string would end
  // there. The third row from the end of the dropped control-byte cases differs only in the
  // deframer's second argument, which is left out there.
  const std::string nul = std::string("KR|RN1") + '\0' + "|";
  EXPECT_EQ(deframer.Feed(Framed(nul)), std::vector<std::string>{nul});
  EXPECT_TRUE(drops.empty());
}

}  // namespace
