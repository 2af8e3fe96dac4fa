// pms-request: sends one request to the door-lock interface server the way a hotel
// PMS does (UTF-8 text ended by a NUL byte on a TCP connection), prints the reply and
// says through its exit status how the request went.

#include <CLI/CLI.hpp>
#include <asio.hpp>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <iterator>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "messages/Replies.h"
#include "platform/DateTime.h"

namespace {

// Also the status of --help and --dry-run, which send nothing. kHelp lists these numbers for the
// user and has to be changed along with them.
constexpr int kExitSuccess = 0;  // a reply with result code 200
constexpr int kExitFailure = 1;  // any other reply
constexpr int kExitNoReply = 2;  // no reply came
constexpr int kExitUsage = 3;    // bad command line or unreadable request file; nothing sent

// The defaults and limits in this text are typed by hand, so a change in TOptions or
// ParseCommandLine has to be repeated here. The raw string ends at the first closing parenthesis
// followed directly by a double quote; the text may hold the two only in the other order, as it
// does after "pms-request".
constexpr const char* kHelp = R"(Usage: pms-request [OPTIONS] COMMAND [COMMAND OPTIONS]

Sends one request to the door-lock interface server as a hotel PMS would, prints
the reply on standard output and exits with a status that says how it went. Use it
to try an installation (server, encoder, settings) without the PMS.

Commands:
  read                 ReadCard: read the number of the card lying on the encoder.
  erase                EraseCard: erase the card lying on the encoder.
  issue                IssueCard: write a guest card for a room and a stay (options
                       below).
  send [FILE]          Send the request text in FILE as it is, followed by one NUL
                       byte; standard input when FILE is "-" or missing. The text
                       must be UTF-8.

Connection options (before or after the command):
  -H, --host HOST      Server address (default 127.0.0.1).
  -p, --port PORT      Server port (default 8886, the default DoorlockPortNo in the
                       [SysOption] section of Option.ini).
  -t, --timeout SEC    How long to wait for the connection and the reply
                       (default 60; issuing a card can take a few seconds).
  -v, --verbose        Also print the request text on standard error.
  -n, --dry-run        Print the request text and exit without connecting.
  -h, --help           Show this help.

Issue options:
  --room CODE          Room code (required).
  --building CODE      Building code (default empty).
  --floor CODE         Floor code (default empty). The server keys a room by
                       building + floor + room, e.g. A + 03 + 12 = A0312.
  --guest NAME         Guest name (default empty). Characters the GBK code page
                       cannot hold reach the encoder as "?".
  --register-id ID     Registration id of the stay (default "pms-request").
  --checkin "DATE TIME"   Check-in, e.g. "2098-05-01 14:00:00" (default: now).
  --checkout "DATE TIME"  Check-out (default: tomorrow 12:00:00).
                       Date and time are sent exactly as written, split at the
                       first blank; the server reads year-month-day and
                       hours:minutes[:seconds] (e.g. "2008-5-1 8:05").
  --copy               Ask for a copy of the room's current card (same start
                       time as that card when the server keeps its room database).
  --keep               Ask the server to keep the connection open after the reply
                       (sends the optional keep-connection element as True).
                       pms-request itself still closes the connection.

Exit status:
  0   a reply came and its result code is 200 (the operation succeeded)
  1   a reply came with any other result code (500: the encoder or the card failed;
      see the server's daily log beside the program for the reason)
  2   no reply came: the connection was refused, timed out, or was closed by the
      server without a reply. The server answers nothing to a request it cannot
      read (not UTF-8, not XML, longer than 16,384 bytes, an issue request with a
      missing element or a bad date) or whose type names no operation.
  3   bad command line, or the request file could not be read; nothing was sent.

Examples:
  pms-request read
  pms-request -p 8886 issue --building A --floor 03 --room 12 --guest "张三" \
      --checkin "2098-05-01 14:00:00" --checkout "2098-05-03 12:00:00"
  pms-request issue --room 12 --copy --dry-run
  echo '<DoorRequest type="EraseCard"/>' | pms-request send
)";

// Thrown by the parsing and file-reading functions and caught in main, which prints the message
// and returns kExitUsage. It does not derive from std::exception, so a handler for that type would
// not catch it.
struct TUsageError {
  std::string message;
};

