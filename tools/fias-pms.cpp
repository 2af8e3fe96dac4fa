// fias-pms: stands in for the hotel PMS on a FIAS link (the PMS is the TCP server, the
// interface its client). It accepts one connection, starts the link, answers the
// interface's link records as the PMS does, sends the key requests of its command line,
// prints every record both ways and says through its exit status whether every key
// request got its answer, and whether every answer was OK.

#include <CLI/CLI.hpp>
#include <algorithm>
#include <array>
#include <asio.hpp>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <iostream>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "config/FiasOptionUnit.h"
#include "fias/FiasAuthentication.h"
#include "fias/FiasFraming.h"
#include "platform/AsciiText.h"
#include "platform/CommandLine.h"
#include "platform/DateTime.h"
#include "platform/TextEncoding.h"

namespace {

constexpr int kExitSuccess = 0;     // every key request got its answer
constexpr int kExitNotOk = 1;       // every answer came, and one at least was not OK
constexpr int kExitMissing = 2;     // no connection, no link, or answers missing
constexpr int kExitUsage = 3;       // bad command line; nothing listened
constexpr int kEndWaitSeconds = 2;  // how long the interface's LE is waited for

constexpr const char* kHelp = R"(Usage: fias-pms --port PORT [OPTIONS] [RECORD...]

Stands in for the hotel PMS (IFC8) on a FIAS link: listens on a TCP port, accepts one
connection from the interface, starts the link, answers the interface's link records
as the PMS does, sends the RECORDs once the link is alive and waits for the answers
to the key requests among them. Use it to try the interface's FIAS side without the
PMS, by hand or from tests.

Every record sent is printed on standard output as "> " followed by its data, every
record received as "< " followed by its data, one line each, in the order they happen,
in UTF-8 (a control byte inside a record as \xHH). Standard error gets the listening
line "fias-pms: listening on ADDR:PORT" and the reasons of a failure.

The link:
  - On the connection the tool sends LS|DAyymmdd|TIhhmmss| (local time) at once;
    with --no-link-start it waits for the interface's LS and answers it with LS.
  - The interface answers with LD, LR... and LA; its LA after an LD (since the
    last LA) gets LA, and the link is alive. An LD with RT gets an LC (before that
    LA): LC|DA..|TI..|A9fias-pms|.
  - With --auth-key the tool checks the LD as IFC8 with an AuthKey does: an LD
    without RT ends the link (standard error says so, exit status 2); an LD with a
    CG must carry the date and time of the tool's last LS encrypted under the key
    (FidCryptAB;<Base64 IV><Base64 AES-128-CBC>), else the link ends the same way;
    an LD with RT and no CG is not checked (standard error says so). Standard
    error says "fias-pms: the CG verifies" for a good one. Later: an LS gets LA, an LA without
    an LD before it gets nothing, an LE gets LE and the tool ends.
  - Once the link is alive the RECORDs are sent, in order. Key requests (IDs KR,
    KD, KM, KZ) are each answered by one KA or KZ from the interface; an LS among
    the RECORDs is answered by LD, LR..., LA, which the tool answers with LA.
  - After the last answer, or when --timeout seconds passed without a record from
    the interface, the tool holds the connection --hold seconds more (still
    answering and printing), with --end sends LE|DA..|TI..| and waits up to 2 s for
    the interface's LE, and closes the connection.

Options:
  -p, --port PORT      TCP port to listen on (required; 0: a free port, named in
                       the listening line).
  -l, --listen ADDR    Address to listen on (default 127.0.0.1).
  -t, --timeout SEC    How long to wait for the connection, for the link, and for
                       answers since the link became alive or since the last
                       record received (default 30).
  --code-page CP       GBK or UTF-8: the code page of the records on the link
                       (default GBK). The RECORDs are given in UTF-8; a character
                       GBK cannot hold is sent as "?".
  --no-link-start      Wait for the interface's LS instead of sending LS.
  --one-by-one         Send the next RECORD only once the previous key request
                       (or LS) is answered; by default all are sent at once.
  --raw                Take each RECORD as bytes to send exactly as they are, with
                       \xHH (two hexadecimal digits) and \\ decoded; no STX or ETX
                       is added and no answer is waited for. Printed as "> " and
                       the bytes, printable ASCII as it is, others as \xHH.
  --hold SEC           Keep the connection SEC seconds after the last answer
                       (default 0).
  --end                End the link with LE before closing the connection.
  --auth-key KEY       Check the interface's LD as IFC8 with this AuthKey does; KEY
                       as handed over: FidCrypt0S|<Base64 of a 16-byte AES key>.
  -h, --help           Show this help.

RECORD: a record's data without STX and ETX, e.g.
  KR|KC1|KTN|RN1012|WSFO1|GD261220|

Exit status:
  0   the link came alive and every key request got its answer, each with AS OK
  1   every key request got its answer, and one at least was not OK (UR, NG, BY,
      RY, ...; standard error names them)
  2   no connection within --timeout (or the port could not be opened), no link
      within --timeout, answers missing, or (with --auth-key) an LD that fails
      the check (standard error says which)
  3   bad command line; nothing was listened on

Examples:
  fias-pms --port 5010 'KR|KC1|KTN|RN1012|WSFO1|GD261220|GN张三|'
  fias-pms --port 5010 --one-by-one --end 'KR|KC1|KTN|RN1012|WSFO1|' 'KD|RN1012|WSFO1|'
  fias-pms --port 5010 --raw '\x02KR|RN1012|\x03\x02KD|RN1'
)";

