// The encoder host's messages: every message reads back as it was written, and what
// breaks the rules is refused with the reason.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "encoder/EncoderHostProtocol.h"

namespace {

using namespace EncoderHostProtocol;

// The frame's body, after checking that its length field is right.
std::string Body(const std::string& frame) {
  // The length field is the first kLengthSize bytes of the frame. copy_n doesn't check the size of
  // its source, so the frame must be at least that long.
  std::array<unsigned char, kLengthSize> length{};
  std::copy_n(frame.begin(), kLengthSize, length.begin());
  // The length counts the body alone, without its own bytes. A wrong length is only recorded as a
  // failure; the body is still returned, so the caller's checks run too.
  EXPECT_EQ(BodyLength(length), frame.size() - kLengthSize);
  return frame.substr(kLengthSize);
}

// A card buffer that begins with the text and is spaces from there on. The copy has no bounds
// check, so the text must fit the buffer; zero bytes in the view are copied like others.
TCardBuffer Buffer(std::string_view text) {
  TCardBuffer buffer;
  buffer.fill(' ');
  std::copy(text.begin(), text.end(), buffer.begin());
  return buffer;
}

// Encodes each call and decodes it again. A text that is nullopt stands for a null pointer and
// must not come back as an empty string, nor the other way round.
TEST(EncoderHostProtocolTest, CallsKeepTheirArgumentsAndNullApartFromEmpty) {
  std::vector<TCall> calls(6);
  calls[0].Function = TFunction::opencomm;
  calls[0].Port = -1;
  calls[1].Function = TFunction::closecomm;
  calls[2].Function = TFunction::makecard;
  calls[2].Texts = {"0",  "FFFFD",     "", std::string("\xBE\xC6\xB5\xEA", 4), "200805031200",
                    "00", std::nullopt};
  calls[3].Function = TFunction::readcard;
  // The length is given because the literal holds a zero byte: 4 + 1 + 11 = 16. Without it the
  // text would end after "data".
  calls[3].Buffer = Buffer(std::string("data\0with a zero", 16));
  calls[3].Texts[0] = "H";
  calls[4].Function = TFunction::deletecard;  // a null hotel identity
  calls[5].Function = TFunction::deletecard;
  calls[5].Texts[0] = "";  // an empty one
  for (const TCall& call : calls) {
    SCOPED_TRACE(std::string(FunctionName(call.Function)));
    const TCall back = DecodeCall(Body(Encode(call)));
    EXPECT_EQ(back.Function, call.Function);
    // The port belongs to opencomm alone; a decoded call of another function has port 0.
    EXPECT_EQ(back.Port, call.Function == TFunction::opencomm ? call.Port : 0);
    EXPECT_EQ(back.Texts, call.Texts);
    if (call.Function == TFunction::readcard) {
      EXPECT_EQ(back.Buffer, call.Buffer);
    }
  }
  // The two deletecard calls differ only in null against empty, so the difference must already be
  // in the bytes sent.
  EXPECT_NE(Encode(calls[4]), Encode(calls[5]));
}

TEST(EncoderHostProtocolTest, ReadyAndResultsReadBack) {
  for (const TReady& ready : {TReady{TLoadResult::Loaded, ""},
                              TReady{TLoadResult::CannotLoad, "/x/libWrenDll.so: no such file"},
                              TReady{TLoadResult::MissingFunction, "deletecard"}}) {
    const TReady back = DecodeReady(Body(Encode(ready)));
    EXPECT_EQ(back.Result, ready.Result);
    EXPECT_EQ(back.Detail, ready.Detail);
  }
  TResult read{TFunction::readcard, 0, Buffer("0000002020080501143020080503120001")};
  // The lowest 32-bit status shows that the sign survives. It is written as a subtraction because
  // 2147483648 doesn't fit an int. The empty braces zero the buffer, which is also what the
  // decoded result must hold, as makecard's buffer isn't sent.
  TResult failed{TFunction::makecard, -2147483647 - 1, {}};
  for (const TResult& result : {read, failed}) {
    const TResult back = DecodeResult(Body(Encode(result)));
    EXPECT_EQ(back.Function, result.Function);
    EXPECT_EQ(back.Status, result.Status);
    EXPECT_EQ(back.Buffer, result.Buffer);
  }
  // Only readcard's result carries the buffer: the others are the same few bytes.
  EXPECT_EQ(Encode(failed).size(), kLengthSize + 2 + 1 + 4);
  // Two bytes for version and type, one for the function, four for the status, then the whole
  // buffer, whatever the length of its text.
  EXPECT_EQ(Encode(read).size(), kLengthSize + 2 + 1 + 4 + kCardBufferSize);
}

TEST(EncoderHostProtocolTest, MalformedMessagesAreRefusedWithTheReason) {
  TCall deletecard;
  deletecard.Function = TFunction::deletecard;
  deletecard.Texts[0] = "H";
  const std::string good = Body(Encode(deletecard));  // 01 02 04 | 01 00 00 00 | 'H'
  // Each body is the good one with one thing wrong. Its function is at offset 2, its text length
  // at 3 to 6 and its text at 7, so keeping 5 bytes leaves half a length. FE FF FF 7F, lowest byte
  // first, is 2147483646, a size that must be compared with what is left before anything is read.
  const struct {
    const char* name;
    std::string body;
    const char* reason;
  } cases[] = {
      {"another version", "\x02" + good.substr(1), "version 2 instead of 1"},
      {"another type", good.substr(0, 1) + "\x03" + good.substr(2), "message type 3 instead of 2"},
      {"no such function", good.substr(0, 2) + "\x05" + good.substr(3), "no function number 5"},
      {"cut inside a text", good.substr(0, good.size() - 1), "the message ends before a text of 1"},
      {"cut inside a length", good.substr(0, 5), "the message ends before a whole number"},
      {"bytes left over", good + "x", "1 bytes left over"},
      {"a text longer than the message", good.substr(0, 3) + std::string("\xFE\xFF\xFF\x7F", 4),
       "the message ends before a text of 2147483646"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Caught by hand rather than with EXPECT_THROW, because the reason in the message is checked
    // as well.
    try {
      DecodeCall(c.body);
      ADD_FAILURE() << "taken";
    } catch (const TProtocolError& error) {
      EXPECT_NE(std::string(error.what()).find(c.reason), std::string::npos) << error.what();
    }
  }
  // The length: at least version and type, at most kMaxBody.
  const struct {
    // Lowest byte first: 2 is the shortest length taken and 1 is refused; 00 00 01 00 is 65536,
    // the longest taken, and one more is refused.
    std::array<unsigned char, kLengthSize> bytes;
    bool taken;
  } lengths[] = {{{2, 0, 0, 0}, true},
                 {{1, 0, 0, 0}, false},
                 {{0, 0, 1, 0}, true},
                 {{1, 0, 1, 0}, false},
                 {{0xFF, 0xFF, 0xFF, 0xFF}, false}};
  for (const auto& l : lengths) {
    if (l.taken)
      EXPECT_NO_THROW(BodyLength(l.bytes));
    else
      EXPECT_THROW(BodyLength(l.bytes), TProtocolError);
  }
  // A ready message must say why, even when empty; a result names a function.
  EXPECT_THROW(DecodeReady(std::string("\x01\x01\x01\xFF\xFF\xFF\xFF", 7)), TProtocolError);
  EXPECT_THROW(DecodeReady(std::string("\x01\x01\x03\x00\x00\x00\x00", 7)), TProtocolError);
  EXPECT_THROW(DecodeResult(std::string("\x01\x03\x09\x00\x00\x00\x00", 7)), TProtocolError);
  // Function 3 is refused with only a status after it: readcard's result must bring its buffer.
  EXPECT_THROW(DecodeResult(std::string("\x01\x03\x03\x00\x00\x00\x00", 7)), TProtocolError);
}

}  // namespace