// The initialisers are the defaults that ParseCommandLine leaves in place when an option is
// missing. port stays text because the resolver takes it as a string. checkIn and checkOut are
// optional because their defaults depend on the clock and are worked out in BuildRequest.
struct TOptions {
  std::string host = "127.0.0.1";
  std::string port = "8886";
  int timeoutSeconds = 60;
  bool verbose = false;
  bool dryRun = false;
  std::string command;
  std::string file;
  std::string building, floor, room, guest, registerId = "pms-request";
  std::optional<std::string> checkIn, checkOut;
  bool copy = false, keep = false;
};

// "DATE TIME" split at the first blank.
std::pair<std::string, std::string> SplitDateTime(const std::string& text) {
  // "2098-05-01 14:00:00" gives "2098-05-01" and "14:00:00". Without a blank the whole text is the
  // date and the time is empty; further blanks stay in the time.
  const std::size_t blank = text.find(' ');
  if (blank == std::string::npos)
    return {text, ""};
  return {text.substr(0, blank), text.substr(blank + 1)};
}

// Only the value is escaped, so that a guest name with an ampersand or angle bracket does not
// break the XML. The name goes in as it is and must be a valid element name.
std::string Element(const char* name, std::string_view value) {
  return std::string("<") + name + ">" + XmlEscaped(value) + "</" + name + ">";
}

// Expects the read, erase or issue command: anything that is not read or erase is built as an
// issue request. main handles send separately, and ParseCommandLine has refused other commands and
// an issue without a room.
std::string BuildRequest(const TOptions& o) {
  if (o.command == "read")
    return "<DoorRequest type=\"ReadCard\"></DoorRequest>";
  if (o.command == "erase")
    return "<DoorRequest type=\"EraseCard\"></DoorRequest>";
  // issue
  const DateTime now = Now();
  // floor cuts the time of day off: from 2098-05-01 14:23 it leaves 2098-05-01 00:00, and a day
  // and twelve hours later is 2098-05-02 12:00.
  const auto tomorrowNoon =
      floor<std::chrono::days>(now) + std::chrono::days(1) + std::chrono::hours(12);
  // The defaults are formatted first and then split in the same way as typed values, so both take
  // one path. Typed dates are not checked here, which lets a bad date reach the server as a test.
  const auto [inDate, inTime] = SplitDateTime(o.checkIn.value_or(FormatDateTime(now)));
  const auto [outDate, outTime] = SplitDateTime(o.checkOut.value_or(FormatDateTime(tomorrowNoon)));
  std::string text = "<DoorRequest type=\"IssueCard\">";
  text += Element("RequestID", "");
  text += Element("RegisterId", o.registerId);
  text += Element("BuildingCode", o.building);
  text += Element("FloorCode", o.floor);
  text += Element("RoomCode", o.room);
  text += Element("GuestName", o.guest);
  text += Element("CheckInDate", inDate);
  text += Element("CheckInTime", inTime);
  text += Element("CheckOutDate", outDate);
  text += Element("CheckOutTime", outTime);
  text += Element("IsCopy", o.copy ? "True" : "False");
  // The element is left out, not sent as False, when --keep is not given.
  if (o.keep)
    text += Element("KeepConnection", "True");
  text += "</DoorRequest>";
  return text;
}

// A TCP port number 1 to 65535, as written.
std::string PortText(const std::string& text) {
  char* end = nullptr;
  // strtol stops at the first character that is no digit, so for "8886x" end points at the x and
  // the text is refused. A number too large for long comes back as the largest long and fails the
  // upper limit.
  const long port = std::strtol(text.c_str(), &end, 10);
  if (text.empty() || *end != '\0' || port < 1 || port > 65535)
    throw TUsageError{"not a TCP port: " + text};
  return text;
}

// Checks the text in the same way as PortText but returns the number. The upper limit of 86400,
// one day, also makes the cast to int lossless.
int TimeoutSeconds(const std::string& text) {
  char* end = nullptr;
  const long seconds = std::strtol(text.c_str(), &end, 10);
  if (text.empty() || *end != '\0' || seconds < 1 || seconds > 86400)
    throw TUsageError{"not a number of seconds (1 to 86400): " + text};
  return static_cast<int>(seconds);
}