// Thrown for a command line that cannot be used. It is not a CLI::ParseError, so one thrown inside
// an option callback passes the handler in ParseCommandLine and reaches main, which returns
// kExitUsage.
struct TUsageError {
  std::string message;
};

struct TOptions {
  std::string listen = "127.0.0.1";
  asio::ip::address address;
  std::uint16_t port = 0;
  int timeoutSeconds = 30;
  int holdSeconds = 0;
  bool gbk = true;
  bool noLinkStart = false;
  bool oneByOne = false;
  bool raw = false;
  bool end = false;
  std::optional<std::string> authKey;  // the AES key of --auth-key
  std::vector<std::string> records;
};

// A whole number from `low` to `high`, as written.
long Number(const std::string& text, long low, long high, const std::string& what) {
  char* end = nullptr;
  const long value = std::strtol(text.c_str(), &end, 10);
  // An empty text would parse as 0 and pass for port 0, hence its own test. "50x" is refused
  // because *end is then 'x'. A number too large for long is clamped by strtol to LONG_MAX, which
  // is above every limit used here.
  if (text.empty() || *end != '\0' || value < low || value > high)
    throw TUsageError{"not " + what + ": " + text};
  return value;
}

// The bytes of a --raw argument: \xHH and \\ decoded, any other backslash refused.
std::string DecodeRaw(const std::string& text) {
  std::string bytes;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '\\') {
      bytes += text[i];
      continue;
    }
    // The doubled backslash is tested first and consumed as a pair, so \\x41 yields the four
    // characters \x41 and not the letter A.
    if (i + 1 < text.size() && text[i + 1] == '\\') {
      bytes += '\\';
      ++i;
      continue;
    }
    if (i + 3 < text.size() && text[i + 1] == 'x' && HexDigitValue(text[i + 2]) >= 0 &&
        HexDigitValue(text[i + 3]) >= 0) {
      // For \x1B the digits give 1 * 16 + 11 = 27. i moves 3 here and 1 more in the loop, past all
      // four characters.
      bytes += static_cast<char>(HexDigitValue(text[i + 2]) * 16 + HexDigitValue(text[i + 3]));
      i += 3;
      continue;
    }
    throw TUsageError{"bad escape in " + text + " (only \\xHH and \\\\)"};
  }
  return bytes;
}