// Options may stand before or after the command; the value of an option is the next
// argument, whatever it looks like. Checks of single values (port, timeout) and
// --help act in the order of the command line.
TOptions ParseCommandLine(int argc, char** argv) {
  TOptions o;
  std::vector<std::string> positional;
  // This runs before CLI11 sees the arguments, because CLI11 would itself take the mark as the end
  // of the options.
  for (int i = 1; i < argc; ++i) {
    if (std::string_view(argv[i]) == "--")
      throw TUsageError{"unknown option --"};  // no end-of-options mark: nothing follows it
  }

  CLI::App app("pms-request", "pms-request");
  app.set_help_flag();  // the help text below, in kHelp
  app.allow_extras();   // unknown options: reported below in this tool's words
  // New options copy these defaults when they are added, so this line must stand before the first
  // add_option. With TakeLast a repeated option is no error and its last value counts.
  app.option_defaults()->multi_option_policy(CLI::MultiOptionPolicy::TakeLast);
  // trigger_on_parse runs the callback as soon as the option is met, so --help prints the text and
  // exits before anything later on the command line is looked at.
  app.add_flag_callback("-h,--help",
                        [] {
                          std::cout << kHelp;
                          std::exit(kExitSuccess);
                        })
      ->trigger_on_parse();
  app.add_option("-H,--host", o.host);
  // PortText throws TUsageError from inside app.parse. That is no CLI::ParseError, so it passes
  // both handlers below and reaches main with its own message.
  app.add_option_function<std::string>("-p,--port",
                                       [&o](const std::string& text) { o.port = PortText(text); })
      ->trigger_on_parse();
  app.add_option_function<std::string>(
         "-t,--timeout", [&o](const std::string& text) { o.timeoutSeconds = TimeoutSeconds(text); })
      ->trigger_on_parse();
  app.add_flag("-v,--verbose", o.verbose);
  app.add_flag("-n,--dry-run", o.dryRun);
  app.add_option("--room", o.room);
  app.add_option("--building", o.building);
  app.add_option("--floor", o.floor);
  app.add_option("--guest", o.guest);
  app.add_option("--register-id", o.registerId);
  // A function is used here so that the optional is filled only when the option is given;
  // otherwise BuildRequest puts in the current time.
  app.add_option_function<std::string>("--checkin",
                                       [&o](const std::string& text) { o.checkIn = text; });
  app.add_option_function<std::string>("--checkout",
                                       [&o](const std::string& text) { o.checkOut = text; });
  app.add_flag("--copy", o.copy);
  app.add_flag("--keep", o.keep);
  app.add_option("command", positional);
  try {
    app.parse(argc, argv);
  } catch (const CLI::ArgumentMismatch&) {
    // An option's value is missing only at the end of the command line.
    throw TUsageError{std::string(argv[argc - 1]) + " needs a value"};
  } catch (const CLI::ParseError& e) {
    throw TUsageError{e.what()};
  }
  // allow_extras leaves unrecognised arguments here instead of failing. One that starts with a
  // hyphen and has more characters is an unknown option; a lone "-" means standard input and
  // counts as a positional argument.
  for (const std::string& extra : app.remaining()) {
    if (extra.size() > 1 && extra[0] == '-')
      throw TUsageError{"unknown option " + extra};
    positional.push_back(extra);
  }

  if (positional.empty())
    throw TUsageError{"no command given"};
  o.command = positional[0];
  if (o.command != "read" && o.command != "erase" && o.command != "issue" && o.command != "send")
    throw TUsageError{"unknown command " + o.command};
  if (o.command == "send") {
    if (positional.size() > 2)
      throw TUsageError{"send takes one file"};
    // "send" alone and "send -" both end up as "-", which ReadRequestFile takes as standard input.
    o.file = positional.size() == 2 ? positional[1] : "-";
  } else if (positional.size() > 1) {
    throw TUsageError{o.command + " takes no argument " + positional[1]};
  }
  // The strings count as given when they are not empty, the two optionals when they hold a value.
  // The result is used to refuse issue options with another command, where they would otherwise be
  // ignored without a word.
  const bool issueOptions = !o.room.empty() || !o.building.empty() || !o.floor.empty() ||
                            !o.guest.empty() || o.checkIn || o.checkOut || o.copy || o.keep;
  if (o.command == "issue" && o.room.empty())
    throw TUsageError{"issue needs --room"};
  if (o.command != "issue" && issueOptions)
    throw TUsageError{"issue options given to " + o.command};
  return o;
}

// Returns the bytes unchanged, including a line end at the end of the text, which is then sent
// before the NUL. A file that cannot be opened is a usage error, so main stops before connecting.
std::string ReadRequestFile(const std::string& file) {
  if (file == "-") {
    std::ostringstream text;
    text << std::cin.rdbuf();
    return text.str();
  }
  // Binary mode and istreambuf_iterator keep line ends and blanks as they are; formatted reading
  // would skip white space.
  std::ifstream in(file, std::ios::binary);
  if (!in)
    throw TUsageError{"cannot read " + file};
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Connects, sends `request` + NUL and reads the reply up to its NUL. Returns the
// reply text, or nothing (with the reason on standard error) when none came.
std::optional<std::string> Exchange(const TOptions& o, const std::string& request) {
  using asio::ip::tcp;
  // Declared before the io_context so that they outlive any operation still pending
  // when the time runs out.
  std::string buffer;
  std::string failure;
  // A flag of its own is needed because a reply may be empty: a lone NUL leaves buffer empty but
  // is still a reply.
  bool replied = false;
  // The NUL is added as a character. Added as a string literal it would append nothing, since a
  // literal ends at its first NUL. asio::buffer only refers to payload and does not copy it, so
  // payload has to live until the write is done.
  const std::string payload = request + '\0';
  asio::io_context io;
  tcp::socket socket(io);
  tcp::resolver resolver(io);

  // Each handler starts the next step only if its own succeeded: resolve, connect, write, read.
  // After an error it stores the reason and starts nothing, so the io_context runs out of work and
  // run_for returns early.
  resolver.async_resolve(
      o.host, o.port, [&](std::error_code ec, const tcp::resolver::results_type& endpoints) {
        if (ec) {
          failure = "cannot resolve " + o.host + ": " + ec.message();
          return;
        }
        asio::async_connect(socket, endpoints, [&](std::error_code ec2, const tcp::endpoint&) {
          if (ec2) {
            failure = "cannot connect to " + o.host + ":" + o.port + ": " + ec2.message();
            return;
          }
          asio::async_write(socket, asio::buffer(payload), [&](std::error_code ec3, std::size_t) {
            if (ec3) {
              failure = "cannot send the request: " + ec3.message();
              return;
            }
            asio::async_read_until(socket, asio::dynamic_buffer(buffer), '\0',
                                   [&](std::error_code ec4, std::size_t length) {
                                     if (ec4) {
                                       // The end of the stream before any NUL means that the
                                       // server closed the connection. Bytes received up to then
                                       // are not passed on, because replied stays false.
                                       failure = ec4 == asio::error::eof
                                                     ? "the server closed the connection "
                                                       "without a reply"
                                                     : "the connection broke: " + ec4.message();
                                       return;
                                     }
                                     // length counts the text and its NUL, and buffer may hold
                                     // bytes received after it. For a reply of three characters
                                     // length is 4, and cutting to 3 drops the NUL and whatever
                                     // follows.
                                     buffer.resize(length - 1);
                                     replied = true;
                                   });
          });
        });
      });
  // The limit covers the whole chain, not each step. When it runs out the pending handlers have
  // not been called, so failure is still empty, and that is how a timeout is told from an error
  // below.
  io.run_for(std::chrono::seconds(o.timeoutSeconds));
  if (!replied && failure.empty())
    failure = "no reply within " + std::to_string(o.timeoutSeconds) + " s";
  if (!replied) {
    std::cerr << "pms-request: no reply: " << failure << "\n";
    return std::nullopt;
  }
  return buffer;
}

}  // namespace

int main(int argc, char** argv) {
  TOptions options;
  std::string request;
  try {
    options = ParseCommandLine(argc, argv);
    // Reading or building the request belongs inside the try block, so that an unreadable file
    // also ends with kExitUsage and without a connection.
    request = options.command == "send" ? ReadRequestFile(options.file) : BuildRequest(options);
  } catch (const TUsageError& e) {
    std::cerr << "pms-request: " << e.message << "\nTry 'pms-request --help'.\n";
    return kExitUsage;
  }
  // Returns before the verbose output, so a dry run prints the request once, on standard output,
  // even with -v.
  if (options.dryRun) {
    std::cout << request << "\n";
    return kExitSuccess;
  }
  if (options.verbose)
    std::cerr << request << "\n";

  const std::optional<std::string> reply = Exchange(options, request);
  if (!reply)
    return kExitNoReply;
  std::cout << *reply << "\n";
  // The reply is searched as text and not parsed as XML, so the element has to appear in exactly
  // this form, without blanks or attributes. Any other reply, an empty one included, ends with
  // kExitFailure.
  return reply->find("<ResultCode>200</ResultCode>") != std::string::npos ? kExitSuccess
                                                                          : kExitFailure;
}