std::string Hex(unsigned char byte) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  return std::string("\\x") + kHex[byte >> 4] + kHex[byte & 0xF];
}

// A record's text for one line of output: control bytes as \xHH.
std::string Shown(std::string_view text) {
  std::string shown;
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    // Bytes from 0x80 up pass unchanged, which keeps UTF-8 characters whole. A line feed becomes
    // \x0A, so a record stays on one output line.
    shown += byte < 0x20 || byte == 0x7F ? Hex(byte) : std::string(1, c);
  }
  return shown;
}

// Raw bytes for one line of output: printable ASCII as it is, \ as \\, the rest \xHH.
std::string ShownRaw(std::string_view bytes) {
  std::string shown;
  for (const char c : bytes) {
    const auto byte = static_cast<unsigned char>(c);
    // Doubled so that the printed text, given back to --raw, decodes to the same bytes.
    if (c == '\\')
      shown += "\\\\";
    else if (byte >= 0x20 && byte < 0x7F)
      shown += c;
    else
      shown += Hex(byte);
  }
  return shown;
}

TOptions ParseCommandLine(std::vector<std::string> arguments) {
  TOptions o;
  bool portGiven = false;
  std::string codePage = "GBK";
  CLI::App app("fias-pms", "fias-pms");
  app.set_help_flag();  // the help text above, in kHelp
  app.option_defaults()->multi_option_policy(CLI::MultiOptionPolicy::TakeLast);
  app.add_flag_callback("-h,--help",
                        [] {
                          std::cout << kHelp;
                          std::exit(kExitSuccess);
                        })
      ->trigger_on_parse();
  app.add_option_function<std::string>("-p,--port", [&](const std::string& text) {
    o.port = static_cast<std::uint16_t>(Number(text, 0, 65535, "a TCP port"));
    portGiven = true;
  });
  app.add_option("-l,--listen", o.listen);
  app.add_option_function<std::string>("-t,--timeout", [&](const std::string& text) {
    o.timeoutSeconds = static_cast<int>(Number(text, 1, 86400, "a number of seconds (1 to 86400)"));
  });
  app.add_option_function<std::string>("--hold", [&](const std::string& text) {
    o.holdSeconds = static_cast<int>(Number(text, 0, 86400, "a number of seconds (0 to 86400)"));
  });
  app.add_option("--code-page", codePage);
  app.add_flag("--no-link-start", o.noLinkStart);
  app.add_flag("--one-by-one", o.oneByOne);
  app.add_flag("--raw", o.raw);
  app.add_flag("--end", o.end);
  app.add_option_function<std::string>("--auth-key", [&](const std::string& text) {
    o.authKey = ParseFiasAuthKey(text);
    if (!o.authKey)
      throw TUsageError{"not an authentication key (FidCrypt0S|<Base64 of 16 bytes>)"};
  });
  app.add_option("records", o.records);
  try {
    arguments.erase(arguments.begin());  // the program's name
    std::reverse(arguments.begin(), arguments.end());
    app.parse(arguments);
  } catch (const CLI::ParseError& e) {
    throw TUsageError{e.what()};
  }
  if (!portGiven)
    throw TUsageError{"--port is required"};
  if (codePage == "GBK" || codePage == "gbk")
    o.gbk = true;
  else if (codePage == "UTF-8" || codePage == "utf-8")
    o.gbk = false;
  else
    throw TUsageError{"not a code page (GBK or UTF-8): " + codePage};
  std::error_code ec;
  o.address = asio::ip::make_address(o.listen, ec);
  if (ec)
    throw TUsageError{"not an IP address: " + o.listen};
  if (o.raw)
    for (std::string& record : o.records)
      record = DecodeRaw(record);
  return o;
}

// A link record of the PMS with today's date and the time: LS, LA or LE.
std::string LinkRecord(const std::string& id) {
  const DateTimeParts now = SplitDateTime(Now());
  char text[32];
  // On 20 December 2026 at 14:05:09 the id LS gives LS|DA261220|TI140509|, 21 characters, which
  // fits in text with its ending zero.
  std::snprintf(text, sizeof text, "%s|DA%02d%02d%02d|TI%02d%02d%02d|", id.c_str(), now.year % 100,
                now.month, now.day, now.hour, now.minute, now.second);
  return text;
}

// The data of field `id` of a record; nothing when it has none or is no record.
std::optional<std::string> FieldOf(std::string_view data, std::string_view id) {
  const std::optional<TFiasRecord> record = ParseFiasRecord(data);
  return record ? record->Field(id) : std::nullopt;
}

// Gives an empty id for data that does not parse. That matches no case in OnRecord or
// IsKeyRequest, so such a record is printed and otherwise passed over.
std::string RecordId(std::string_view data) {
  const std::optional<TFiasRecord> record = ParseFiasRecord(data);
  return record ? record->Id : std::string();
}

// KZ is also among the answers in OnRecord: sent by this tool it is a request, received it is an
// answer.
bool IsKeyRequest(const std::string& id) {
  return id == "KR" || id == "KD" || id == "KM" || id == "KZ";
}

class TPms {
 public:
  explicit TPms(const TOptions& options)
      : o_(options),
        acceptor_(io_),
        socket_(io_),
        timer_(io_),
        deframer_(
            [](const std::string& reason) { std::cerr << "fias-pms: " << reason << std::endl; }) {
    // Counted before anything is sent, so that Status can also report requests that never went
    // out. With --raw the count stays 0 and no key answer is expected.
    if (!o_.raw)
      for (const std::string& record : o_.records)
        keyRequests_ += IsKeyRequest(RecordId(record)) ? 1 : 0;
  }

  int Run() {
    using asio::ip::tcp;
    std::error_code ec;
    const tcp::endpoint endpoint(o_.address, o_.port);
    acceptor_.open(endpoint.protocol(), ec);
    if (!ec)
      acceptor_.set_option(tcp::acceptor::reuse_address(true), ec);
    if (!ec)
      acceptor_.bind(endpoint, ec);
    if (!ec)
      acceptor_.listen(1, ec);
    if (ec) {
      std::cerr << "fias-pms: cannot listen on " << o_.listen << ":" << o_.port << ": "
                << ec.message() << std::endl;
      return kExitMissing;
    }
    // Printed after listen has succeeded, so a script that sees the line can connect. The port is
    // asked from the acceptor because with --port 0 the system picks it.
    std::cerr << "fias-pms: listening on " << o_.listen << ":" << acceptor_.local_endpoint().port()
              << std::endl;
    acceptor_.async_accept(socket_, [this](std::error_code accepted) { OnAccept(accepted); });
    Arm(o_.timeoutSeconds, [this] {
      failure_ = "no connection within " + std::to_string(o_.timeoutSeconds) + " s";
      Close();
    });
    io_.run();
    return Status();
  }

 private:
  // The order of a full run. Phases can be skipped: without --hold, Holding passes at once, and
  // Close goes to Done from wherever the run stands. Handlers test for Done so that they do
  // nothing more after the tool has closed.
  enum class TPhase { Accepting, Linking, Sending, Holding, Ending, Done };

  void OnAccept(std::error_code ec) {
    if (ec)
      return;  // closed: the time ran out
    std::error_code ignored;
    acceptor_.close(ignored);
    socket_.set_option(asio::ip::tcp::no_delay(true), ignored);
    phase_ = TPhase::Linking;
    if (!o_.noLinkStart)
      SendRecord(LinkRecord("LS"));
    ArmAnswerTime();
    Read();
  }

  // The wait for the link, and for answers once it is alive: --timeout from now.
  void ArmAnswerTime() {
    Arm(o_.timeoutSeconds, [this] {
      if (!alive_) {
        failure_ = "no link within " + std::to_string(o_.timeoutSeconds) + " s";
        Close();
      } else {
        // Running out of time on a live link sets no failure_; Status judges by the counters.
        // --hold and --end still take effect.
        Hold();
      }
    });
  }

  // Runs `then` in `seconds` unless the timer is armed again, or the tool closes, first.
  template <typename Then>
  void Arm(int seconds, Then then) {
    // A new expiry cancels the pending wait, but a handler already queued still arrives without an
    // error. Its older number gives it away: with generation_ at 5, a late handler from arming 4
    // does nothing.
    const unsigned generation = ++generation_;
    timer_.expires_after(std::chrono::seconds(seconds));
    timer_.async_wait([this, then, generation](std::error_code ec) {
      if (!ec && generation == generation_ && phase_ != TPhase::Done)
        then();
    });
  }

  void Read() {
    socket_.async_read_some(asio::buffer(readBuffer_), [this](std::error_code ec, std::size_t n) {
      if (phase_ == TPhase::Done)
        return;
      if (ec) {
        std::cerr << "fias-pms: "
                  << (ec == asio::error::eof ? std::string("the interface closed the connection")
                                             : "the connection broke: " + ec.message())
                  << std::endl;
        Close();
        return;
      }
      // TCP keeps no record boundaries, so one read may bring several records or part of one. The
      // phase is tested after each because an LE makes OnRecord close, and records behind it must
      // be ignored.
      for (const std::string& record : deframer_.Feed(std::string_view(readBuffer_.data(), n))) {
        OnRecord(record);
        if (phase_ == TPhase::Done)
          return;
      }
      Read();
    });
  }

  void OnRecord(const std::string& data) {
    std::cout << "< " << Shown(Utf8(data)) << std::endl;
    if (phase_ == TPhase::Linking || phase_ == TPhase::Sending)
      ArmAnswerTime();
    const std::string id = RecordId(data);
    if (id == "LS") {
      SendRecord(LinkRecord(alive_ ? "LA" : "LS"));
    } else if (id == "LD") {
      sawDescription_ = true;
      configure_ = FieldOf(data, "RT").has_value();
      if (o_.authKey && !Authenticated(data)) {
        Close();
        return;
      }
    } else if (id == "LA") {
      if (sawDescription_) {
        sawDescription_ = false;
        if (configure_)
          SendRecord(LinkRecord("LC") + "A9fias-pms|");
        SendRecord(LinkRecord("LA"));
        OnLinkStarted();
      }
    } else if (id == "LE") {
      if (!sentEnd_)
        SendRecord(LinkRecord("LE"));
      Close();
    } else if (id == "KA" || id == "KZ") {
      if (answered_ < sentKeyRequests_) {
        ++answered_;
        // A script or an example that tries an installation fails on a refusal too.
        const std::optional<TFiasRecord> answer = ParseFiasRecord(data);
        const std::optional<std::string> status = answer ? answer->Field("AS") : std::nullopt;
        if (status != "OK")
          notOk_.push_back(id + " " + status.value_or("without AS"));
        SendNext();
      }
    }
  }

  // Whether the LD `data` passes IFC8's check with an AuthKey; the failure when not.
  bool Authenticated(const std::string& data) {
    if (!FieldOf(data, "RT")) {
      failure_ = "authentication failed: the LD carries no RT";
      return false;
    }
    const std::optional<std::string> cryptogram = FieldOf(data, "CG");
    if (!cryptogram) {
      std::cerr << "fias-pms: the LD carries no CG: not checked" << std::endl;
      return true;
    }
    const std::optional<std::string> stamp = FiasCryptogramStamp(*o_.authKey, *cryptogram);
    if (!stamp) {
      failure_ = "authentication failed: the CG does not decrypt under the key";
      return false;
    }
    if (*stamp != linkStartStamp_) {
      failure_ = "authentication failed: the CG holds " + Shown(*stamp) + ", not " +
                 (linkStartStamp_.empty() ? std::string("the stamp of an LS") : linkStartStamp_);
      return false;
    }
    std::cerr << "fias-pms: the CG verifies" << std::endl;
    return true;
  }

  void OnLinkStarted() {
    const bool first = !alive_;
    alive_ = true;
    if (linkRestarts_ > 0)
      --linkRestarts_;
    if (first && phase_ == TPhase::Linking) {
      phase_ = TPhase::Sending;
      ArmAnswerTime();
    }
    SendNext();
  }

  // Sends what may go now; holds once everything is sent and answered.
  void SendNext() {
    if (phase_ != TPhase::Sending)
      return;
    // With --one-by-one and the records KR and KD, the first call sends KR and returns on the
    // second pass, as 0 answers are fewer than 1 request. The KA calls SendNext again, which sends
    // KD; the next KA finds nothing left and 2 equal to 2, so Hold follows. Records that are
    // neither key requests nor LS are not waited for.
    while (next_ < o_.records.size()) {
      if (o_.oneByOne && (answered_ < sentKeyRequests_ || linkRestarts_ > 0))
        return;
      const std::string& record = o_.records[next_++];
      if (o_.raw) {
        std::cout << "> " << ShownRaw(record) << std::endl;
        Write(record);
        continue;
      }
      const std::string id = RecordId(record);
      SendRecord(record);
      if (IsKeyRequest(id))
        ++sentKeyRequests_;
      else if (id == "LS")
        ++linkRestarts_;
    }
    // With --raw both counters stay 0, so Hold follows as soon as the last bytes are queued.
    if (answered_ == sentKeyRequests_ && linkRestarts_ == 0)
      Hold();
  }

  void Hold() {
    phase_ = TPhase::Holding;
    if (o_.holdSeconds == 0) {
      End();
      return;
    }
    Arm(o_.holdSeconds, [this] { End(); });
  }

  void End() {
    if (!o_.end) {
      Close();
      return;
    }
    phase_ = TPhase::Ending;
    sentEnd_ = true;
    SendRecord(LinkRecord("LE"));
    // An interface that stays silent here costs a message but not the exit status, as failure_ is
    // left empty.
    Arm(kEndWaitSeconds, [this] {
      std::cerr << "fias-pms: no LE from the interface within " << kEndWaitSeconds << " s"
                << std::endl;
      Close();
    });
  }

  // Closes the connection once what is queued has been written (at most 2 s more).
  void Close() {
    phase_ = TPhase::Done;
    std::error_code ignored;
    acceptor_.close(ignored);
    if (!writing_) {
      Shut();
      return;
    }
    // Arm cannot be used here, because its handler does nothing once the phase is Done. The new
    // number also disables handlers left over from Arm.
    const unsigned generation = ++generation_;
    timer_.expires_after(std::chrono::seconds(kEndWaitSeconds));
    timer_.async_wait([this, generation](std::error_code ec) {
      if (!ec && generation == generation_)
        Shut();
    });
  }

  void Shut() {
    std::error_code ignored;
    timer_.cancel();
    socket_.shutdown(asio::ip::tcp::socket::shutdown_both, ignored);
    socket_.close(ignored);
  }

  // `data` (UTF-8) as a record in the link's code page, printed as sent.
  void SendRecord(const std::string& data) {
    const std::string bytes = o_.gbk ? Utf8ToGbk(data) : data;
    if (RecordId(bytes) == "LS")
      linkStartStamp_ = FieldOf(bytes, "DA").value_or("") + FieldOf(bytes, "TI").value_or("");
    std::cout << "> " << Shown(Utf8(bytes)) << std::endl;
    Write(kFiasStx + bytes + kFiasEtx);
  }

  void Write(std::string bytes) {
    queue_.push_back(std::move(bytes));
    // async_write may send in several parts, so two at once on one socket could mix their bytes. A
    // record added during a write waits in queue_.
    if (!writing_)
      WriteNext();
  }

  void WriteNext() {
    if (queue_.empty()) {
      writing_ = false;
      if (phase_ == TPhase::Done)
        Shut();
      return;
    }
    writing_ = true;
    // asio::buffer only points at the string, so it must stay at the front of queue_ until the
    // handler pops it. push_back on a deque leaves references to its elements valid.
    asio::async_write(socket_, asio::buffer(queue_.front()),
                      [this](std::error_code ec, std::size_t) {
                        queue_.pop_front();
                        if (ec) {
                          queue_.clear();
                          writing_ = false;
                          if (phase_ != TPhase::Done) {
                            std::cerr << "fias-pms: cannot send: " << ec.message() << std::endl;
                            Close();
                          }
                          return;
                        }
                        WriteNext();
                      });
  }

  std::string Utf8(const std::string& bytes) const { return o_.gbk ? GbkToUtf8(bytes) : bytes; }

  int Status() const {
    if (!failure_.empty()) {
      std::cerr << "fias-pms: " << failure_ << std::endl;
      return kExitMissing;
    }
    if (!alive_) {
      std::cerr << "fias-pms: the link never came alive" << std::endl;
      return kExitMissing;
    }
    int status = kExitSuccess;
    if (answered_ < keyRequests_) {
      std::cerr << "fias-pms: answers missing: " << keyRequests_ - answered_ << " of "
                << keyRequests_ << " key requests got no answer";
      if (sentKeyRequests_ < keyRequests_)
        std::cerr << " (" << keyRequests_ - sentKeyRequests_ << " of them not sent)";
      std::cerr << std::endl;
      status = kExitMissing;
    }
    if (linkRestarts_ > 0) {
      std::cerr << "fias-pms: answers missing: no LD, LR..., LA after the LS sent" << std::endl;
      status = kExitMissing;
    }
    if (status == kExitSuccess && !notOk_.empty()) {
      std::cerr << "fias-pms: " << notOk_.size() << " of " << answered_ << " answers not OK:";
      for (const std::string& answer : notOk_)
        std::cerr << " " << answer;
      std::cerr << std::endl;
      status = kExitNotOk;
    }
    return status;
  }

  const TOptions& o_;
  // Declared before the acceptor, socket and timer, which are built on it and must be destroyed
  // before it.
  asio::io_context io_;
  asio::ip::tcp::acceptor acceptor_;
  asio::ip::tcp::socket socket_;
  asio::steady_timer timer_;
  unsigned generation_ = 0;  // of the timer's arming
  TFiasDeframer deframer_;
  std::array<char, 4096> readBuffer_{};
  std::deque<std::string> queue_;
  bool writing_ = false;

  TPhase phase_ = TPhase::Accepting;
  std::string failure_;  // no connection, no link
  bool alive_ = false;
  bool sawDescription_ = false;  // an LD came since the last LA
  bool configure_ = false;       // that LD had RT: an LC goes before our LA
  std::string linkStartStamp_;   // DA and TI of the last LS sent
  bool sentEnd_ = false;
  std::size_t next_ = 0;  // the next record of the command line
  int keyRequests_ = 0;   // key requests on the command line
  int sentKeyRequests_ = 0;
  int answered_ = 0;
  // The answers whose AS is not OK: their record and AS.
  std::vector<std::string> notOk_;
  int linkRestarts_ = 0;  // LSs sent whose LD, LR..., LA has not come
};

}  // namespace

int main(int argc, char** argv) {
  TOptions options;
  try {
    options = ParseCommandLine(Utf8Arguments(argc, argv));
  } catch (const TUsageError& e) {
    std::cerr << "fias-pms: " << e.message << "\nTry 'fias-pms --help'.\n";
    return kExitUsage;
  }
  return TPms(options).Run();
}
